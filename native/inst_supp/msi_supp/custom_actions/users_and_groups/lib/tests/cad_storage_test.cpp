// The users-and-groups CustomActionData: the storages over a map for the keys and their rules, and the
// framework's traced writer and reader in a session for the password (masked in the log, sealed in the file).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "groups_support.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/users_and_groups/lib/impl/cad_properties_storage.h"
#include "inst_supp/tests/fake_ca_data.h"
#include "testing/thrown.h"

namespace {

using Names = std::set<std::wstring>;
using UsersAndGroups::CADGroupPropertiesStorage;
using UsersAndGroups::CADUserPropertiesStorage;

class Collected final : public UsersAndGroups::NameConsumer {
 public:
  void OnData(const std::wstring& name) override { names.push_back(name); }
  std::vector<std::wstring> names;
};

TEST(CustomActionData, ListsFlagsAndValuesUnderTheirKeys) {
  auto data = std::make_shared<inst_supp_test::FakeCAData>();
  auto groups = std::make_shared<CADGroupPropertiesStorage>(data, data);
  EXPECT_TRUE(groups->GetGroups().empty());
  for (const wchar_t* name : {L"B", L"A", L"B"}) groups->AddGroup(name);
  EXPECT_EQ(data->values[L"UserGroups"], L"A,B");
  groups->SetDescription(L"A", L"the A team");
  groups->SetPrivileges(L"A", L"SeServiceLogonRight,SeBatchLogonRight");
  groups->SetWillBeInstalled(L"A");
  groups->SetWillBeRemoved(L"B");
  data->values[L"C_WillBeInstalled"] = L"true";
  EXPECT_EQ(data->values[L"A_Description"], L"the A team");
  EXPECT_EQ(data->values[L"A_WillBeInstalled"], L"1");
  EXPECT_EQ(data->values[L"B_WillBeRemoved"], L"1");
  EXPECT_EQ(groups->GetPrivileges(L"A"), L"SeServiceLogonRight,SeBatchLogonRight");
  EXPECT_TRUE(groups->WillBeInstalled(L"A"));
  EXPECT_FALSE(groups->WillBeRemoved(L"A"));
  EXPECT_FALSE(groups->WillBeInstalled(L"B"));
  EXPECT_TRUE(groups->WillBeRemoved(L"B"));
  EXPECT_FALSE(groups->WillBeInstalled(L"C"));
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { groups->GetDescription(L"B"); })), 0x450005u);
  Collected listed;
  UsersAndGroups::CADGroupsEnumerator(groups).Enumerate(listed);
  EXPECT_EQ(listed.names, (std::vector<std::wstring>{L"A", L"B"}));

  // The users' list is its own; none gives no calls.
  auto hidden = std::make_shared<groups_test::NamesHidden>();
  auto users = std::make_shared<CADUserPropertiesStorage>(data, data, hidden);
  Collected none;
  UsersAndGroups::CADUsersEnumerator(users).Enumerate(none);
  EXPECT_TRUE(none.names.empty());
  users->AddUser(L"Svc");
  users->SetUserName(L"Svc", L"svc_user");
  users->SetGroups(L"Svc", L"A,B");
  users->SetWillBeInstalled(L"Svc");
  EXPECT_EQ(data->values[L"Users"], L"Svc");
  EXPECT_EQ(users->GetUserName(L"Svc"), L"svc_user");
  EXPECT_EQ(users->GetGroups(L"Svc"), L"A,B");
  EXPECT_TRUE(users->WillBeInstalled(L"Svc"));
  EXPECT_FALSE(users->WillBeRemoved(L"Svc"));
  EXPECT_EQ(users->GetUsers(), (Names{L"Svc"}));
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { users->GetPassword(L"Svc"); })), 0x450005u);
  EXPECT_EQ(hidden->added, (std::set<std::wstring>{L"Svc_Password"}));

  // A refused write reaches the caller.
  data->fail_writes = true;
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { groups->SetWillBeInstalled(L"D"); })),
            0x450006u);
}

// The commands of the two runs below: the password written by the first and read back by the second.
std::wstring g_read_back;

std::unique_ptr<CustomActionFramework::Command> MakePasswordCommand(bool write) {
  class PasswordCommand final : public CustomActionFramework::Command {
   public:
    explicit PasswordCommand(bool write) : write_(write) {}
    void Execute() override {
      const GUID& family = Fennik::kUsersAndGroupsFamily;
      auto hidden = CustomActionFramework::CreateHiddenProperties();
      CADUserPropertiesStorage storage(CustomActionFramework::CreateCADataInputWithHidden(family, hidden),
                                       CustomActionFramework::CreateCADataOutputWithHidden(family, hidden),
                                       hidden);
      if (write_) {
        storage.AddUser(L"Svc");
        storage.SetPassword(L"Svc", L"Pa55-w0rd!");
      } else {
        g_read_back = storage.GetPassword(L"Svc");
      }
    }

   private:
    bool write_;
  };
  return std::make_unique<PasswordCommand>(write);
}

TEST(CustomActionData, ThePasswordIsMaskedInTheLogAndSealedInTheFile) {
  groups_test::StoredSession session({});
  const MSIHANDLE install = session.handle();
  ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(install, "WritePassword",
                                                       [] { return MakePasswordCommand(true); }),
            0u);
  groups_test::Texts lines = session.TakeLines();
  EXPECT_TRUE(groups_test::Has(lines, "propertyName = Svc_Password, value = ******"))
      << testing::PrintToString(lines);
  EXPECT_FALSE(groups_test::Has(lines, "Pa55-w0rd!"));
  const std::string file = groups_test::ReadAll(session.store());
  EXPECT_EQ(file.find("Pa55-w0rd!"), std::string::npos) << file;
  EXPECT_EQ(file.find("P\0a\05\05", 0, 7), std::string::npos);
  const std::wstring sealed = groups_test::Stored(install, L"Svc_Password");
  EXPECT_GT(sealed.size(), 40u);

  ASSERT_EQ(CustomActionFramework::ExecuteCustomAction(install, "ReadPassword",
                                                       [] { return MakePasswordCommand(false); }),
            0u);
  EXPECT_EQ(g_read_back, L"Pa55-w0rd!");
  lines = session.TakeLines();
  EXPECT_FALSE(groups_test::Has(lines, "Pa55-w0rd!")) << testing::PrintToString(lines);
}

}  // namespace
