#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_properties.h"

#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/message_keys.h"

namespace UsersAndGroups {
namespace {

constexpr char kUnit[] = "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\msi_properties";

}  // namespace

std::wstring GetMsiProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name) {
  std::wstring value;
  if (!properties.GetProperty(name, value)) {
    throw CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::GetMsiProperty", __LINE__),
        CustomActionFramework::kInternalErrorCode, CustomActionFramework::Msg::GroupsReadPropertyFailed,
        {name});
  }
  return value;
}

void SetMsiProperty(CustomActionFramework::PropertyStorageApi& properties, const std::wstring& name,
                    const std::wstring& value) {
  if (!properties.SetProperty(name, value)) {
    throw CustomAction::MakeLayerError(
        COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::SetMsiProperty", __LINE__),
        CustomActionFramework::kInternalErrorCode, CustomActionFramework::Msg::SetPropertyFailed, {name});
  }
}

bool IsAnyPropertySet(CustomActionFramework::PropertyStorageApi& properties,
                      const std::vector<std::wstring>& names) {
  for (const std::wstring& name : names) {
    if (GetMsiProperty(properties, name) == L"1") return true;
  }
  return false;
}

}  // namespace UsersAndGroups
