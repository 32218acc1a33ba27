// The command line and the environment block of a child process.
#include <windows.h>

#include <cstring>

#include "child_process.h"
#include "common/format.h"
#include "common/messages.h"
#include "common/tokens.h"

namespace ChildProcess {
namespace {

using Common::WideString;

// Texts: the message, then the command line (both wide).
WideString SplitErrorText(const Common::ErrorRecord* record) {
  const auto* text = static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0));
  return text != nullptr ? WideString(text) : WideString();
}

const Common::WideChar* SplitErrorWideField(const Common::ErrorRecord* record, const char* name) {
  if (std::strcmp(name, "cmdline") != 0) return nullptr;
  return static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 1));
}

const Common::ErrorKind kSplitErrorKind = {
    Common::DestroyErrorRecord,         Common::CloneSizedErrorRecord, SplitErrorText,     Common::NoNumberField,
    Common::ErrorRecord::GetModuleField, SplitErrorWideField,
    [](const Common::ErrorRecord*) { return "cmdline,$module"; }};

[[noreturn]] void ThrowSplitError(const Common::ErrorLocation& location, const WideString& command_line,
                                  const Common::Error& cause) {
  const WideString shown = MaskCommandLine(command_line);
  const Common::ErrorText texts[] = {{Common::GetMessageText(Common::Msg::ChildSplitFailed), true},
                                     {shown.c_str(), true}};
  Common::Error error(Common::MakeTextsErrorRecord(location, kSplitErrorCode, &kSplitErrorKind, texts));
  Common::Error::SetCause(error, cause);
  throw error;
}

// The arguments by the Windows rules; throws the tokenizer's error.
std::vector<WideString> Tokenize(const WideString& command_line) {
  std::vector<WideString> tokens;
  for (auto each = Common::TokenizeCommandLine(command_line.c_str(), 0); each->HasToken(); each->Next()) {
    tokens.push_back(each->GetToken());
  }
  return tokens;
}

std::vector<WideString> SplitCommandLine(const WideString& command_line) {
  try {
    return Tokenize(command_line);
  } catch (const Common::Error& error) {
    ThrowSplitError(COMMON_ERROR_SITE, command_line, error);
  }
}

// The C runtime's quoting: inner quotes escaped, backslashes before a quote and at the end doubled.
void AppendQuoted(WideString& out, const WideString& token, bool force_quotes) {
  if (token.empty()) {
    out += L"\"\"";
    return;
  }
  if (!force_quotes && token.find_first_of(L" \t\"") == WideString::npos) {
    out += token;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : token) {
    if (c == L'\\') {
      ++backslashes;
    } else {
      if (c == L'"') out.append(backslashes + 1, L'\\');
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, L'\\');
  out += L'"';
}

// Tokens for the interpreter (force) are quoted when they hold one of its operators or a blank, so that cmd
// takes them as text.
WideString JoinTokens(const std::vector<WideString>& tokens, bool force) {
  WideString out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) out += L' ';
    AppendQuoted(out, tokens[i], force && tokens[i].find_first_of(L"&|<>^() \t") != WideString::npos);
  }
  return out;
}

// Through the interpreter: no AutoRun commands, no delayed expansion ("!" stays text), and "/s" so that cmd
// removes only the outer pair of quotes and reads the joined tokens as they stand.
constexpr wchar_t kInterpreter[] = L"cmd.exe /d /v:off /s /c ";

}  // namespace

WideString QuoteArgument(const WideString& token) {
  WideString out;
  AppendQuoted(out, token, false);
  return out;
}

WideString BuildCommandLine(const Parameters& parameters) {
  if (!parameters.useCommandInterpreter && parameters.arguments.empty()) return parameters.commandLine;
  const std::vector<WideString> tokens =
      parameters.arguments.empty() ? SplitCommandLine(parameters.commandLine) : parameters.arguments;
  if (!parameters.useCommandInterpreter) return JoinTokens(tokens, false);
  for (const WideString& token : tokens) {
    if (token.find_first_of(L"%\"") != WideString::npos) {
      ThrowSplitError(COMMON_ERROR_SITE, kInterpreter + JoinTokens(tokens, false), Common::Error());
    }
  }
  return kInterpreter + (L'"' + JoinTokens(tokens, true) + L'"');
}

namespace {

// The value after "-p", "--password" and "--token", and in "--password=", "--token=" and "-p" joined to its
// value, becomes "***"; the program's name stays.
WideString MaskTokens(const WideString& command_line, bool interpreter) {
  std::vector<WideString> tokens;
  try {
    tokens = Tokenize(command_line);
  } catch (const Common::Error&) {
    // Not splittable: nothing after the program's name is shown.
    const std::size_t blank = command_line.find_first_of(L" \t");
    return blank == WideString::npos ? command_line : command_line.substr(0, blank) + L" ***";
  }
  bool masked = false;
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    WideString& token = tokens[i];
    const WideString& option = tokens[i - 1];
    WideString shown;
    if (option == L"-p" || option == L"--password" || option == L"--token") {
      shown = L"***";
    } else if (const std::size_t equals = token.find(L'=');
               equals != WideString::npos && (token.compare(0, equals, L"--password") == 0 ||
                                              token.compare(0, equals, L"--token") == 0)) {
      shown = token.substr(0, equals + 1) + L"***";
    } else if (token.size() > 2 && token.compare(0, 2, L"-p") == 0) {
      shown = L"-p***";
    } else {
      continue;
    }
    token = shown;
    masked = true;
  }
  return masked ? JoinTokens(tokens, interpreter) : command_line;
}

}  // namespace

WideString MaskCommandLine(const WideString& command_line) {
  // An interpreter's line: the secrets inside its quoted command.
  const WideString prefix = WideString(kInterpreter) + L'"';
  if (command_line.size() > prefix.size() && command_line.compare(0, prefix.size(), prefix) == 0 &&
      command_line.back() == L'"') {
    const WideString inner = command_line.substr(prefix.size(), command_line.size() - prefix.size() - 1);
    const WideString shown = MaskTokens(inner, true);
    return shown == inner ? command_line : prefix + shown + L'"';
  }
  return MaskTokens(command_line, false);
}

WideString BuildEnvironmentBlock(const std::map<WideString, WideString>& environment) {
  WideString block;
  if (environment.empty()) return block;
  for (const auto& [name, value] : environment) {
    block += Common::Format(L"{0}={1}", name, value);
    block += L'\0';
  }
  if (wchar_t* current = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != 0; entry += std::wcslen(entry) + 1) {
      block.append(entry, std::wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(current);
  }
  block += L'\0';
  return block;
}

}  // namespace ChildProcess
