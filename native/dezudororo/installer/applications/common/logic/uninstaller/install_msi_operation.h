// One installer package of the installed components run with Windows Installer: the package's mode from the
// mode service, the properties of the specification's generators, the installer's log in the log folder
// ("<cached package file name>.log"), and the result judged by the handler of the run's kind.
//
//   HalbrinInstaller::InstallMsiOperation operation(logic, L"Tessavin64.msi", cached_path, &progress,
//                                                   messages, cancel_handler);
//   operation.Execute(handler);  // 0x00627536 failed, 0x00627539 cancelled
//   if (logic->GetRebootRequired()) ...;  // a run that ended 3010 (0x0062753D), the next packages run all the same
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/sync.h"
#include "dezudororo/installer/applications/common/logic/installation_result_handler.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "dezudororo/installer/include/installer/progress_callback.h"
#include "inst_supp/msi_supp/installation/messages.h"

namespace HalbrinInstaller {

class UninstallLogic;

using ResultHandlerMaker = std::function<std::shared_ptr<InstallationResultHandler>()>;
// "MSI_INSTALL", "MSI_UNINSTALL", "VC_REDIST_INSTALL" and "EXE_PREREQUISITES_INSTALL", made afresh for each run.
std::map<std::wstring, ResultHandlerMaker> MakeResultHandlers();

// The label of an installation mode ("Installing", "Repairing", ...), translated.
std::wstring GetInstallationModeTitle(int mode);

class InstallMsiOperation final : public DezudororoInstaller::Operation {
 public:
  // progress, not owned, outlives the operation.
  InstallMsiOperation(std::shared_ptr<UninstallLogic> logic, std::wstring package, std::wstring package_path,
                      DezudororoInstaller::ProgressCallback* progress,
                      std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                      std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler);

  std::string GetName() override { return "InstallMsiOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
  // Signals the auto-reset cancel event, which the run's first cancel check consumes; also before Execute.
  void Cancel() override { cancel_.Set(); }

  // The property part of the installer's command line: NAME="value" for each generated property, double
  // quotes in a value doubled; with a hidden property, MsiHiddenProperties too (the package's own list and
  // the hidden names). Each property is logged, hidden values as "*****".
  std::wstring GenerateProperties(const std::wstring& package);

 private:
  std::shared_ptr<UninstallLogic> logic_;
  std::wstring package_;
  std::wstring package_path_;
  DezudororoInstaller::ProgressCallback* progress_;
  std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages_;
  std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler_;
  Common::Event cancel_;
};

}  // namespace HalbrinInstaller
