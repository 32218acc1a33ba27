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

}  // namespace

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
