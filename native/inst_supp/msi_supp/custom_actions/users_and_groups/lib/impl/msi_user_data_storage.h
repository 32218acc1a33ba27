// The package's table "ServiceUsers" (Id, Component_, UserName, NewUserProperties, BuiltinAccount,
// BuiltinAccountProperties, Privileges, Groups, UserNameProperty, PasswordProperty; columns by position), one
// service account per distinct Id with one row per component.
//
//   UsersAndGroups::UserData agent = UsersAndGroups::MsiUserDataStorage(queries,
//   properties).GetUserData(L"Agent"); if (UsersAndGroups::IsAnyPropertySet(*properties,
//   agent.NewUserProperties)) ...
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/names_enumerator.h"

namespace UsersAndGroups {

struct UserData {
  std::wstring Id;
  std::wstring UserName;
  std::vector<std::wstring> NewUserProperties;  // split at ",", order kept
  std::wstring BuiltinAccount;
  std::vector<std::wstring> BuiltinAccountProperties;
  std::wstring Privileges;  // comma-separated, unsplit
  std::wstring Groups;      // comma-separated, unsplit
  std::wstring UserNameProperty;
  std::wstring PasswordProperty;
  std::set<std::wstring> Components;
};

class UserDataStorage : Common::NonCopyable {
 public:
  virtual ~UserDataStorage() = default;
  virtual UserData GetUserData(const std::wstring& id) = 0;
};

// The first row's texts and the components of all rows; throws 0x450001 with the query's text without a row.
class MsiUserDataStorage final : public UserDataStorage, private detail::MsiTableReader {
 public:
  using MsiTableReader::MsiTableReader;
  UserData GetUserData(const std::wstring& id) override;
};

// The distinct Ids of "ServiceUsers" in table order; an absent table is traced and gives none.
class MsiUsersEnumerator final : public MsiTableEnumerator {
 public:
  MsiUsersEnumerator(CustomActionFramework::TracerPtr tracer,
                     std::shared_ptr<SimpleDB::QueriesFactory> queries)
      : MsiTableEnumerator(std::move(tracer), std::move(queries), L"ServiceUsers", L"Id") {}
};

}  // namespace UsersAndGroups
