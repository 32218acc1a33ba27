#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"

#include "common/module_resources.h"
#include "dezudororo/installer/domain/configuration/selection.h"
#include "dezudororo/installer/domain/configuration/specification_file.h"
#include "dezudororo/installer/domain/system/windows/machine.h"
#include "dezudororo/installer/domain/system/windows/product.h"

namespace HalbrinInstaller {

void UninstallLogic::Initialize(std::shared_ptr<DezudororoInstaller::InstallationFiles> files,
                                std::shared_ptr<void>) {
  files_ = std::move(files);
  specification_ = DezudororoInstaller::CreateSpecification(*files_, "");
}

void UninstallLogic::SetUp() {
  namespace System = DezudororoInstaller::System;
  auto machine = std::make_shared<System::CachedMachine>(System::CreateMachine());
  auto family = std::make_shared<System::ProductFamilyFilter>(Common::GetStringResource("product_family_short_name"));
  auto mapping = std::make_shared<DezudororoInstaller::FilterBasedFeatureToProductMapping>(
      machine, std::make_shared<System::CachingProductFilter>(family));
  mapping_ = mapping;
  auto selection = std::make_shared<DezudororoInstaller::SelectionImpl>(specification_);
  auto expert = std::make_shared<DezudororoInstaller::ComponentExpertImpl>(mapping, selection, nullptr,
                                                                           DezudororoInstaller::kRemoveEverything);
  expert_ = expert;
  modes_ = std::make_shared<DezudororoInstaller::ComponentInstallationModeService>(specification_, expert);
  anti_tamper_ = std::make_shared<AntiTamperProtectionManagementImpl>(specification_);
}

void InitializeUninstallerOperation::Execute(DezudororoInstaller::OperationHandler&) {
  logic_->Initialize(std::make_shared<DezudororoInstaller::EmbeddedInstallationFiles>());
}

}  // namespace HalbrinInstaller
