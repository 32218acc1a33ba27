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

WideString JoinTokens(const std::vector<WideString>& tokens, bool interpreter) {
  WideString out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) out += L' ';
    const bool after_switch = interpreter && i >= 2;
    AppendQuoted(out, tokens[i], after_switch && tokens[i].find_first_of(L"&|<>^() \t") != WideString::npos);
  }
  return out;
}

}  // namespace

WideString BuildCommandLine(const Parameters& parameters) {
  if (!parameters.useCommandInterpreter && parameters.arguments.empty()) return parameters.commandLine;
  std::vector<WideString> tokens;
  if (parameters.useCommandInterpreter) tokens = {L"cmd.exe", L"/c"};
  const std::vector<WideString> given =
      parameters.arguments.empty() ? SplitCommandLine(parameters.commandLine) : parameters.arguments;
  tokens.insert(tokens.end(), given.begin(), given.end());
  if (parameters.useCommandInterpreter) {
    for (std::size_t i = 2; i < tokens.size(); ++i) {
      if (tokens[i].find_first_of(L"%\"") != WideString::npos) {
        ThrowSplitError(COMMON_ERROR_SITE, JoinTokens(tokens, false), Common::Error());
      }
    }
  }
  return JoinTokens(tokens, parameters.useCommandInterpreter);
}

WideString MaskCommandLine(const WideString& command_line) {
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
    const WideString& option = tokens[i - 1];
    if (option == L"-p" || option == L"--password" || option == L"--token") {
      tokens[i] = L"***";
      masked = true;
    }
  }
  return masked ? JoinTokens(tokens, false) : command_line;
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
