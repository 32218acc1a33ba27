// The package's table "UserGroups" (Name, Component_, Description, Privileges; columns by position), one
// local group per distinct Name with one row per component the group follows.
//
//   UsersAndGroups::MsiGroupDataStorage storage(queries, properties);
//   UsersAndGroups::GroupData admins = storage.GetGroupData(L"Admins");   // first row's texts, all
//   components
#pragma once

#include <memory>
#include <set>
#include <string>

#include "common/noncopyable.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/names_enumerator.h"

namespace UsersAndGroups {

struct GroupData {
  std::wstring Name;
  std::wstring Description;
  std::wstring Privileges;  // comma-separated, unsplit
  std::set<std::wstring> Components;
};

class GroupDataStorage : Common::NonCopyable {
 public:
  virtual ~GroupDataStorage() = default;
  virtual GroupData GetGroupData(const std::wstring& name) = 0;
};

// The texts of the group's first row and the components of all its rows; throws 0x450001 with the query's
// text when the table has no row for it. The properties are held for the reader's life only.
class MsiGroupDataStorage final : public GroupDataStorage, private detail::MsiTableReader {
 public:
  using MsiTableReader::MsiTableReader;
  GroupData GetGroupData(const std::wstring& name) override;
};

// The distinct names of "UserGroups" in table order; an absent table is traced and gives none.
class MsiGroupsEnumerator final : public MsiTableEnumerator {
 public:
  MsiGroupsEnumerator(CustomActionFramework::TracerPtr tracer,
                      std::shared_ptr<SimpleDB::QueriesFactory> queries)
      : MsiTableEnumerator(std::move(tracer), std::move(queries), L"UserGroups", L"Name") {}
};

}  // namespace UsersAndGroups
