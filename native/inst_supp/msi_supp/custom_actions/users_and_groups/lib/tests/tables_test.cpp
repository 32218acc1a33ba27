// The package's tables "UserGroups" and "ServiceUsers" read in sessions of the test package (the rows added
// to the session), the absent tables of the package without them, and the property functions.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "groups_support.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_group_data_storage.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_properties.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/msi_user_data_storage.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"
#include "inst_supp/tests/fake_properties.h"
#include "testing/msi/lines_tracer.h"
#include "testing/thrown.h"

namespace {

using groups_test::AddUserRow;
using Names = std::vector<std::wstring>;

class Collected final : public UsersAndGroups::NameConsumer {
 public:
  void OnData(const std::wstring& name) override { names.push_back(name); }
  Names names;
};

TEST(Tables, FirstRowGivesTheTextsAndEveryRowItsComponent) {
  inst_supp_test::Session session(groups_test::Package(), {});
  const MSIHANDLE install = session.handle();
  groups_test::AddGroupRow(install, "A", "NewFiles", "first", "SeServiceLogonRight,SeBatchLogonRight");
  groups_test::AddGroupRow(install, "B", "KeptFiles", "", "");
  groups_test::AddGroupRow(install, "A", "RemovedFiles", "second", "SeDebugPrivilege");
  auto queries = std::make_shared<SimpleDB::Msi::QueriesFactory>(install);
  auto tracer = std::make_shared<inst_supp_test::LinesTracer>();

  Collected groups;
  UsersAndGroups::MsiGroupsEnumerator(tracer, queries).Enumerate(groups);
  EXPECT_EQ(groups.names, (Names{L"A", L"B"}));
  UsersAndGroups::MsiGroupDataStorage storage(
      queries, std::make_shared<inst_supp_test::FakeProperties>(std::map<std::wstring, std::wstring>{}));
  const UsersAndGroups::GroupData a = storage.GetGroupData(L"A");
  EXPECT_EQ(a.Name, L"A");
  EXPECT_EQ(a.Description, L"first");
  EXPECT_EQ(a.Privileges, L"SeServiceLogonRight,SeBatchLogonRight");
  EXPECT_EQ(a.Components, (std::set<std::wstring>{L"NewFiles", L"RemovedFiles"}));
  EXPECT_EQ(storage.GetGroupData(L"B").Components, (std::set<std::wstring>{L"KeptFiles"}));

  const Common::Error missing = native_testing::Thrown([&] { storage.GetGroupData(L"Z"); });
  EXPECT_EQ(Common::Error::GetCode(missing), 0x450001u);
  EXPECT_EQ(
      Common::Error::ToString(missing),
      L"Failed to read data from the MSI database. Request: 'SELECT * FROM UserGroups WHERE Name = 'Z''.");
  EXPECT_STREQ(missing.Record()->location.function, "UsersAndGroups::MsiGroupDataStorage::GetGroupData");
  // The identifier reaches the query only through the query layer, which refuses a quote.
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { storage.GetGroupData(L"A' OR 'x' = 'x"); })),
            SimpleDB::Msi::kQuoteInValue);

  AddUserRow(install,
             "'Agent', 'NewFiles', 'agent', '', 'LocalSystem', 'USE_SYSTEM,,OTHER', 'SeServiceLogonRight', "
             "'Admins,Users', 'AGENT_USER', 'AGENT_PASSWORD'");
  AddUserRow(install, "'Agent', 'KeptFiles', 'other', 'NEW', '', '', '', '', '', ''");
  AddUserRow(install,
             "'Helper', 'KeptFiles', 'helper', 'NEW_HELPER', '', '', '', '', 'H_USER', 'H_PASSWORD'");
  Collected users;
  UsersAndGroups::MsiUsersEnumerator(tracer, queries).Enumerate(users);
  EXPECT_EQ(users.names, (Names{L"Agent", L"Helper"}));
  const UsersAndGroups::UserData agent =
      UsersAndGroups::MsiUserDataStorage(queries, nullptr).GetUserData(L"Agent");
  EXPECT_EQ(agent.Id, L"Agent");
  EXPECT_EQ(agent.UserName, L"agent");
  EXPECT_TRUE(agent.NewUserProperties.empty());
  EXPECT_EQ(agent.BuiltinAccount, L"LocalSystem");
  EXPECT_EQ(agent.BuiltinAccountProperties, (Names{L"USE_SYSTEM", L"", L"OTHER"}));
  EXPECT_EQ(agent.Privileges, L"SeServiceLogonRight");
  EXPECT_EQ(agent.Groups, L"Admins,Users");
  EXPECT_EQ(agent.UserNameProperty, L"AGENT_USER");
  EXPECT_EQ(agent.PasswordProperty, L"AGENT_PASSWORD");
  EXPECT_EQ(agent.Components, (std::set<std::wstring>{L"KeptFiles", L"NewFiles"}));
  EXPECT_EQ(Common::Error::ToString(native_testing::Thrown(
                [&] { UsersAndGroups::MsiUserDataStorage(queries, nullptr).GetUserData(L"Nobody"); })),
            L"Failed to read data from the MSI database. Request: 'SELECT * FROM ServiceUsers WHERE Id = "
            L"'Nobody''.");
  EXPECT_TRUE(tracer->Take().empty());
}

TEST(Tables, AbsentTablesAreTracedAndGiveNothing) {
  inst_supp_test::Session session(groups_test::Package(false), {});
  auto queries = std::make_shared<SimpleDB::Msi::QueriesFactory>(session.handle());
  auto tracer = std::make_shared<inst_supp_test::LinesTracer>();
  Collected names;
  UsersAndGroups::MsiGroupsEnumerator(tracer, queries).Enumerate(names);
  UsersAndGroups::MsiUsersEnumerator(tracer, queries).Enumerate(names);
  EXPECT_TRUE(names.names.empty());
  EXPECT_EQ(tracer->Take(),
            (inst_supp_test::Lines{
                L"Table 'UserGroups' is absent in the msi package. This functionality will be skipped.",
                L"Table 'ServiceUsers' is absent in the msi package. This functionality will be skipped."}));
}

TEST(Tables, OnlyExactlyOneCountsAsSet) {
  inst_supp_test::Session session(groups_test::Package(),
                                  {{L"WORD", L"true"}, {L"SPACED", L" 1"}, {L"ONE", L"1"}});
  CustomActionFramework::CMDProperties properties(session.handle());
  EXPECT_FALSE(UsersAndGroups::IsAnyPropertySet(properties, {}));
  EXPECT_FALSE(UsersAndGroups::IsAnyPropertySet(properties, {L"WORD", L"SPACED", L"UNSET"}));
  EXPECT_TRUE(UsersAndGroups::IsAnyPropertySet(properties, {L"WORD", L"ONE"}));
  EXPECT_EQ(UsersAndGroups::GetMsiProperty(properties, L"UNSET"), L"");
  UsersAndGroups::SetMsiProperty(properties, L"UNSET", L"now");
  EXPECT_EQ(UsersAndGroups::GetMsiProperty(properties, L"UNSET"), L"now");

  inst_supp_test::FakeProperties refusing({{L"ONE", L"1"}}, {L"LOCKED"});
  const Common::Error error = native_testing::Thrown([&] {
    UsersAndGroups::IsAnyPropertySet(refusing, {L"LOCKED", L"ONE"});
  });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450001u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to read property 'LOCKED'.");
  EXPECT_STREQ(error.Record()->location.function, "UsersAndGroups::GetMsiProperty");
}

}  // namespace
