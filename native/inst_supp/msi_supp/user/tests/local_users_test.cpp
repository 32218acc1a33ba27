// Local users on the scripted machine PC01: the name series, the new user with its rights and groups, the
// account removed again when a later step fails, group membership already held.
#include "inst_supp/msi_supp/user/local_users.h"

#include <lm.h>

#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/tests/user_test_support.h"

namespace {

using namespace user_test;

class LocalUsers : public AccountTest {};

TEST_F(LocalUsers, TheNameSeriesCutsTheBaseToTwentyCharacters) {
  const std::wstring long_base = L"ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25
  EXPECT_EQ(GenerateUniqueUsername(install(), long_base), L"ABCDEFGHIJKLMNOPQRST");
  machine_.AddUser(L"ABCDEFGHIJKLMNOPQRST");
  EXPECT_EQ(GenerateUniqueUsername(install(), long_base), L"ABCDEFGHIJKLMNOPQR 2");

  const std::wstring base = L"abcdefghijklmnopqr";  // 18
  machine_.AddUser(base);
  for (int i = 2; i <= 9; ++i) machine_.AddUser(base + L" " + std::to_wstring(i));
  Lines();
  EXPECT_EQ(GenerateUniqueUsername(install(), base), L"abcdefghijklmnopq 10");
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.front(), "TAVRIX:GenerateUniqueUsername: started");
  EXPECT_EQ(lines.back(), "TAVRIX:GenerateUniqueUsername: 'abcdefghijklmnopq 10' name was generated.");
  EXPECT_EQ(machine_.open_buffers, 0);
}

TEST_F(LocalUsers, TheSeriesEndsOnAnotherAnswerAndWhenAllOfItIsTaken) {
  machine_.Fail("NetUserGetInfo", ERROR_ACCESS_DENIED);
  Common::Error error = native_testing::Thrown([&] { GenerateUniqueUsername(install(), L"svc"); });
  EXPECT_EQ(Chain(error), (std::vector<std::uint32_t>{kUniqueUserNameErrorCode, 0x80070005u}));
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to generate a unique user name using prefix 'svc'.");
  EXPECT_EQ(machine_.Count("NetUserGetInfo"), 1);

  // Every name found: the base and the 256 suffixes, then the end.
  machine_.calls.clear();
  machine_.Fail("NetUserGetInfo", NERR_Success);
  error = native_testing::Thrown([&] { GenerateUniqueUsername(install(), L"svc"); });
  EXPECT_EQ(Chain(error), (std::vector<std::uint32_t>{kUniqueUserNameErrorCode}));
  EXPECT_EQ(machine_.Count("NetUserGetInfo"), 257);

  // An empty base that the database reports free.
  machine_.Clear("NetUserGetInfo");
  EXPECT_EQ(Code(native_testing::Thrown([&] { GenerateUniqueUsername(install(), L""); })),
            kUniqueUserNameErrorCode);
  EXPECT_TRUE(Has(Lines(), "TAVRIX:GenerateUniqueUsername: An empty name was generated."));
}

TEST_F(LocalUsers, ANewUserGetsItsFlagsRightsAndGroups) {
  machine_.AddGroup(L"Operators");
  std::wstring name;
  ASSERT_FALSE(CreateNewUser(install(), L"Quenlor Svc", L"S3cret+pw", {L"Users", L"Operators"},
                             {L"SeServiceLogonRight", L"SeBatchLogonRight"}, name, UF_DONT_EXPIRE_PASSWD));
  EXPECT_EQ(name, L"PC01\\Quenlor Svc");
  const FakeMachine::Account* account = machine_.Find(L"Quenlor Svc");
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(account->flags, static_cast<DWORD>(UF_DONT_EXPIRE_PASSWD | UF_SCRIPT));
  EXPECT_EQ(account->privilege, static_cast<DWORD>(USER_PRIV_USER));
  EXPECT_EQ(account->password, L"S3cret+pw");
  EXPECT_EQ(machine_.rights[account->sid],
            (std::set<std::wstring>{L"SeServiceLogonRight", L"SeBatchLogonRight"}));
  for (const wchar_t* group : {L"Users", L"Operators"})
    EXPECT_EQ(machine_.Members(group).back(), account->sid);
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.front(), "TAVRIX:CreateNewUser: started");
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:GrantUserPrivileges: List of priviledges to grant: 'SeServiceLogonRight' "
                  "'SeBatchLogonRight' "));
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:AddUserToLocalGroup: User 'PC01\\Quenlor Svc' was successfully added to "
                  "'Operators' group"));
  EXPECT_EQ(lines.back(),
            "TAVRIX:CreateNewUser: completed successfully, user 'PC01\\Quenlor Svc' was generated.");
  for (const std::string& line : lines) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
  EXPECT_EQ(machine_.policy_system, L"pc01");
  EXPECT_EQ(machine_.open_buffers, 0);
}

TEST_F(LocalUsers, AFailedLaterStepRemovesTheNewAccount) {
  struct Case {
    const char* call;
    DWORD status;
    std::vector<std::uint32_t> chain;
  };
  const Case cases[] = {
      {"NetLocalGroupAddMembers",
       ERROR_ACCESS_DENIED,
       {kCreateNewUserErrorCode, kAddUserToGroupErrorCode, 0x140BBB}},
      {"LsaAddAccountRights", 0xC0000022, {kCreateNewUserErrorCode, kGrantPrivilegeErrorCode, 0x80070005u}},
      {"NetUserAdd", NERR_PasswordTooShort, {kCreateNewUserErrorCode, kAddLocalUserErrorCode, 0x140BB8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    machine_.calls.clear();
    machine_.Fail(c.call, c.status);
    std::wstring name;
    const Common::Error error =
        CreateNewUser(install(), L"svc", L"pw", {L"Users"}, {L"SeServiceLogonRight"}, name, 0);
    machine_.Clear(c.call);
    EXPECT_EQ(user_test::Head(error, c.chain.size()), c.chain);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to create a new user with the name based on 'svc'.");
    EXPECT_EQ(machine_.Find(L"svc"), nullptr);
    const std::vector<std::string> lines = Lines();
    EXPECT_TRUE(Has(lines, "TAVRIX:CreateNewUser: failed."));
    const bool created = std::string(c.call) != "NetUserAdd";
    EXPECT_EQ(machine_.Count("NetUserDel"), created ? 1 : 0);
    EXPECT_EQ(Has(lines, "TAVRIX:CreateNewUser: the new user 'svc' was deleted again"), created);
    if (!created) {
      EXPECT_TRUE(Has(lines, "TAVRIX:CreateNewUser: LocalUserAdd failed with error '1313720'"));
      EXPECT_TRUE(Has(lines, "TAVRIX:Invalid credentials: '1313720','1'"));
    }
  }
  // A deletion that fails is logged; the result stays the same.
  machine_.Fail("NetLocalGroupAddMembers", ERROR_ACCESS_DENIED);
  machine_.Fail("NetUserDel", ERROR_ACCESS_DENIED);
  std::wstring name;
  EXPECT_EQ(Code(CreateNewUser(install(), L"svc", L"pw", {L"Users"}, {}, name, 0)), kCreateNewUserErrorCode);
  EXPECT_TRUE(
      Has(Lines(), "TAVRIX:CreateNewUser: failed to delete the new user 'svc' again with error '1313723'"));
}

TEST_F(LocalUsers, ADomainControllerRefusesBeforeAnythingIsCreated) {
  FakeMachine::Kind kind = FakeMachine::Kind::kDomainController;
  machine_.kind = kind;
  machine_.product_type = VER_NT_DOMAIN_CONTROLLER;
  std::wstring name;
  const Common::Error error = CreateNewUser(install(), L"svc", L"pw", {}, {}, name, 0);
  EXPECT_EQ(Chain(error),
            (std::vector<std::uint32_t>{kCreateNewUserErrorCode, kDomainControllerUserErrorCode}));
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(error)),
            L"Creating new user accounts is forbidden in the domain controller.");
  EXPECT_EQ(machine_.Count("NetUserGetInfo") + machine_.Count("NetUserAdd"), 0);
  EXPECT_TRUE(Has(Lines(),
                  "TAVRIX:GenerateUniqueUsername: computer is domain controller. Creating new accounts "
                  "is forbidden."));
}

TEST_F(LocalUsers, AMemberAlreadyIsSuccessWithAWarning) {
  const FakeMachine::Account svc = machine_.AddUser(L"Svc");
  machine_.AddMember(L"Users", svc.sid);
  const std::string warning =
      "TAVRIX:AddUserToLocalGroup: (WARNING) user 'PC01\\Svc' is already a member of the group 'Users'";
  // Found in the member list: no add is tried.
  EXPECT_FALSE(AddUserToLocalGroup(install(), L"Users", L".\\Svc"));
  EXPECT_TRUE(Has(Lines(), warning));
  EXPECT_EQ(machine_.Count("NetLocalGroupAddMembers"), 0);
  // The list cannot be read: the add answers that the account is a member.
  machine_.Fail("NetLocalGroupGetMembers", ERROR_ACCESS_DENIED);
  EXPECT_FALSE(AddUserToLocalGroup(install(), L"Users", L"Svc"));
  std::vector<std::string> lines = Lines();
  EXPECT_TRUE(Has(lines, "TAVRIX:AddUserToLocalGroup: LocalGroupGetMembers failed with error '1313723'"));
  EXPECT_TRUE(Has(lines, warning));
  EXPECT_EQ(machine_.Count("NetLocalGroupAddMembers"), 1);
  // Another failure is returned with its line.
  const Common::Error error = AddUserToLocalGroup(install(), L"Nobody's group", L"Svc");
  EXPECT_EQ(Code(error), 0x140BBFu);
  lines = Lines();
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:AddUserToLocalGroup: add user 'PC01\\Svc' to the group 'Nobody's group' failed "
                  "with error 'Failed to find the group name.' (1313727)"));
}

TEST_F(LocalUsers, EmptyListsGrantAndAddNothing) {
  machine_.AddUser(L"Svc");
  GrantUserPrivileges(install(), L"Svc", {});
  AddUserToGroups(install(), L"Svc", {});
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "TAVRIX:GrantUserPrivileges: started for user 'Svc'",
                "TAVRIX:GrantUserPrivileges: List of priviledges to grant: ",
                "TAVRIX:GrantUserPrivileges: All priviledges were successfully granted to user 'Svc'",
                "TAVRIX:AddUserToGroups: started for user 'Svc'", "TAVRIX:AddUserToGroups: List of groups: ",
                "TAVRIX:AddUserToGroups: User 'Svc' was successfully added to all groups"}));
  EXPECT_EQ(machine_.Count("LsaOpenPolicy") + machine_.Count("NetLocalGroupAddMembers"), 0);
}

TEST_F(LocalUsers, AFailedGrantNamesTheRightAndTheCode) {
  machine_.AddUser(L"Svc");
  const Common::Error error =
      native_testing::Thrown([&] { GrantUserPrivileges(install(), L"Svc", {L"SeNoSuchRight"}); });
  EXPECT_EQ(Code(error), 0u);                        // the fake grants any name
  machine_.Fail("LsaAddAccountRights", 0xC0000060);  // STATUS_NO_SUCH_PRIVILEGE
  const Common::Error failed = native_testing::Thrown([&] {
    GrantUserPrivileges(install(), L"Svc", {L"SeBatchLogonRight", L"SeNoSuch"});
  });
  EXPECT_EQ(Chain(failed), (std::vector<std::uint32_t>{kGrantPrivilegeErrorCode, 0x80070521u}));
  EXPECT_EQ(Common::Error::ToString(failed), L"Failed to add user 'Svc' to group 'SeBatchLogonRight'.");
  EXPECT_TRUE(Has(Lines(),
                  "TAVRIX:GrantUserPrivileges: Failed to grant priviledge 'SeBatchLogonRight' to user "
                  "'Svc' with error code '1313'"));
}

}  // namespace
