// The uninstaller's model, shared by the quiet driver and the wizard: the command line and product texts,
// then (Initialize) the installation files and the specification, then (SetUp) the view of the installed
// products and the services over it. Written only by those two steps, before anything reads it; no lock.
//
//   auto logic = std::make_shared<HalbrinInstaller::UninstallLogic>();
//   logic->SetOptions(options);
//   logic->SetPreset(std::make_shared<HalbrinInstaller::InstallerPreset>());
//   HalbrinInstaller::InitializeUninstallerOperation(logic).Execute(handler);
//   HalbrinInstaller::SetUpOperation(logic).Execute(handler);
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/operation_launcher.h"
#include "dezudororo/installer/applications/common/logic/option_checks.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/install_msi_operation.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"
#include "dezudororo/installer/domain/installer/inspection.h"
#include "dezudororo/installer/domain/configuration/component_state.h"
#include "dezudororo/installer/domain/configuration/specification.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/logic_operation.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "dezudororo/installer/installation_files/installation_files.h"

namespace HalbrinInstaller {

class LogicBase : Common::NonCopyable {
 public:
  virtual ~LogicBase() = default;
  std::shared_ptr<OptionsProcessor> GetOptions() const { return options_; }
  void SetOptions(std::shared_ptr<OptionsProcessor> options) { options_ = std::move(options); }
  std::shared_ptr<InstallerPreset> GetPreset() const { return preset_; }
  void SetPreset(std::shared_ptr<InstallerPreset> preset) { preset_ = std::move(preset); }

 private:
  std::shared_ptr<OptionsProcessor> options_;
  std::shared_ptr<InstallerPreset> preset_;
};

class UninstallLogic : public LogicBase {
 public:
  // Keeps the files and reads their base "resource.xml" into a new specification, replacing the earlier
  // ones. The second argument is not used.
  virtual void Initialize(std::shared_ptr<DezudororoInstaller::InstallationFiles> files,
                          std::shared_ptr<void> unused = nullptr);
  virtual std::shared_ptr<DezudororoInstaller::InstallationFiles> GetInstallationFiles() const { return files_; }
  virtual std::shared_ptr<DezudororoInstaller::Specification> GetSpecification() const { return specification_; }
  virtual std::shared_ptr<DezudororoInstaller::ComponentExpert> GetComponentExpert() const { return expert_; }
  virtual std::shared_ptr<DezudororoInstaller::InstallationModeService> GetInstallationModeService() const {
    return modes_;
  }
  virtual std::shared_ptr<AntiTamperProtectionManagement> GetAntiTamperProtectionManagement() const {
    return anti_tamper_;
  }

  // The installed products of the product family, the component expert that removes every installed
  // feature, the packages' modes and the password manager, over the specification.
  void SetUp();
  std::shared_ptr<DezudororoInstaller::FeatureToProductMapping> GetFeatureToProductMapping() const {
    return mapping_;
  }

  // A package run that ended asking for a reboot (0x0062753D); the removal goes on with the next package and
  // the front ends end as a reboot request. Written by the package operations one after another.
  void SetRebootRequired(const Common::Error& error) { reboot_required_ = error; }
  Common::Error GetRebootRequired() const { return reboot_required_; }

 private:
  std::shared_ptr<DezudororoInstaller::InstallationFiles> files_;
  std::shared_ptr<DezudororoInstaller::Specification> specification_;
  std::shared_ptr<DezudororoInstaller::FeatureToProductMapping> mapping_;
  std::shared_ptr<DezudororoInstaller::ComponentExpert> expert_;
  std::shared_ptr<DezudororoInstaller::InstallationModeService> modes_;
  std::shared_ptr<AntiTamperProtectionManagement> anti_tamper_;
  Common::Error reboot_required_;
};

// Initialize with the program's own archive.
class InitializeUninstallerOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "InitializeUninstallerOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
};

class SetUpOperation final : public LogicOperation {
 public:
  using LogicOperation::LogicOperation;
  std::string GetName() override { return "SetUpOperation"; }
  void Execute(DezudororoInstaller::OperationHandler&) override { logic_->SetUp(); }
};

using UninstallOperations = std::list<std::unique_ptr<InstallMsiOperation>>;

// One package operation per installed package of the records with "msi.feature": the first record's cached
// package per "msi.package" value, in ascending code-unit order of those values. A record without
// "msi.package" raises the specification's error.
UninstallOperations MakeUninstallOperations(const std::shared_ptr<UninstallLogic>& logic,
                                            DezudororoInstaller::ProgressCallback* progress,
                                            std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                                            std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler);

// The (package name, cached package) pairs of the list above over a specification and a mapping.
std::map<std::wstring, std::wstring> FindInstalledPackages(const DezudororoInstaller::Specification& specification,
                                                           DezudororoInstaller::FeatureToProductMapping& mapping);

class CancellableOperationHandler : Common::NonCopyable {
 public:
  virtual ~CancellableOperationHandler() = default;
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
  virtual void Cancel() = 0;
};

// Runs the wizard's four groups of operations, each on a new launcher that reports to the given callback (not
// owned); the launcher of the run before is destroyed first, which cancels and joins its batch.
class UninstallLogicExecutor final : public CancellableOperationHandler {
 public:
  explicit UninstallLogicExecutor(std::shared_ptr<UninstallLogic> logic) : logic_(std::move(logic)) {}
  ~UninstallLogicExecutor() override { launcher_.reset(); }

  void CheckLaunchConditions(OperationCallback* callback,
                             std::shared_ptr<DezudororoInstaller::MessageConsumer> issues);
  void Initialize(OperationCallback* callback, std::shared_ptr<DezudororoInstaller::IssueConsumer> options_issues);
  // Set-up, the command line's properties, the white-labelling and the non-strict password check.
  void Prepare(OperationCallback* callback);
  void Uninstall(DezudororoInstaller::ProgressCallback* progress, OperationCallback* callback,
                 std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                 std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler);

  // Passed on to the current launcher's batch; nothing without one.
  void Suspend() override;
  void Resume() override;
  void Cancel() override;

 private:
  OperationLauncher& NewLauncher(OperationCallback* callback);

  std::shared_ptr<UninstallLogic> logic_;
  std::unique_ptr<OperationLauncher> launcher_;
};

}  // namespace HalbrinInstaller
