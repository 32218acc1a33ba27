#include "dezudororo/installer/applications/common/logic/application.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <vector>

#include "common/error.h"
#include "common/resource/resource_api.h"
#include "common/text.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "common/unique_handle.h"
#include "common/utilities.h"
#include "dezudororo/installer/applications/common/logic/log_directory.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/console_wizard.h"
#include "dezudororo/installer/applications/common/ui/wizard_base.h"
#include "dezudororo/installer/impl/log_folder/log_folder.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "logging/logging_api.h"
#include "ruskel/message_keys.h"
#include "winex/registry.h"
#include "winex/security.h"
#include "winex/user_iterator.h"

namespace HalbrinInstaller {
namespace {

using DezudororoInstaller::LogText;

#define APPLICATION_BANNER_LINE(text)                                                    \
  do {                                                                                   \
    static const _log_line_tag tag{__FILE__, "HalbrinInstaller::Application::Run", __LINE__}; \
    DezudororoInstaller::LogTaggedText(nullptr, 2, &tag, text);                                   \
  } while (false)

void ApplySavedLanguage() {
  const Windows::Registry registry(HKEY_LOCAL_MACHINE, 0);
  DWORD size = 0;
  DWORD type = REG_NONE;
  if (!registry.QueryValueInfo(kGlobalSettingsKey, kLanguageValue, size, &type) || type != REG_SZ) return;
  const std::wstring language = registry.GetString(kGlobalSettingsKey, kLanguageValue, L"");
  if (language.empty() || language.size() > kSavedLanguageMaxLength) return;
  ResourceApi::SwitchLanguage(Common::WideToUtf8(language).c_str());
}

// domain\name of the process token's user; empty when it cannot be read.
std::wstring GetCurrentUserAccount() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::wstring();
  const Common::KernelHandle token(raw);
  wchar_t domain[Windows::kAccountNameCapacity] = {};
  wchar_t name[Windows::kAccountNameCapacity] = {};
  if (!Windows::GetTokenUserName(domain, name, token.get())) return std::wstring();
  return std::wstring(domain) + L"\\" + name;
}

std::string Utf8(const std::wstring& text) { return Common::WideToUtf8(text); }

// One token of the command line: where it stands in the text and what the parser makes of it.
struct Token {
  std::size_t begin;
  std::size_t end;
  std::wstring value;
};

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The Windows rules: blanks outside quotes separate; 2n backslashes before a quote give n and the quote
// toggles quoting, 2n+1 give n and a literal quote; other backslashes stand as they are.
std::vector<Token> SplitWithPositions(const std::wstring& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    Token token{i, i, std::wstring()};
    bool quoted = false;
    while (i < text.size() && (quoted || !IsBlank(text[i]))) {
      if (text[i] == L'\\') {
        std::size_t count = 0;
        while (i < text.size() && text[i] == L'\\') ++count, ++i;
        if (i < text.size() && text[i] == L'"') {
          token.value.append(count / 2, L'\\');
          if (count % 2 == 1) token.value += L'"';
          else quoted = !quoted;
          ++i;
        } else {
          token.value.append(count, L'\\');
        }
      } else if (text[i] == L'"') {
        quoted = !quoted;
        ++i;
      } else {
        token.value += text[i++];
      }
    }
    token.end = i;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool IsSecretName(const std::wstring& name, const std::vector<std::string>& secret_names) {
  std::wstring lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
  for (const wchar_t* word : {L"password", L"token", L"auth"}) {
    if (lower.find(word) != std::wstring::npos) return true;
  }
  const std::string narrow = Utf8(name);
  return std::find(secret_names.begin(), secret_names.end(), narrow) != secret_names.end();
}

}  // namespace

std::wstring MaskCommandLine(const std::wstring& text, const std::vector<std::string>& secret_names) {
  const std::vector<Token> tokens = SplitWithPositions(text);
  // Replacements in text order: [begin, end) by the text.
  std::vector<Token> masks;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    const std::wstring& value = tokens[k].value;
    if (value.size() < 3 || value.compare(0, 2, L"--") != 0) continue;
    const std::size_t equals = value.find(L'=');
    const std::wstring name = value.substr(2, equals == std::wstring::npos ? std::wstring::npos : equals - 2);
    if (!IsSecretName(name, secret_names)) continue;
    if (equals != std::wstring::npos) {
      masks.push_back({tokens[k].begin, tokens[k].end, L"--" + name + L"=*****"});
    } else if (k + 1 < tokens.size() && tokens[k + 1].value.compare(0, 2, L"--") != 0) {
      masks.push_back({tokens[k + 1].begin, tokens[k + 1].end, L"*****"});
      ++k;
    }
  }
  std::wstring result;
  std::size_t at = 0;
  for (const Token& mask : masks) {
    result.append(text, at, mask.begin - at);
    result += mask.value;
    at = mask.end;
  }
  result.append(text, at, std::wstring::npos);
  return result;
}

std::wstring GetUserLocalGroups(const std::wstring& user) {
  std::vector<std::wstring> groups;
  if (Windows::LocalUserGroupList(nullptr, user.c_str(), groups)) return std::wstring();
  return DezudororoInstaller::Join(groups, L',');
}

Application::Application(std::wstring command_line)
    : command_line_(std::move(command_line)), options_(std::make_shared<OptionsProcessor>(command_line_)) {}

Application::~Application() = default;

std::wstring Application::GetCommandLineForLog(const std::wstring& text) const { return MaskCommandLine(text); }

std::uint32_t Application::Run() {
  try {
    return RunFrontEnd();
  } catch (const Common::Error& error) {
    LogText(nullptr, DezudororoInstaller::FullText(error));
    return Common::Error::GetCode(error);
  } catch (const std::exception& exception) {
    LogText(nullptr, exception.what());
    return kUnexpectedExceptionCode;
  }
}

std::uint32_t Application::RunFrontEnd() {
  ApplySavedLanguage();
  options_->Add(std::make_shared<UninstallOptionsProvider>());

  const std::wstring log_directory =
      options_->HasOption("log-dir") ? options_->GetOption("log-dir") : DezudororoInstaller::GetDefaultLogDirectory();
  SetLogDirectory(log_directory);
  SetUpFileLog();

  APPLICATION_BANNER_LINE("+-------------------+");
  APPLICATION_BANNER_LINE("|       Start       |");
  APPLICATION_BANNER_LINE("+-------------------+");
  LogText(nullptr, Common::Format(std::string("Executable file: '{0}', v.{1}"),
                                  {Utf8(Common::GetExecutablePath()), Utf8(GetProgramVersion())}));
  LogText(nullptr, Common::FormatA("Command line parameters: '{0}'", Utf8(GetCommandLineForLog(command_line_))));
  LogText(nullptr, Common::FormatA("Logs directory: '{0}'", Utf8(log_directory)));
  const std::wstring user = GetCurrentUserAccount();
  LogText(nullptr, Common::FormatA("Current user: '{0}'", Utf8(user)));
  LogText(nullptr, Common::FormatA("Current user's groups: '{0}'", Utf8(GetUserLocalGroups(user))));

  if (options_->HasOption("language")) {
    const std::string language = Utf8(options_->GetOption("language"));
    if (language != Common::GetCurrentLanguage()) ResourceApi::SwitchLanguage(language.c_str());
  }
  LogText(nullptr, Common::FormatA("Language: '{0}'", Common::GetCurrentLanguage()));

  if (options_->HasOption("quiet")) {
    std::unique_ptr<ConsoleWizardBase> console = CreateConsoleWizard();
    return console->Run();
  }
  return RunWizard();
}

std::intptr_t Application::RunModal(WizardBase& wizard) { return wizard.Run(); }

std::uint32_t Application::RunWizard() {
  std::unique_ptr<WizardBase> wizard = CreateWizard();
  try {
    return static_cast<std::uint32_t>(RunModal(*wizard));
  } catch (const Common::Error& error) {
    LogText(nullptr, DezudororoInstaller::FullText(error));
    std::unique_ptr<WizardBase> second = CreateWizard();
    if (Common::Error::Find(error, DezudororoInstaller::kInstallerCanceledCode)) {
      second->RunWithErrorText(Common::TranslateText(Ruskel::Msg::OperationCanceledByUser));
    } else {
      second->RunWithError(error);
    }
    second.reset();
    wizard.reset();
    return Common::Error::GetCode(error);
  }
}

}  // namespace HalbrinInstaller
