#include "dezudororo/installer/applications/common/logic/settings_options_provider.h"

#include <string>

#include "common/text.h"

namespace HalbrinInstaller {
namespace {

constexpr char kDescriptionSuffix[] = ".description";

// The value of the property, or fallback when the unit lacks it.
std::wstring ValueOr(const DezudororoInstaller::SpecificationUnit& unit, const std::string& key,
                     const std::wstring& fallback) {
  return unit.HasProperty(key) ? unit.GetProperty(key) : fallback;
}

bool IsOne(const DezudororoInstaller::SpecificationUnit& unit, const std::string& key) {
  return unit.HasProperty(key) && unit.GetProperty(key) == L"1";
}

}  // namespace

void SettingsOptionsProvider::GetOptions(std::vector<OptionDescription>& options) {
  auto filter = std::make_shared<DezudororoInstaller::PropertyFilter>();
  filter->RequireProperty("options.group");
  for (const DezudororoInstaller::Unit& unit : specification_->Select(filter)) {
    const std::wstring group = unit->GetProperty("options.group");
    const std::wstring group_description = ValueOr(*unit, "options.groupDescription", group);
    const std::wstring check = ValueOr(*unit, "options.check", L"");
    const bool group_hidden = IsOne(*unit, "options.hidden");
    for (const std::string& key : unit->GetPropertyNames()) {
      const std::size_t dot = key.rfind('.');
      // ".description" alone names no option that a command line could give.
      if (dot == std::string::npos || dot == 0 || key.compare(dot, std::string::npos, kDescriptionSuffix) != 0)
        continue;
      const std::string name = key.substr(0, dot);
      OptionDescription option;
      option.name = name;
      option.description = FixedText(unit->GetProperty(key));
      option.valueType = ValueOr(*unit, name + ".valueType", L"") == L"none" ? OptionValueType::None
                                                                              : OptionValueType::String;
      option.valueDescription = FixedText(ValueOr(*unit, name + ".valueDescription", L""));
      option.group = Common::WideToUtf8(group);
      option.groupDescription = FixedText(group_description);
      option.property = Common::WideToUtf8(ValueOr(*unit, name + ".property", L""));
      option.check = Common::WideToUtf8(check);
      option.hidden = group_hidden || IsOne(*unit, name + ".hidden");
      options.push_back(std::move(option));
    }
  }
}

}  // namespace HalbrinInstaller
