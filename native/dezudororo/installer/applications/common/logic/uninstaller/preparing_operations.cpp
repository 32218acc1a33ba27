#include "dezudororo/installer/applications/common/logic/uninstaller/preparing_operations.h"

#include <set>

#include "dezudororo/installer/applications/common/logic/options_checks_factory.h"
#include "dezudororo/installer/applications/common/logic/uninstaller/uninstall_logic.h"
#include "dezudororo/installer/impl/operations/log_helpers.h"

namespace HalbrinInstaller {

void VerifyCmdOperation::Execute(DezudororoInstaller::OperationHandler&) {
  const auto options = logic_->GetOptions();
  auto factory = std::make_shared<OptionsChecksFactory>(options, logic_->GetSpecification());
  if (const auto check = factory->Create("UNRECOGNIZED_OPTIONS")) check->Verify(*issues_);
  std::set<std::string> checks;
  for (const OptionDescription& option : options->GetOptions()) {
    if (!option.check.empty() && options->HasOption(option.name)) checks.insert(option.check);
  }
  for (const std::string& name : checks) {
    if (const auto check = factory->Create(name)) check->Verify(*issues_);
  }
}

void ResolveWhiteLabelingOperation::Execute(DezudororoInstaller::OperationHandler&) {
  const std::string value = logic_->GetPreset()->IsWhiteLabeling() ? "1" : "0";
  logic_->GetSpecification()->Get(L"product")->SetProperty("settings.whiteLabeling", Common::Utf8ToWide(value));
  DezudororoInstaller::LogText(nullptr, Common::FormatA("resolved white labeling: '{0}'.", value));
}

}  // namespace HalbrinInstaller
