// The life of the uninstaller after its start-up: the saved language, the command line, bootstrapper.log with
// its banner, the requested language, then the quiet driver or the wizard window. Every outcome is one
// 32-bit exit code.
//
//   HalbrinInstaller::UninstallApplication application(command_line);
//   return application.Run();  // 0, the front end's code or the head code of the failure
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"

namespace HalbrinInstaller {

class ConsoleWizardBase;
class OptionsProcessor;
class WizardBase;

// The exit code after a standard exception that is no Common::Error.
inline constexpr std::uint32_t kUnexpectedExceptionCode = 0x00627530;
// The saved interface language: HKLM\SOFTWARE\Quenlor\Global, value "language", at most 7 characters.
inline constexpr wchar_t kGlobalSettingsKey[] = L"SOFTWARE\\Quenlor\\Global";
inline constexpr wchar_t kLanguageValue[] = L"language";
inline constexpr std::size_t kSavedLanguageMaxLength = 7;

class Application : Common::NonCopyable {
 public:
  // The arguments only, without the program's path.
  explicit Application(std::wstring command_line);
  virtual ~Application();

  // Never throws a Common::Error or a standard exception.
  std::uint32_t Run();

  virtual std::unique_ptr<WizardBase> CreateWizard() = 0;
  virtual std::unique_ptr<ConsoleWizardBase> CreateConsoleWizard() = 0;
  // The text with the values of secret options as "*****" (see MaskCommandLine).
  virtual std::wstring GetCommandLineForLog(const std::wstring& text) const;

  const std::shared_ptr<OptionsProcessor>& GetOptions() const { return options_; }
  const std::wstring& GetCommandLine() const { return command_line_; }

 protected:
  // The first wizard's modal run. A Common::Error leaving it is logged and shown in a second wizard (the
  // cancel text when the chain holds 0x00627539), and its head code is the exit code.
  virtual std::intptr_t RunModal(WizardBase& wizard);

 private:
  std::uint32_t RunFrontEnd();
  std::uint32_t RunWizard();

  std::wstring command_line_;
  std::shared_ptr<OptionsProcessor> options_;
};

// The local groups of the account joined by ","; empty when they cannot be read.
std::wstring GetUserLocalGroups(const std::wstring& user);

}  // namespace HalbrinInstaller
