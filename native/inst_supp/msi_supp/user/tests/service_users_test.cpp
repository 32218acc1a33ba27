// Service accounts on the scripted machine PC01: the logon rights appended, an existing account taken into
// service use, passwords from scripted and real random bytes, the password set, and the XP logon-screen rule.
#include "inst_supp/msi_supp/user/service_users.h"

#include <lm.h>

#include <deque>

#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "inst_supp/msi_supp/user/account_names.h"
#include "inst_supp/msi_supp/user/tests/user_test_support.h"

namespace {

using namespace user_test;

class ServiceUsers : public AccountTest {
 protected:
  // The "List of priviledges" line of the last grant.
  std::string GrantList() {
    std::string list;
    for (const std::string& line : Lines())
      if (line.rfind("TAVRIX:GrantUserPrivileges: List of priviledges to grant: ", 0) == 0)
        list = line.substr(58);
    return list;
  }
};

TEST_F(ServiceUsers, TheLogonRightsAreAppendedUnlessTheListHoldsThemExactly) {
  struct Case {
    std::vector<std::wstring> privileges;
    const char* granted;
  };
  const Case cases[] = {
      {{}, "'SeServiceLogonRight' 'SeDenyInteractiveLogonRight' "},
      {{L"SeServiceLogonRight"}, "'SeServiceLogonRight' 'SeDenyInteractiveLogonRight' "},
      {{L"seservicelogonright"},
       "'seservicelogonright' 'SeServiceLogonRight' 'SeDenyInteractiveLogonRight' "},
      {{L"SeDenyInteractiveLogonRight", L"SeBatchLogonRight"},
       "'SeDenyInteractiveLogonRight' 'SeBatchLogonRight' 'SeServiceLogonRight' "},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granted);
    const std::wstring base = L"svc" + std::to_wstring(index++);
    std::wstring name;
    ASSERT_FALSE(CreateServiceUser(install(), base, L"pw", {}, c.privileges, name));
    EXPECT_EQ(name, L"PC01\\" + base);
    EXPECT_EQ(machine_.Find(base)->flags, 0x10001u);
    EXPECT_EQ(GrantList(), c.granted);
  }
  // The order of the grants for an empty list.
  std::wstring name;
  ASSERT_FALSE(CreateServiceUser(install(), L"ordered", L"pw", {}, {}, name));
  std::vector<std::string> granted;
  const std::vector<std::string> lines = Lines();
  for (const std::string& line : lines)
    if (line.find("was successfully granted to user") != std::string::npos) granted.push_back(line);
  EXPECT_EQ(granted,
            (std::vector<std::string>{
                "TAVRIX:GrantUserPrivileges: Priviledge 'SeServiceLogonRight' was successfully granted to "
                "user 'ordered'",
                "TAVRIX:GrantUserPrivileges: Priviledge 'SeDenyInteractiveLogonRight' was successfully "
                "granted to user 'ordered'"}));
  EXPECT_EQ(lines.front(), "TAVRIX:CreateServiceUser: started");
  EXPECT_EQ(lines.back(), "TAVRIX:CreateServiceUser: completed successfully");
  // A failed creation: 0xF50006 over CreateNewUser's error.
  machine_.Fail("NetUserAdd", ERROR_ACCESS_DENIED);
  const Common::Error error = CreateServiceUser(install(), L"refused", L"pw", {}, {}, name);
  EXPECT_EQ(Chain(error)[0], kCreateServiceUserErrorCode);
  EXPECT_EQ(Chain(error)[1], kCreateNewUserErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to create a service user.");
  EXPECT_TRUE(Has(Lines(), "TAVRIX:CreateServiceUser: CreateNewUser failed"));
}

TEST_F(ServiceUsers, AnExistingAccountJoinsOnlyTheGroupsItIsNotIn) {
  const FakeMachine::Account svc = machine_.AddUser(L"Svc");
  machine_.AddGroup(L"Operators");
  machine_.AddMember(L"Users", svc.sid);
  machine_.AddMember(L"Operators", svc.sid);
  AddExistingUserToServiceUsers(install(), L"PC01\\Svc", {L"Users", L"Operators"}, {L"SeBatchLogonRight"});
  EXPECT_EQ(machine_.rights[svc.sid], (std::set<std::wstring>{L"SeBatchLogonRight", L"SeServiceLogonRight"}));
  EXPECT_EQ(machine_.Count("NetLocalGroupAddMembers"), 0);
  std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.front(), "TAVRIX:AddExistingUserToServiceUsers: started");
  EXPECT_TRUE(Has(lines, "TAVRIX:AddExistingUserToServiceUsers: ConvertComputerNameToDot username='.\\svc'"));
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:AddExistingUserToServiceUsers: iterating users for group 'Operators': "
                  "groupMember->DomainName='PC01\\Svc'"));
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:AddExistingUserToServiceUsers: iterating users for group 'Operators': converted "
                  "groupMember->DomainName='.\\svc'"));
  EXPECT_TRUE(Has(lines,
                  "TAVRIX:AddExistingUserToServiceUsers: iterating users for group 'Users': user is "
                  "already added."));
  EXPECT_TRUE(Has(lines, "TAVRIX:AddUserToGroups: List of groups: "));
  EXPECT_EQ(lines.back(), "TAVRIX:AddExistingUserToServiceUsers: completed successfully");

  // A group it is not in yet is joined; one that does not exist ends it with 0xF50009 over 0xF50008.
  machine_.AddGroup(L"Backup");
  AddExistingUserToServiceUsers(install(), L"Svc", {L"Backup"}, {});
  EXPECT_EQ(machine_.Members(L"Backup"), (std::vector<std::wstring>{svc.sid}));
  const Common::Error error = native_testing::Thrown([&] {
    AddExistingUserToServiceUsers(install(), L"Svc", {L"Users", L"Missing"}, {});
  });
  EXPECT_EQ(user_test::Head(error, 3),
            (std::vector<std::uint32_t>{kAddExistingUserErrorCode, kGroupMembersErrorCode, 0x140BBF}));
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to add existing user 'Svc' to service users.");
  EXPECT_EQ(Common::Error::ToString(Common::Error::GetInner(error)),
            L"Failed get the member of local group 'Missing'.");
  lines = Lines();
  EXPECT_TRUE(
      Has(lines, "TAVRIX:AddExistingUserToServiceUsers: LocalGroupGetMembers failed with error '1313727'"));
  EXPECT_EQ(lines.back(), "TAVRIX:AddExistingUserToServiceUsers: failed.");
}

// Bytes whose Base64 text begins with the 14 characters given ("A=" completes 11 bytes).
std::vector<unsigned char> Draw(const std::string& text) {
  const std::string narrow = text + "A=";
  const std::wstring full(narrow.begin(), narrow.end());
  std::vector<unsigned char> bytes(12);
  const unsigned char* end = CustomAction::Base64DecodeRange(
      bytes.data(), full.data(), full.data() + full.size(), CustomAction::kBase64DecodeTable);
  bytes.resize(end - bytes.data());
  return bytes;
}

// A byte source that hands out the scripted draws and counts what it was asked for.
struct ScriptedBytes {
  std::deque<std::vector<unsigned char>> draws;
  std::vector<std::size_t> asked;
  RandomBytes Source() {
    return [this](void* buffer, std::size_t count) {
      asked.push_back(count);
      if (draws.empty()) return false;
      std::vector<unsigned char> draw = draws.front();
      if (draws.size() > 1) draws.pop_front();
      draw.resize(count);
      std::copy(draw.begin(), draw.end(), static_cast<unsigned char*>(buffer));
      return true;
    };
  }
};

TEST_F(ServiceUsers, PasswordsFromScriptedBytes) {
  // Length 14 draws 11 bytes; without the rules the first draw stands.
  ScriptedBytes plain{{Draw("aaaaaaaaaaaaaa")}};
  std::wstring password = L"old";
  ASSERT_TRUE(GeneratePassword(install(), password, 14, false, L"svc", plain.Source()));
  EXPECT_EQ(password, L"aaaaaaaaaaaaaa");
  EXPECT_EQ(plain.asked, (std::vector<std::size_t>{11}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"TAVRIX:GeneratePassword: started",
                                               "TAVRIX:GeneratePassword: completed sucessfully"}));

  // A run shared with the account name in another case, then no digit: both redrawn.
  ScriptedBytes ruled{{Draw("Aa1+LORxyzXYZ7"), Draw("Aa+/bcdefghijk"), Draw("Aa1+xyzXYZ7/mn")}};
  ASSERT_TRUE(GeneratePassword(install(), password, 14, true, L"Quenlor Svc", ruled.Source()));
  EXPECT_EQ(password, L"Aa1+xyzXYZ7/mn");
  EXPECT_EQ(ruled.asked.size(), 3u);

  // Too short for the rules: no draw; a hundred bad draws: false, the password kept.
  ScriptedBytes zeros{{std::vector<unsigned char>(11, 0)}};
  EXPECT_FALSE(GeneratePassword(install(), password, 3, true, L"svc", zeros.Source()));
  EXPECT_TRUE(zeros.asked.empty());
  EXPECT_FALSE(GeneratePassword(install(), password, 14, true, L"svc", zeros.Source()));
  EXPECT_EQ(zeros.asked.size(), static_cast<std::size_t>(kPasswordDraws));
  EXPECT_EQ(password, L"Aa1+xyzXYZ7/mn");
  ScriptedBytes failing;
  EXPECT_FALSE(GeneratePassword(install(), password, 14, true, L"svc", failing.Source()));
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(Has(lines, "TAVRIX:GeneratePassword: a password of 3 characters cannot meet the rules"));
  EXPECT_TRUE(Has(lines, "TAVRIX:GeneratePassword: no password of 14 characters met the rules"));
  EXPECT_EQ(lines.back(), "TAVRIX:GeneratePassword: Randomize failed");
  for (const std::string& line : lines) {
    for (const char* secret : {"Aa1+", "AAAA", "xyzXYZ"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(ServiceUsers, RealPasswordsMeetTheRulesAndAreSet) {
  const FakeMachine::Account svc = machine_.AddUser(L"Quenlor Svc", L"old");
  std::wstring first, second;
  ASSERT_TRUE(GeneratePassword(install(), first, 14, true, L"Quenlor Svc"));
  ASSERT_TRUE(GeneratePassword(install(), second, 14, true, L"Quenlor Svc"));
  EXPECT_NE(first, second);
  for (const std::wstring& password : {first, second}) {
    ASSERT_EQ(password.size(), 14u);
    EXPECT_NE(password.find_first_of(L"0123456789"), std::wstring::npos);
    EXPECT_NE(password.find_first_of(L"+/"), std::wstring::npos);
    EXPECT_EQ(password.find(L'='), std::wstring::npos);
    EXPECT_FALSE(SharesSubstring(L"Quenlor Svc", password, 3));
  }
  ASSERT_FALSE(SetServiceUserPassword(install(), L"PC01\\Quenlor Svc", first));
  EXPECT_EQ(machine_.Find(L"Quenlor Svc")->password, first);
  const Common::Error error = SetServiceUserPassword(install(), L".\\nobody", second);
  EXPECT_EQ(user_test::Head(error, 2), (std::vector<std::uint32_t>{kSetPasswordErrorCode, 0x140BBE}));
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to set a password for user '.\\nobody'.");
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.back(), "TAVRIX:SetServiceUserPassword: LocalUserSetPassword failed with error '1313726'");
  for (const std::wstring& password : {first, second}) {
    for (const std::string& line : lines)
      EXPECT_EQ(line.find(user_test::Narrow(password)), std::string::npos);
  }
  (void)svc;
}

TEST(SharedRuns, AnyRunOfTheLengthInAnyCase) {
  struct Case {
    const wchar_t* name;
    const wchar_t* password;
    std::size_t n;
    bool shared;
  };
  const Case cases[] = {
      {L"Quenlor", L"xxLORxx", 3, true}, {L"Quenlor", L"xxLOxRx", 3, false}, {L"ab", L"abc", 3, false},
      {L"abc", L"ab", 3, false},         {L"abc", L"ABC", 3, true},          {L"svc", L"xsv", 2, true},
  };
  for (const Case& c : cases) EXPECT_EQ(SharesSubstring(c.name, c.password, c.n), c.shared) << c.n;
}

TEST(WindowsXp, VersionsAndEditions) {
  FakeMachine machine;
  struct Case {
    DWORD major, minor;
    BYTE type;
    bool xp;
  };
  const Case cases[] = {
      {5, 1, VER_NT_WORKSTATION, true},  {5, 1, VER_NT_SERVER, true},
      {5, 0, VER_NT_WORKSTATION, true},  {5, 0, VER_NT_SERVER, false},
      {5, 2, VER_NT_WORKSTATION, true},  {5, 2, VER_NT_DOMAIN_CONTROLLER, false},
      {6, 1, VER_NT_WORKSTATION, false}, {10, 0, VER_NT_WORKSTATION, false},
  };
  for (const Case& c : cases) {
    machine.major = c.major;
    machine.minor = c.minor;
    machine.product_type = c.type;
    EXPECT_EQ(IsWindowsXp(), c.xp) << c.major << "." << c.minor << " " << int(c.type);
  }
  machine.major = 5;
  machine.Fail("GetVersionExA", ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(IsWindowsXp());
}

TEST_F(ServiceUsers, TheSoleAdministratorIsFoundByTheGroupsNameAfterTheBackslash) {
  std::wstring member;
  EXPECT_TRUE(GetSoleAdministratorsMember(L"BUILTIN\\Administrators", member));
  EXPECT_EQ(member, L"Administrator");
  EXPECT_TRUE(GetSoleAdministratorsMember(L"PC01\\Administrators", member));
  EXPECT_FALSE(GetSoleAdministratorsMember(L"administrators", member));
  EXPECT_FALSE(GetSoleAdministratorsMember(L"Users", member));
  machine_.AddMember(L"Administrators", machine_.AddUser(L"Other").sid);
  EXPECT_FALSE(GetSoleAdministratorsMember(L"Administrators", member));
  // Windows 10: one line after the start, nothing read.
  machine_.calls.clear();
  EXPECT_FALSE(ShowAdminAtLogonXp(install(), L"Administrators"));
  EXPECT_EQ(Lines(),
            (std::vector<std::string>{"TAVRIX:ShowAdminAtLogonXp: started for group name 'Administrators'",
                                      "TAVRIX:ShowAdminAtLogonXp: finished because the system is not xp"}));
  EXPECT_EQ(machine_.Count("NetLocalGroupGetMembers"), 0);
}

}  // namespace
