// The folder grant: the list read from the folder, the inheritance sources and the write are fakes holding
// the exact lists of each case; account lookups and the installer log are real.
#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "dezudororo/managers/security/certs/install/impl/install_msi.h"
#include "testing/msi/account_support.h"
#include "testing/msi/security_support.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/security.h"

namespace {

using Ace = inst_supp_test::AceRecord;

std::vector<Ace> Entries(PACL acl) { return inst_supp_test::AclRecords(acl); }
std::wstring UserName() { return inst_supp_test::TestUserName(); }

// The merge may order entries differently from the case, so whole lists are compared sorted. Where
// order matters, as with a deny, a test looks at the raw list.
std::vector<Ace> Sorted(std::vector<Ace> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A self-relative descriptor holding a list of the entries, in their order.
std::vector<unsigned char> Descriptor(const std::vector<Ace>& entries) {
  // An entry with the largest possible SID takes 76 bytes (8 + 68), so this block holds 13 of them
  // after the list header.
  std::vector<unsigned char> acl_block(1024);
  auto* acl = reinterpret_cast<PACL>(acl_block.data());
  InitializeAcl(acl, static_cast<DWORD>(acl_block.size()), ACL_REVISION);
  // Both calls append, so a case that wants a deny ahead of a grant must name it first.
  for (const Ace& ace : entries) {
    PSID sid = Windows::StringToSid(ace.sid.c_str());
    if (ace.type == ACCESS_DENIED_ACE_TYPE) {
      AddAccessDeniedAceEx(acl, ACL_REVISION, ace.flags, ace.mask, sid);
    } else {
      AddAccessAllowedAceEx(acl, ACL_REVISION, ace.flags, ace.mask, sid);
    }
    FreeSid(sid);
  }
  SECURITY_DESCRIPTOR absolute;
  InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&absolute, TRUE, acl, FALSE);
  DWORD size = 0;
  // The first call, without a buffer, only yields the size; the second fills a block of exactly
  // that size. The self-relative form holds offsets instead of pointers, so the bytes stay valid
  // after the local list and descriptor are gone.
  MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::vector<unsigned char> block(size);
  MakeSelfRelativeSD(&absolute, block.data(), &size);
  return block;
}

// The folder as the fakes keep it, and what they saw.
struct FakeFolder {
  std::vector<unsigned char> descriptor;
  // Zero lets a step succeed; another value in one of these three is returned by the matching fake
  // instead of an answer.
  DWORD inheritance_result = 0;
  DWORD write_result = 0;
  DWORD explicit_result = 0;
  // Counts calls, size queries included, so one grant can add more than one. Only a comparison
  // with zero says something definite.
  int reads = 0;
  // Rises even when the write is told to fail; an empty written list, not this count, shows that
  // nothing was stored.
  int writes = 0;
  std::wstring written_name;
  SECURITY_INFORMATION written_flags = 0;
  std::vector<Ace> written;
};
// The fakes are plain functions without a context argument, so their state has to be global. The
// fixture's constructor resets it for each test.
FakeFolder g_folder;
// A writable array, because INHERITED_FROMW holds a non-const string pointer, and a global one, so
// the pointer outlives the fake's call.
wchar_t g_parent[] = L"C:\\parent";

BOOL WINAPI FakeGetFileSecurityW(LPCWSTR, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR out, DWORD size,
                                 LPDWORD needed) {
  ++g_folder.reads;
  EXPECT_EQ(information, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  *needed = static_cast<DWORD>(g_folder.descriptor.size());
  // Same protocol as the real call: the needed size is stored first, then a short buffer fails
  // with ERROR_INSUFFICIENT_BUFFER so that the caller can come back with a larger one.
  if (size < *needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(g_folder.descriptor.begin(), g_folder.descriptor.end(), static_cast<unsigned char*>(out));
  return TRUE;
}

// Entries marked inherited name the parent as their ancestor.
DWORD WINAPI FakeGetInheritanceSourceW(LPWSTR, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                       BOOL container, GUID**, DWORD, PACL acl, PFN_OBJECT_MGR_FUNCTS,
                                       PGENERIC_MAPPING mapping, PINHERITED_FROMW sources) {
  EXPECT_EQ(type, SE_FILE_OBJECT);
  EXPECT_EQ(information, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  EXPECT_TRUE(container);
  EXPECT_EQ(mapping->GenericAll, static_cast<ACCESS_MASK>(GENERIC_ALL));
  if (g_folder.inheritance_result != 0) return g_folder.inheritance_result;
  const std::vector<Ace> entries = Entries(acl);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // A gap of 1 means the direct parent. Other elements are left untouched, which relies on
    // IsAclInheritPrivileges passing a zeroed array.
    if (entries[i].flags & INHERITED_ACE) sources[i] = {1, g_parent};
  }
  return 0;
}

// The write arrives with an open handle and no path, so the name is recovered from the handle;
// that shows which folder was really opened.
DWORD WINAPI FakeSetSecurityInfo(HANDLE folder, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags, PSID owner,
                                 PSID group, PACL dacl, PACL sacl) {
  ++g_folder.writes;
  EXPECT_EQ(type, SE_FILE_OBJECT);
  EXPECT_EQ(owner, nullptr);
  EXPECT_EQ(group, nullptr);
  EXPECT_EQ(sacl, nullptr);
  // Returns before anything is recorded, so a refused write leaves the written list empty.
  if (g_folder.write_result != 0) return g_folder.write_result;
  g_folder.written_name = inst_supp_test::HandlePath(folder);
  g_folder.written_flags = flags;
  g_folder.written = Entries(dacl);
  return 0;
}

// The system's answer without the inherited entries, which the test machine's list reader also gives.
DWORD WINAPI FakeGetExplicitEntriesFromAclW(PACL acl, PULONG count, PEXPLICIT_ACCESS_W* entries) {
  if (g_folder.explicit_result != 0) return g_folder.explicit_result;
  const DWORD result = GetExplicitEntriesFromAclW(acl, count, entries);
  if (result != 0 || *count == 0) return result;
  // Compacts in place: for explicit, inherited, explicit, the third entry moves to index 1 and the
  // count becomes 2. The array pointer is unchanged, so the caller can still free it.
  ULONG kept = 0;
  for (ULONG i = 0; i < *count; ++i) {
    if (((*entries)[i].grfInheritance & INHERITED_ACE) == 0) (*entries)[kept++] = (*entries)[i];
  }
  *count = kept;
  return 0;
}

// Every test runs against a real, empty directory, while its access list comes from g_folder. The
// overrides are members, not locals of a helper, so they last through the whole test body.
class GrantTest : public ::testing::Test {
 protected:
  // The grant writes on the folder it opened, which must be there.
  GrantTest() {
    g_folder = FakeFolder{};
    user_sid_ = inst_supp_test::CurrentUserSid();
    // CreateDirectoryW makes one level at a time, so the parent goes first. A directory that is
    // already there is no problem, as the result is ignored.
    CreateDirectoryW(L"C:\\data", nullptr);
    CreateDirectoryW(L"C:\\data\\store", nullptr);
  }
  ~GrantTest() override {
    // The child goes first, since RemoveDirectoryW removes only an empty directory.
    RemoveDirectoryW(L"C:\\data\\store");
    RemoveDirectoryW(L"C:\\data");
  }
  std::wstring Package() const { return inst_supp_test::QueriesPackage(); }

  // Replaces only the descriptor. Counters, forced results and the last written list carry over
  // between calls within one test.
  UINT Grant(const std::vector<Ace>& folder, const std::wstring& account) {
    g_folder.descriptor = Descriptor(folder);
    return GrantFullAccessToUser(session_.handle(), L"C:\\data\\store", account);
  }
  // The entry the grant should add; flags 3 is OBJECT_INHERIT_ACE (1) with CONTAINER_INHERIT_ACE
  // (2), equal to kFolderFullInheritance.
  Ace Full(const std::wstring& sid) const { return {ACCESS_ALLOWED_ACE_TYPE, sid, FILE_ALL_ACCESS, 3}; }

  inst_supp_test::Session session_{inst_supp_test::QueriesPackage(), {}, false};
  std::wstring user_sid_;
  // Three slots get fakes: the handle write, the explicit-entry reader and the file read. The
  // others pass their current pointers through. The initializer is positional, so it must follow
  // the field order of Windows::AclCalls.
  native_testing::Override<Windows::AclCalls> acl_{
      Windows::detail::g_acl_calls,
      Windows::AclCalls{Windows::detail::g_acl_calls.GetSecurityInfo, &FakeSetSecurityInfo,
                        Windows::detail::g_acl_calls.GetNamedSecurityInfoW,
                        Windows::detail::g_acl_calls.SetNamedSecurityInfoW,
                        Windows::detail::g_acl_calls.RegSetKeySecurity, &FakeGetExplicitEntriesFromAclW,
                        &FakeGetFileSecurityW, Windows::detail::g_acl_calls.RegGetKeySecurity}};
  native_testing::Override<InheritanceCalls> inheritance_{detail::g_inheritance_calls,
                                                          InheritanceCalls{&FakeGetInheritanceSourceW}};
};

const Ace kSystem{ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-18", FILE_ALL_ACCESS, 3};
const Ace kUsersRead{ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-32-545", 0x1200A9, 3};
// The INHERITED_ACE mark makes the fake source call name a parent, which selects the unprotected
// write.
const Ace kAdminsInherited{ACCESS_ALLOWED_ACE_TYPE, L"S-1-5-32-544", FILE_ALL_ACCESS, 3 | INHERITED_ACE};

TEST_F(GrantTest, ExplicitEntriesAreKeptAndTheListWrittenProtected) {
  ASSERT_EQ(Grant({kSystem, kUsersRead}, L".\\" + UserName()), 0u);
  EXPECT_EQ(g_folder.written_name, L"C:\\data\\store");
  // DACL_SECURITY_INFORMATION (4) plus PROTECTED_DACL_SECURITY_INFORMATION (0x80000000): neither
  // entry is marked inherited, so no ancestor is named.
  EXPECT_EQ(g_folder.written_flags, static_cast<SECURITY_INFORMATION>(0x80000004));
  EXPECT_EQ(Sorted(g_folder.written), Sorted({kSystem, kUsersRead, Full(user_sid_)}));
  EXPECT_EQ(session_.TakeLines(),
            (std::vector<std::string>{"TAVRIX:GrantFullAccessToUser: adjust file security for path "
                                      "'C:\\data\\store' and user '.\\" + Common::WideToUtf8(UserName()) + "'."}));
}

TEST_F(GrantTest, AnInheritingFolderIsWrittenUnprotectedWithoutItsInheritedEntries) {
  ASSERT_EQ(Grant({kUsersRead, kAdminsInherited}, L".\\" + UserName()), 0u);
  EXPECT_EQ(g_folder.written_flags, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  // The inherited entry must be absent. Written back as an explicit one, it would stay on the
  // folder even after the parent dropped it.
  EXPECT_EQ(Sorted(g_folder.written), Sorted({kUsersRead, Full(user_sid_)}));
}

TEST_F(GrantTest, AnExplicitDenyOfTheAccountStaysAheadOfItsGrant) {
  const Ace deny{ACCESS_DENIED_ACE_TYPE, user_sid_, FILE_WRITE_DATA, 3};
  ASSERT_EQ(Grant({deny, kSystem}, L".\\" + UserName()), 0u);
  // Has to be an ASSERT: front() below is undefined on an empty list.
  ASSERT_EQ(Sorted(g_folder.written), Sorted({deny, kSystem, Full(user_sid_)}));
  // Windows checks entries in order, so a grant placed ahead of the deny would win over it.
  EXPECT_EQ(g_folder.written.front(), deny);
}

TEST_F(GrantTest, BuiltInAccountsNeedNoLookup) {
  // The lookups would fail: only the built-in words can give these SIDs.
  using LookupName = decltype(Windows::detail::g_account_calls.LookupAccountNameW);
  // The cast to a plain function pointer works only because the lambda captures nothing.
  native_testing::Override<LookupName> lookup(
      Windows::detail::g_account_calls.LookupAccountNameW,
      static_cast<LookupName>([](LPCWSTR, LPCWSTR, PSID, LPDWORD, LPWSTR, LPDWORD, PSID_NAME_USE) -> BOOL {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
      }));
  // The second name is in mixed case, while the header spells it in lower case, so the match has
  // to ignore case.
  for (const auto& [account, sid] : std::vector<std::pair<std::wstring, std::wstring>>{
           {L"localsystem", L"S-1-5-18"}, {L"NT AUTHORITY\\NetworkService", L"S-1-5-20"}}) {
    ASSERT_EQ(Grant({kUsersRead}, account), 0u) << Common::WideToUtf8(account);
    EXPECT_EQ(Sorted(g_folder.written), Sorted({kUsersRead, Full(sid)})) << Common::WideToUtf8(account);
  }
}

TEST_F(GrantTest, AnEmptyAccountReadsNothing) {
  EXPECT_EQ(Grant({kSystem}, L""), 0x8000FFFFu);
  EXPECT_EQ(g_folder.reads, 0);
  EXPECT_EQ(g_folder.writes, 0);
  const std::vector<std::string> lines = session_.TakeLines();
  // Two lines, because the "adjust file security" line is logged before the account is checked.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "TAVRIX:GrantFullAccessToUser: User name is empty.");
}

TEST_F(GrantTest, FailuresEndInTheChainLineAndNothingIsWritten) {
  struct Case {
    const char* name;
    std::wstring account;
    // Windows errors to force, one per fake; the unknown account needs none, as the lookup itself
    // fails.
    DWORD inheritance, write, merge;
    std::vector<std::string> in_chain;
  };
  // Windows errors show up as HRESULTs: ERROR_ACCESS_DENIED (5) becomes 0x80070005,
  // ERROR_NOT_ENOUGH_MEMORY (8) becomes 0x80070008. The merge case expects no module code, since
  // ThrowWindowsError starts from an empty Common::Error.
  const std::vector<Case> cases = {
      {"unknown account", L".\\no-such-user-156", 0, 0, 0,
       {"0xf5000c", "Failed to get the security identifier (SID) of user"}},
      {"inheritance", L".\\" + UserName(), ERROR_ACCESS_DENIED, 0, 0,
       {"0xcd0014", "Failed to get inheritance source of the folder 'C:\\data\\store'.", "0x80070005"}},
      {"write", L".\\" + UserName(), 0, ERROR_ACCESS_DENIED, 0,
       {"0xcd0015", "Failed to set named security info of the folder 'C:\\data\\store'.", "0x80070005"}},
      {"merge", L".\\" + UserName(), 0, 0, ERROR_NOT_ENOUGH_MEMORY, {"0x80070008"}},
  };
  for (const Case& c : cases) {
    // All three are set in every round, so a failure forced by one case does not reach the next.
    g_folder.inheritance_result = c.inheritance;
    g_folder.write_result = c.write;
    g_folder.explicit_result = c.merge;
    // Drops lines of the previous round, so that the count of two below belongs to this case
    // alone.
    session_.TakeLines();
    EXPECT_EQ(Grant({kSystem}, c.account), static_cast<UINT>(ERROR_INSTALL_FAILURE)) << c.name;
    EXPECT_TRUE(g_folder.written.empty()) << c.name;
    const std::vector<std::string> lines = session_.TakeLines();
    ASSERT_EQ(lines.size(), 2u) << c.name;
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[1].rfind("TAVRIX:GrantFullAccessToUser: failed with error:\n", 0), 0u) << lines[1];
    for (const std::string& part : c.in_chain) {
      EXPECT_NE(lines[1].find(part), std::string::npos) << c.name << ": " << part << " in " << lines[1];
    }
  }
}

TEST_F(GrantTest, GrantingTwiceWritesTheSameList) {
  ASSERT_EQ(Grant({kSystem, kUsersRead}, L".\\" + UserName()), 0u);
  const std::vector<Ace> once = g_folder.written;
  ASSERT_EQ(Grant(once, L".\\" + UserName()), 0u);
  // The test machine's list builder repeats an entry that the system would fold into one.
  std::vector<Ace> twice = Sorted(g_folder.written);
  // std::unique removes only neighbouring repeats, so it depends on the sort above.
  twice.erase(std::unique(twice.begin(), twice.end()), twice.end());
  EXPECT_EQ(twice, Sorted(once));
}

}  // namespace
