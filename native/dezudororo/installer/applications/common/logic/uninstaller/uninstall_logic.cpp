#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"

#include <exception>
#include <optional>

#include "common/module_resources.h"
#include "common/translate.h"
#include "dezudororo/installer/applications/common/logic/launch_conditions.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/cmd_operations.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/preparing_operations.h"
#include "dezudororo/installer/domain/configuration/selection.h"
#include "dezudororo/installer/domain/configuration/specification_file.h"
#include "dezudororo/installer/domain/system/windows/machine.h"
#include "dezudororo/installer/domain/system/windows/product.h"
#include "dezudororo/installer/impl/operations/operation.h"
#include "ruskel/message_keys.h"

namespace HalbrinInstaller {
namespace {

// A step that only raises the error it was made with.
class FailedOperation final : public DezudororoInstaller::Operation {
 public:
  FailedOperation(std::string name, Common::Error error) : name_(std::move(name)), error_(std::move(error)) {}
  std::string GetName() override { return name_; }
  void Execute(DezudororoInstaller::OperationHandler&) override { throw error_; }
  void Cancel() override {}

 private:
  std::string name_;
  Common::Error error_;
};

}  // namespace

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

std::map<std::wstring, std::wstring> FindInstalledPackages(const DezudororoInstaller::Specification& specification,
                                                           DezudororoInstaller::FeatureToProductMapping& mapping) {
  auto filter = std::make_shared<DezudororoInstaller::PropertyFilter>();
  filter->RequireProperty("msi.feature");
  std::map<std::wstring, std::wstring> packages;
  for (const DezudororoInstaller::Unit& unit : specification.Select(filter)) {
    const std::wstring feature = unit->GetProperty("msi.feature");
    const std::wstring package = unit->GetProperty("msi.package");
    const DezudororoInstaller::System::ProductRef product = mapping.FindProduct(feature);
    if (product != nullptr && packages.count(package) == 0) packages.emplace(package, product->GetLocalPackage());
  }
  return packages;
}

UninstallOperations MakeUninstallOperations(const std::shared_ptr<UninstallLogic>& logic,
                                            DezudororoInstaller::ProgressCallback* progress,
                                            std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                                            std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler) {
  UninstallOperations operations;
  for (const auto& [package, path] :
       FindInstalledPackages(*logic->GetSpecification(), *logic->GetFeatureToProductMapping())) {
    operations.push_back(
        std::make_unique<InstallMsiOperation>(logic, package, path, progress, messages, cancel_handler));
  }
  return operations;
}

OperationLauncher& UninstallLogicExecutor::NewLauncher(OperationCallback* callback) {
  launcher_.reset();
  launcher_ = std::make_unique<OperationLauncher>(callback);
  return *launcher_;
}

void UninstallLogicExecutor::CheckLaunchConditions(OperationCallback* callback,
                                                   std::shared_ptr<DezudororoInstaller::MessageConsumer> issues) {
  OperationLauncher& launcher = NewLauncher(callback);
  launcher.Add(std::make_unique<CheckLaunchConditionsOperation>(std::move(issues)));
  launcher.Start();
}

void UninstallLogicExecutor::Initialize(OperationCallback* callback,
                                        std::shared_ptr<DezudororoInstaller::IssueConsumer> options_issues) {
  OperationLauncher& launcher = NewLauncher(callback);
  launcher.Add(std::make_unique<InitializeUninstallerOperation>(logic_));
  launcher.Add(std::make_unique<InitializeCmdOperation>(logic_));
  launcher.Add(std::make_unique<VerifyCmdOperation>(logic_, std::move(options_issues)));
  launcher.Start();
}

void UninstallLogicExecutor::Prepare(OperationCallback* callback) {
  OperationLauncher& launcher = NewLauncher(callback);
  launcher.Add(std::make_unique<SetUpOperation>(logic_));
  launcher.Add(std::make_unique<ApplyCmdOperation>(logic_));
  launcher.Add(std::make_unique<ResolveWhiteLabelingOperation>(logic_));
  launcher.Add(std::make_unique<CheckAntiTamperProtectionOperation>(logic_, false));
  launcher.Start();
}

void UninstallLogicExecutor::Uninstall(DezudororoInstaller::ProgressCallback* progress, OperationCallback* callback,
                                       std::shared_ptr<DezudororoInstaller::Msi::MessagesCallback> messages,
                                       std::shared_ptr<DezudororoInstaller::Msi::CancelHandler> cancel_handler) {
  UninstallOperations operations;
  std::optional<Common::Error> failure;
  try {
    operations = MakeUninstallOperations(logic_, progress, messages, cancel_handler);
  } catch (const Common::Error& error) {
    failure = error;
  } catch (const std::exception&) {
    // As an operation's own: any other exception is the internal error.
    failure = Common::MakeErrorWithMessage(COMMON_ERROR_SITE, DezudororoInstaller::kOperationInternalErrorCode,
                                           Common::TranslateText(Ruskel::Msg::InternalError));
  }
  OperationLauncher& launcher = NewLauncher(callback);
  // The list's failure ends the run as an operation's would: through the batch to the callback.
  if (failure) launcher.Add(std::make_unique<FailedOperation>("MakeUninstallOperations", *failure));
  for (auto& operation : operations) launcher.Add(std::move(operation));
  launcher.Start();
}

void UninstallLogicExecutor::Suspend() {
  if (launcher_ != nullptr) launcher_->Suspend();
}

void UninstallLogicExecutor::Resume() {
  if (launcher_ != nullptr) launcher_->Resume();
}

void UninstallLogicExecutor::Cancel() {
  if (launcher_ != nullptr) launcher_->Cancel();
}

}  // namespace HalbrinInstaller
