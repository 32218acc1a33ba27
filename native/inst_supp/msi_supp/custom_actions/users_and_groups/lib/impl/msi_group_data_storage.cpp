#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_group_data_storage.h"

namespace UsersAndGroups {
namespace {

constexpr char kUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\msi_group_data_storage";
constexpr wchar_t kTable[] = L"UserGroups";

// Column positions of a "UserGroups" row.
enum Column : unsigned { kName, kComponent, kDescription, kPrivileges };

}  // namespace

GroupData MsiGroupDataStorage::GetGroupData(const std::wstring& name) {
  std::unique_ptr<SimpleDB::Cursor> cursor = detail::SelectItemRows(
      *queries_, kTable, L"Name", name,
      COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::MsiGroupDataStorage::GetGroupData", __LINE__));
  GroupData data;
  data.Name = cursor->GetTextValue(kName);
  data.Description = cursor->GetTextValue(kDescription);
  data.Privileges = cursor->GetTextValue(kPrivileges);
  for (; cursor->HasRow(); cursor->Next()) data.Components.insert(cursor->GetTextValue(kComponent));
  return data;
}

}  // namespace UsersAndGroups
