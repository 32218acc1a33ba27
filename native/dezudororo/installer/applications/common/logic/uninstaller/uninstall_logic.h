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

#include <memory>
#include <string>

#include "common/noncopyable.h"
#include "dezudororo/installer/applications/common/logic/options_processor.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/anti_tamper_protection.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/installer_preset.h"
#include "dezudororo/installer/domain/configuration/component_state.h"
#include "dezudororo/installer/domain/configuration/specification.h"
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

 private:
  std::shared_ptr<DezudororoInstaller::InstallationFiles> files_;
  std::shared_ptr<DezudororoInstaller::Specification> specification_;
  std::shared_ptr<DezudororoInstaller::FeatureToProductMapping> mapping_;
  std::shared_ptr<DezudororoInstaller::ComponentExpert> expert_;
  std::shared_ptr<DezudororoInstaller::InstallationModeService> modes_;
  std::shared_ptr<AntiTamperProtectionManagement> anti_tamper_;
};

// Initialize with the program's own archive.
class InitializeUninstallerOperation final : public DezudororoInstaller::Operation {
 public:
  explicit InitializeUninstallerOperation(std::shared_ptr<UninstallLogic> logic) : logic_(std::move(logic)) {}
  std::string GetName() override { return "InitializeUninstallerOperation"; }
  void Execute(DezudororoInstaller::OperationHandler& handler) override;
  void Cancel() override {}

 private:
  std::shared_ptr<UninstallLogic> logic_;
};

class SetUpOperation final : public DezudororoInstaller::Operation {
 public:
  explicit SetUpOperation(std::shared_ptr<UninstallLogic> logic) : logic_(std::move(logic)) {}
  std::string GetName() override { return "SetUpOperation"; }
  void Execute(DezudororoInstaller::OperationHandler&) override { logic_->SetUp(); }
  void Cancel() override {}

 private:
  std::shared_ptr<UninstallLogic> logic_;
};

}  // namespace HalbrinInstaller
