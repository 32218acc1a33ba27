#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_user_data_storage.h"

#include "common/tokens.h"

namespace UsersAndGroups {
namespace {

constexpr char kUnit[] =
    "inst_supp\\msi_supp\\custom_actions\\users_and_groups\\lib\\impl\\msi_user_data_storage";
constexpr wchar_t kTable[] = L"ServiceUsers";

// Column positions of a "ServiceUsers" row.
enum Column : unsigned {
  kId,
  kComponent,
  kUserName,
  kNewUserProperties,
  kBuiltinAccount,
  kBuiltinAccountProperties,
  kPrivileges,
  kGroups,
  kUserNameProperty,
  kPasswordProperty,
};

}  // namespace

UserData MsiUserDataStorage::GetUserData(const std::wstring& id) {
  std::unique_ptr<SimpleDB::Cursor> cursor = detail::SelectItemRows(
      *queries_, kTable, L"Id", id,
      COMMON_ERROR_SITE_AT(kUnit, "UsersAndGroups::MsiUserDataStorage::GetUserData", __LINE__));
  const auto text = [&](Column column) { return cursor->GetTextValue(column); };
  UserData data;
  data.Id = text(kId);
  data.UserName = text(kUserName);
  data.NewUserProperties = Common::Split(text(kNewUserProperties), L",");
  data.BuiltinAccount = text(kBuiltinAccount);
  data.BuiltinAccountProperties = Common::Split(text(kBuiltinAccountProperties), L",");
  data.Privileges = text(kPrivileges);
  data.Groups = text(kGroups);
  data.UserNameProperty = text(kUserNameProperty);
  data.PasswordProperty = text(kPasswordProperty);
  for (; cursor->HasRow(); cursor->Next()) data.Components.insert(text(kComponent));
  return data;
}

}  // namespace UsersAndGroups
