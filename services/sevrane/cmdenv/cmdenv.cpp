/*
 * Reads the argument file that sits beside a program, taking arguments from a "#!" first line and
 * configuration paths from the lines after it. ParseCommandLineEnvironment works out the file's
 * place from the program's directory and name; ParseCommandLineEnvironmentFile then goes through
 * it line by line, with SplitWords for the arguments and a path builder for the paths. A file that
 * does not exist gives an empty optional, while a bad line gives an error and no partial result.
 */
#include "sevrane/cmdenv/cmdenv.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/format.h"
#include "sevrane/fspaths/fspaths.h"

namespace sevrane::cmdenv {

namespace {

constexpr std::size_t kMaxLine = 65536;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

platform::Result<std::vector<std::string>> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() because quotes can begin a word that stays empty: a#b '' gives
  // "a#b" and "".
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsBlank(c)) {
      if (in_word) words.push_back(std::move(word));
      // A moved-from string has no specified content, so it is emptied before the next word.
      word.clear();
      in_word = false;
    } else if (c == '#' && !in_word) {
      break;
    } else if (c == '\\') {
      if (++i == text.size()) return platform::Failf("EOF found after escape character");
      word += text[i];
      in_word = true;
    } else if (c == '\'' || c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= text.size()) return platform::Failf("EOF found when expecting closing quote");
        if (text[i] == c) break;
        // Between double quotes a backslash is dropped only before a double quote or another
        // backslash, and stays before anything else. Between single quotes it is an ordinary
        // character.
        if (c == '"' && text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
          ++i;
        word += text[i];
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

platform::Result<std::optional<CommandLineEnvironment>> ParseCommandLineEnvironmentFile(
    const std::string& path, const std::string& base_folder) {
  std::ifstream in(path);
  if (!in) {
    if (errno == ENOENT) return std::optional<CommandLineEnvironment>();
    return platform::Failf("open %s: %s", path, std::strerror(errno));
  }
  const auto builder = PLATFORM_TRY(fspaths::NewPathBuilder(base_folder));
  CommandLineEnvironment env;
  std::string raw;
  // A line of more than 65536 bytes ends the reading as the end of the file would: earlier lines
  // are kept, later ones are not read, and there is no error. Blank and comment lines are counted
  // too, so a message names the line's real place.
  for (int number = 1; std::getline(in, raw) && raw.size() <= kMaxLine; ++number) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;
    // Further down, or after a blank first line, a "#!" line falls to the comment test below.
    if (number == 1 && line.starts_with("#!")) {
      auto words = SplitWords(Trim(line.substr(2)));
      if (!words) return platform::Failf("pth: invalid syntax at line 1: %v", words.error());
      env.Argv = std::move(*words);
      continue;
    }
    if (line.starts_with('#')) continue;
    auto resolved = builder->AbsPath(line);
    if (!resolved) return platform::Failf("pth: invalid syntax at line %d: %v", number, resolved.error());
    env.Configurations.push_back(std::move(*resolved));
  }
  return std::optional<CommandLineEnvironment>(std::move(env));
}

platform::Result<std::optional<CommandLineEnvironment>> ParseCommandLineEnvironment() {
  const fspaths::Templates& t = fspaths::ProcessTemplates();
  return ParseCommandLineEnvironmentFile(t.ExeDir + "/" + t.ExeName + ".pth", t.ExeDir);
}

}  // namespace sevrane::cmdenv
