// Local groups, users, account rights and profiles on the scripted machine (Wine's Netapi32 and security
// authority only pretend), and the real Netapi32 binding every entry point.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "winex/security.h"
#include "winex/user_iterator.h"
#include "winex_test_support.h"

namespace {

using winex_test::FakeMachine;

std::uint32_t Code(const Common::Error& error) {
  return error ? Common::Error::GetCode(error) : 0;
}

std::wstring Text(PSID sid) {
  wchar_t buffer[Windows::kSidTextCapacity] = {};
  return Windows::SidToString(buffer, sid) ? buffer : L"<none>";
}

TEST(NetApi, StatusesBecomeTheLayersErrors) {
  struct Case {
    DWORD status;
    std::uint32_t code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {NERR_Success, 0, nullptr},
      {ERROR_ALIAS_EXISTS, 0x140BC4, L"The specified group already exists."},
      {NERR_GroupExists, 0x140BC4, L"The specified group already exists."},
      {ERROR_MEMBER_IN_ALIAS, 0x140BC5, L"One or more of the members specified were already members of the group."},
      {NERR_UserNotFound, 0x140BBE, L"Failed to find the user name."},
      {NERR_DCNotFound, 0x140BC7, L"Failed to find domain controller for this domain."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const Common::Error error = Windows::MakeNetApiError(COMMON_ERROR_SITE, c.status);
    EXPECT_EQ(Code(error), c.code);
    if (c.text != nullptr) {
      EXPECT_EQ(Common::Error::ToString(error), c.text);
    }
  }
  // Any other status: 0x140BB8 with the status as its cause.
  const Common::Error other = Windows::MakeNetApiError(COMMON_ERROR_SITE, ERROR_BAD_NETPATH);
  EXPECT_EQ(Code(other), Windows::kNetApiUnknownStatus);
  const Common::Error inner = Common::Error::GetInner(other);
  ASSERT_TRUE(inner);
  EXPECT_EQ(Common::Error::GetCode(inner), Common::kSystemErrorCode);
}

TEST(NetApi, GroupsAreListedPageByPageAndCreatedOnce) {
  FakeMachine machine;
  machine.page_size = 2;
  for (const wchar_t* name : {L"Operators", L"Readers", L"Writers"}) machine.AddGroup(name);
  std::vector<std::wstring> groups{L"kept"};
  EXPECT_FALSE(Windows::LocalGetGroups(nullptr, groups));
  EXPECT_EQ(groups, (std::vector<std::wstring>{L"kept", L"Administrators", L"Users", L"Guests", L"Operators",
                                               L"Readers", L"Writers"}));
  EXPECT_EQ(machine.Count("NetLocalGroupEnum"), 3);
  EXPECT_EQ(machine.open_buffers, 0);

  EXPECT_FALSE(Windows::LocalGroupAdd(nullptr, L"Backup Team", L"the backup operators"));
  ASSERT_NE(machine.Find(L"backup team"), nullptr);
  EXPECT_EQ(machine.Find(L"Backup Team")->comment, L"the backup operators");
  const Common::Error exists = Windows::LocalGroupAdd(nullptr, L"BACKUP TEAM", L"");
  EXPECT_EQ(Code(exists), Windows::kNetApiGroupExists);
  EXPECT_EQ(Common::Error::ToString(exists), L"The specified group already exists.");

  EXPECT_FALSE(Windows::LocalGroupDel(nullptr, L"Backup Team"));
  EXPECT_EQ(Code(Windows::LocalGroupDel(nullptr, L"Backup Team")), 0x140BBFu);

  // A failing page keeps what earlier pages gave.
  groups.clear();
  machine.Fail("NetLocalGroupEnum", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(Code(Windows::LocalGetGroups(nullptr, groups)), 0x140BBBu);
  EXPECT_EQ(groups, (std::vector<std::wstring>{L"Administrators", L"Users"}));
  EXPECT_EQ(machine.open_buffers, 0);
}

TEST(NetApi, MembersWithTheirKinds) {
  FakeMachine machine;
  machine.AddGroup(L"Backup Team");
  const std::wstring svc = machine.AddUser(L"svc").sid;
  EXPECT_FALSE(Windows::LocalGroupAddMembers(nullptr, L"Backup Team", {L"HOST\\svc", L"Administrator"}));
  EXPECT_EQ(machine.Members(L"Backup Team").size(), 2u);
  EXPECT_EQ(Code(Windows::LocalGroupAddMembers(nullptr, L"Backup Team", {L"HOST\\svc"})),
            Windows::kNetApiMemberInGroup);
  EXPECT_EQ(Code(Windows::LocalGroupAddMembers(nullptr, L"Backup Team", {L"HOST\\nobody"})), 0x140BC0u);
  EXPECT_EQ(Code(Windows::LocalGroupAddMembers(nullptr, L"No Team", {L"HOST\\svc"})), 0x140BBFu);

  // A member whose account is gone, a well-known group, one entry a page.
  machine.AddUser(L"former");
  EXPECT_FALSE(Windows::LocalGroupAddMembers(nullptr, L"Backup Team", {L"former"}));
  const std::wstring former = machine.Find(L"former")->sid;
  machine.RemoveAccount(L"former");
  machine.AddMember(L"Backup Team", L"S-1-1-0");
  machine.page_size = 1;
  std::vector<Windows::LocalGroupMember> members;
  EXPECT_FALSE(Windows::LocalGroupGetMembers(nullptr, L"Backup Team", members));
  EXPECT_EQ(machine.Count("NetLocalGroupGetMembers"), 4);
  EXPECT_EQ(machine.open_buffers, 0);
  ASSERT_EQ(members.size(), 4u);
  struct Expected {
    std::wstring sid, name;
    Windows::LocalGroupMember::Kind kind;
  };
  const Expected expected[] = {
      {svc, L"HOST\\svc", Windows::LocalGroupMember::kUser},
      {L"S-1-5-21-1000-2000-3000-500", L"HOST\\Administrator", Windows::LocalGroupMember::kUser},
      {former, former, Windows::LocalGroupMember::kDeletedAccount},
      {L"S-1-1-0", L"\\Everyone", Windows::LocalGroupMember::kWellKnownGroup},
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(Text(members[i].sid.get()), expected[i].sid);
    EXPECT_EQ(members[i].name, expected[i].name);
    EXPECT_EQ(members[i].kind, expected[i].kind);
  }

  // A failure on a later page leaves the list empty.
  machine.Fail("NetLocalGroupGetMembers", RPC_S_SERVER_UNAVAILABLE, 2);
  EXPECT_EQ(Code(Windows::LocalGroupGetMembers(nullptr, L"Backup Team", members)), 0x140BC8u);
  EXPECT_TRUE(members.empty());

  EXPECT_EQ(Windows::MemberKind(SidTypeGroup), Windows::LocalGroupMember::kGroup);
  EXPECT_EQ(Windows::MemberKind(SidTypeUnknown), Windows::LocalGroupMember::kUnknown);
  EXPECT_EQ(Windows::MemberKind(SidTypeComputer), Windows::LocalGroupMember::kUnknown);
}

TEST(NetApi, UsersGetTheScriptFlagAndTheirPasswords) {
  FakeMachine machine;
  EXPECT_FALSE(Windows::LocalUserAdd(L"svc", L"first", 0));
  const FakeMachine::Account* svc = machine.Find(L"svc");
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->flags, static_cast<DWORD>(UF_SCRIPT));
  EXPECT_EQ(svc->privilege, static_cast<DWORD>(USER_PRIV_USER));
  EXPECT_EQ(svc->password, L"first");
  EXPECT_FALSE(Windows::LocalUserAdd(L"agent", L"x", UF_DONT_EXPIRE_PASSWD));
  EXPECT_EQ(machine.Find(L"agent")->flags, static_cast<DWORD>(UF_SCRIPT | UF_DONT_EXPIRE_PASSWD));
  EXPECT_EQ(Code(Windows::LocalUserAdd(L"SVC", L"x", 0)), 0x140BC9u);

  EXPECT_FALSE(Windows::LocalUserSetPassword(L"svc", L"second"));
  EXPECT_EQ(machine.Find(L"svc")->password, L"second");
  EXPECT_EQ(Code(Windows::LocalUserSetPassword(L"nobody", L"x")), 0x140BBEu);

  machine.AddMember(L"Users", svc->sid);
  std::vector<std::wstring> groups{L"kept"};
  EXPECT_FALSE(Windows::LocalUserGroupList(nullptr, L"svc", groups));
  EXPECT_EQ(groups, (std::vector<std::wstring>{L"kept", L"Users"}));
  EXPECT_EQ(Code(Windows::LocalUserGroupList(nullptr, L"nobody", groups)), 0x140BBEu);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(machine.open_buffers, 0);

  // A buffer the library did not hand out: the free fails, with its status.
  int foreign = 0;
  const Common::Error error = Windows::FreeNetApibuffer(&foreign);
  EXPECT_EQ(Code(error), Windows::kNetApiFreeFailed);
  EXPECT_EQ(winex_test::WindowsCause(error), 0x80070057u);
}

// Netapi32 without NetLocalGroupAdd.
FARPROC WINAPI WithoutGroupAdd(HMODULE module, LPCSTR name) {
  if (std::string(name) == "NetLocalGroupAdd") {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return GetProcAddress(module, name);
}

TEST(NetApi, EntryPointsOfTheRealLibrary) {
  const Windows::NetApiCalls before = Windows::detail::g_net_api_calls;
  Windows::detail::g_net_api_calls = {};
  Windows::detail::g_net_api_calls.GetProcAddress = &WithoutGroupAdd;
  const Common::Error missing = Windows::LocalGroupAdd(nullptr, L"dirlink-group", L"");
  EXPECT_EQ(Code(missing), Windows::kNetApiEntryMissing);
  EXPECT_EQ(winex_test::WindowsCause(missing), 0x8007007Fu);
  Windows::detail::g_net_api_calls = before;

  // The wrappers find their functions in Wine's Netapi32 (which answers without changing the machine).
  std::vector<Windows::LocalGroupMember> members;
  std::vector<std::wstring> names;
  const Common::Error results[] = {
      Windows::LocalGetGroups(nullptr, names),
      Windows::LocalGroupAdd(nullptr, L"dirlink-group", L""),
      Windows::LocalGroupAddMembers(nullptr, L"dirlink-group", {L"Administrator"}),
      Windows::LocalGroupGetMembers(nullptr, L"dirlink-group", members),
      Windows::LocalGroupDel(nullptr, L"dirlink-group"),
      Windows::LocalUserAdd(L"dirlink-user", L"Pa55word!", 0),
  };
  for (const Common::Error& result : results) {
    EXPECT_NE(Code(result), Windows::kNetApiLibraryMissing);
    EXPECT_NE(Code(result), Windows::kNetApiEntryMissing);
  }
  // Wine's NetUserSetInfo is a stub that ends the process: only its entry point is looked up.
  for (const char* name : {"NetUserSetInfo", "NetUserGetInfo", "NetUserDel", "NetApiBufferFree"}) {
    Common::Error error;
    EXPECT_NE(Windows::LookupNetApiEntry(name, COMMON_ERROR_SITE, error), nullptr) << name;
    EXPECT_FALSE(error);
  }
}

TEST(Accounts, RightsAreGrantedOnlyToAccountsWithASid) {
  FakeMachine machine;
  const std::wstring svc = machine.AddUser(L"svc").sid;
  EXPECT_EQ(Windows::AddAccountRight(L"SeServiceLogonRight", L".\\svc"), 0u);
  EXPECT_EQ(machine.rights[svc], std::set<std::wstring>{L"SeServiceLogonRight"});
  EXPECT_EQ(machine.policy_system, L"");

  // An unknown account: the lookup's error, the authority not asked for a grant, its policy closed.
  EXPECT_EQ(Windows::AddAccountRight(L"SeServiceLogonRight", L"nobody", L"HOST"),
            static_cast<DWORD>(ERROR_NONE_MAPPED));
  EXPECT_EQ(machine.policy_system, L"HOST");
  EXPECT_EQ(machine.Count("LsaAddAccountRights"), 1);
  EXPECT_EQ(machine.Count("LsaOpenPolicy"), machine.Count("LsaClose"));

  // A refused policy is the converted status, and nothing is looked up.
  const int lookups = machine.Count("LookupAccountNameW");
  machine.Fail("LsaOpenPolicy", 0xC0000022);  // access denied
  EXPECT_EQ(Windows::AddAccountRight(L"SeBatchLogonRight", L"svc"), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  machine.Clear("LsaOpenPolicy");
  EXPECT_EQ(machine.Count("LsaAddAccountRights"), 1);
  EXPECT_EQ(machine.Count("LookupAccountNameW"), lookups);
  machine.Fail("LsaAddAccountRights", 0xC0000034);  // the object name is not found
  EXPECT_EQ(Windows::AddAccountRight(L"SeBatchLogonRight", L"svc"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Accounts, LookupsByNameAndSid) {
  FakeMachine machine;
  const std::wstring svc = machine.AddUser(L"svc").sid;
  PSID sid = Windows::GetAccountSid(L"HOST", L"svc");
  ASSERT_NE(sid, nullptr);
  EXPECT_EQ(Text(sid), svc);
  EXPECT_EQ(Windows::GetAccountNameBySid(sid), L"HOST\\svc");
  Windows::DeleteSid(sid);
  EXPECT_EQ(Windows::LookupAccountNameBySid(L"S-1-1-0"), L"\\Everyone");

  // The 8-bit lookup of the same table.
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD sid_size = sizeof buffer;
  char domain[32];
  DWORD domain_size = sizeof domain;
  SID_NAME_USE use;
  ASSERT_TRUE(Windows::detail::g_account_calls.LookupAccountNameA(nullptr, "administrators", buffer,
                                                                  &sid_size, domain, &domain_size, &use));
  EXPECT_EQ(Text(buffer), L"S-1-5-32-544");
  EXPECT_STREQ(domain, "BUILTIN");
  EXPECT_EQ(use, SidTypeAlias);

  // A profile goes once; the second attempt finds none.
  machine.profiles.insert(svc);
  EXPECT_TRUE(Windows::detail::g_profile_calls.DeleteProfileW(svc.c_str(), nullptr, nullptr));
  SetLastError(0);
  EXPECT_FALSE(Windows::detail::g_profile_calls.DeleteProfileW(svc.c_str(), nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Machine, DomainControllerAndComputerNames) {
  {
    FakeMachine machine(FakeMachine::Kind::kReadOnlyDomainController);
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    ASSERT_EQ(
        Windows::detail::g_machine_calls.DsGetDcNameW(nullptr, L"corp.example", nullptr, nullptr, 0, &info),
        0u);
    EXPECT_STREQ(info->DomainControllerName, L"\\\\host.corp.example");
    EXPECT_FALSE(Windows::FreeNetApibuffer(info));
    wchar_t name[64];
    DWORD size = 2;
    EXPECT_FALSE(
        Windows::detail::g_machine_calls.GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 18u);
    ASSERT_TRUE(
        Windows::detail::g_machine_calls.GetComputerNameExW(ComputerNameDnsFullyQualified, name, &size));
    EXPECT_STREQ(name, L"host.corp.example");
    EXPECT_EQ(machine.open_buffers, 0);
  }
  FakeMachine workstation;
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  EXPECT_EQ(
      Windows::detail::g_machine_calls.DsGetDcNameW(nullptr, L"corp.example", nullptr, nullptr, 0, &info),
      static_cast<DWORD>(ERROR_NO_SUCH_DOMAIN));
}

}  // namespace
