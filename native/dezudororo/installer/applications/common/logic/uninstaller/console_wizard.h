// The quiet removal: the uninstall logic driven without a window or a question, everything reported to the
// log, the outcome as an exit code.
//
//   HalbrinInstaller::UninstallConsoleWizard wizard(logic);
//   return wizard.Run();  // 0, or the head code of the failure (0x00627556 for a bad command line)
#pragma once

#include <cstdint>
#include <memory>

#include "common/noncopyable.h"

namespace HalbrinInstaller {

class UninstallLogic;

inline constexpr std::uint32_t kInvalidCommandLineCode = 0x00627556;
inline constexpr std::uint32_t kCriticalIssuesCode = 0x0062755B;

// Each step but Run raises Common::Error on failure.
class ConsoleWizardBase : Common::NonCopyable {
 public:
  virtual ~ConsoleWizardBase() = default;
  virtual std::uint32_t Run() = 0;
  virtual void Initialize() = 0;
  virtual void Prepare() = 0;
  virtual void CheckLaunchConditions() = 0;
  virtual void VerifyOptions() = 0;
  virtual void Tune() = 0;
  virtual void Uninstall() = 0;
  virtual void Status() = 0;
};

// Run: Initialize; with "help" the help text logged and 0; otherwise Prepare, VerifyOptions, then Status with
// "status" or Tune and Uninstall. Launch conditions are not checked by Run. A failing package stops the rest.
class UninstallConsoleWizard : public ConsoleWizardBase {
 public:
  explicit UninstallConsoleWizard(std::shared_ptr<UninstallLogic> logic) : logic_(std::move(logic)) {}
  std::uint32_t Run() override;
  void Initialize() override;
  void Prepare() override;
  // 0x0062755B when an inspection reports an error; warnings are only logged.
  void CheckLaunchConditions() override;
  // 0x00627556 after every command-line issue is logged.
  void VerifyOptions() override;
  void Tune() override;
  void Uninstall() override;
  void Status() override;

 private:
  std::shared_ptr<UninstallLogic> logic_;
};

}  // namespace HalbrinInstaller
