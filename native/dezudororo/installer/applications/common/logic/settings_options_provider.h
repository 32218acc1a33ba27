// The options that the installation specification declares. Each unit with the property "options.group" is
// one group: "options.groupDescription" its heading (else the group name), "options.check" the check of its
// options, "options.hidden" = "1" hides them all. An option n exists when the unit has "n.description"; its
// other properties are "n.valueType" (exactly "none" makes a switch), "n.valueDescription", "n.property" and
// "n.hidden" = "1".
//
//   processor->Add(std::make_shared<HalbrinInstaller::SettingsOptionsProvider>(specification));
#pragma once

#include <memory>
#include <vector>

#include "dezudororo/installer/applications/common/logic/option_description.h"
#include "dezudororo/installer/domain/configuration/specification.h"

namespace HalbrinInstaller {

class SettingsOptionsProvider final : public OptionsProvider {
 public:
  explicit SettingsOptionsProvider(std::shared_ptr<DezudororoInstaller::Specification> specification)
      : specification_(std::move(specification)) {}
  // The units' options in specification order, each unit's in ascending byte order of their names.
  void GetOptions(std::vector<OptionDescription>& options) override;

 private:
  std::shared_ptr<DezudororoInstaller::Specification> specification_;
};

}  // namespace HalbrinInstaller
