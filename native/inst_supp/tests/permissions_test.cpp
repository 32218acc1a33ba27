// Security descriptors, registry and folder permissions through a fake of the access-list calls (the test
// machine keeps no folder access lists, and its calls cannot be made to fail): the calls and lists they
// receive, scripted failures and every installer-log line. Account lookups, descriptor building, Base64 and
// the data protection API are real.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_action/base64_decode.h"
#include "inst_supp/msi_supp/custom_action/password_utils.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/utils.h"
#include "testing/layer_scope.h"
#include "testing/msi/security_support.h"
#include "testing/msi/session.h"
#include "testing/override.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const std::wstring kProbeKey = L"dirlink-permissions-probe";
const std::wstring kProbePath =
    L"SOFTWARE\\Quenlor\\" + kProbeKey;  // also the module's "builder_registry_key"

using inst_supp_test::CurrentUserSid;
using inst_supp_test::SidText;

std::wstring Package() {
  return inst_supp_test::QueriesPackage();
}

struct Ace {
  std::wstring sid;
  DWORD mask;
  BYTE flags;
  bool operator<(const Ace& other) const {
    return std::tie(sid, mask, flags) < std::tie(other.sid, other.mask, other.flags);
  }
  bool operator==(const Ace&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Ace& ace) {
  return out << Common::WideToUtf8(ace.sid) << " mask 0x" << std::hex << ace.mask << " flags " << int(ace.flags)
             << std::dec;
}

// The access-allowed entries of an access list, sorted (the order SetEntriesInAcl gives is its own).
std::vector<Ace> Entries(PACL acl) {
  std::vector<Ace> entries;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    entries.push_back({SidText(&allowed->SidStart), allowed->Mask, allowed->Header.AceFlags});
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<Ace> Sorted(std::vector<Ace> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

const Ace kSystemFull{L"S-1-5-18", KEY_ALL_ACCESS, 0};

// What the fake hands out and records.
struct FakeAcl {
  DWORD get_result = 0;
  DWORD set_result = 0;
  DWORD entries_result = 0;  // of reading the explicit entries of an access list
  std::vector<std::string> calls;
  std::wstring name;
  SE_OBJECT_TYPE type = SE_UNKNOWN_OBJECT_TYPE;
  SECURITY_INFORMATION information = 0;
  std::vector<Ace> written;
  std::wstring owner;  // the SID text of the owner set, if any
};
FakeAcl g_fake;

// A self-relative descriptor in a LocalAlloc block granting Local System full access; dacl points into it.
PSECURITY_DESCRIPTOR SystemDescriptor(PACL* dacl) {
  Windows::SecurityAttributes base(L"S-1-5-18", static_cast<DWORD>(KEY_ALL_ACCESS), DWORD{0},
                                   static_cast<const wchar_t*>(nullptr));
  DWORD size = 0;
  MakeSelfRelativeSD(base.head.lpSecurityDescriptor, nullptr, &size);
  PSECURITY_DESCRIPTOR descriptor = LocalAlloc(LPTR, size);
  MakeSelfRelativeSD(base.head.lpSecurityDescriptor, descriptor, &size);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorDacl(descriptor, &present, dacl, &defaulted);
  return descriptor;
}

DWORD Read(const char* call, PACL* dacl, PSECURITY_DESCRIPTOR* descriptor) {
  g_fake.calls.push_back(call);
  if (g_fake.get_result != 0) return g_fake.get_result;
  *descriptor = SystemDescriptor(dacl);
  return 0;
}

DWORD Write(const char* call, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PACL dacl) {
  g_fake.calls.push_back(call);
  g_fake.type = type;
  g_fake.information = information;
  g_fake.written = Entries(dacl);
  return g_fake.set_result;
}

DWORD WINAPI FakeGetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, PACL* dacl,
                                 PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  return Read("GetSecurityInfo", dacl, descriptor);
}
DWORD WINAPI FakeSetSecurityInfo(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION information, PSID owner,
                                 PSID, PACL dacl, PACL) {
  if (type == SE_FILE_OBJECT) g_fake.name = inst_supp_test::HandlePath(object);
  wchar_t* text = nullptr;
  if (owner != nullptr && ConvertSidToStringSidW(owner, &text)) {
    g_fake.owner = text;
    LocalFree(text);
  }
  return Write("SetSecurityInfo", type, information, dacl);
}
DWORD WINAPI FakeGetNamedSecurityInfoW(LPCWSTR name, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*,
                                       PACL* dacl, PACL*, PSECURITY_DESCRIPTOR* descriptor) {
  g_fake.name = name;
  return Read("GetNamedSecurityInfoW", dacl, descriptor);
}
DWORD WINAPI FakeSetNamedSecurityInfoW(LPWSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
                                       PSID, PSID, PACL dacl, PACL) {
  g_fake.name = name;
  return Write("SetNamedSecurityInfoW", type, information, dacl);
}
DWORD WINAPI FakeGetExplicitEntriesFromAclW(PACL acl, PULONG count, PEXPLICIT_ACCESS_W* entries) {
  if (g_fake.entries_result != 0) return g_fake.entries_result;
  return GetExplicitEntriesFromAclW(acl, count, entries);
}
LONG WINAPI FakeRegGetKeySecurity(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR out, LPDWORD size) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD result = Read("RegGetKeySecurity", &dacl, &descriptor)) return static_cast<LONG>(result);
  const DWORD needed = GetSecurityDescriptorLength(descriptor);
  LONG result = ERROR_SUCCESS;
  if (*size < needed) {
    result = ERROR_INSUFFICIENT_BUFFER;
  } else {
    memcpy(out, descriptor, needed);
  }
  *size = needed;
  LocalFree(descriptor);
  return result;
}
LONG WINAPI FakeRegSetKeySecurity(HKEY, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  g_fake.calls.push_back("RegSetKeySecurity");
  return ERROR_CALL_NOT_IMPLEMENTED;
}

// The computer's name cannot be read.
class NoComputerName : public Windows::LayerNT {
 public:
  BOOL GetComputerNameW(LPWSTR, LPDWORD) override {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
};

class PermissionsTest : public testing::Test {
 protected:
  void SetUp() override {
    Windows::detail::g_acl_calls = {&FakeGetSecurityInfo,       &FakeSetSecurityInfo,
                                    &FakeGetNamedSecurityInfoW, &FakeSetNamedSecurityInfoW,
                                    &FakeRegSetKeySecurity,     &FakeGetExplicitEntriesFromAclW,
                                    &GetFileSecurityW,          &FakeRegGetKeySecurity};
    g_fake = FakeAcl();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProbePath.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    computer_ = name;
    wchar_t user[UNLEN + 1] = {};
    size = UNLEN + 1;
    ASSERT_TRUE(GetUserNameW(user, &size));
    user_ = user;
    user_sid_ = CurrentUserSid();
    ASSERT_FALSE(user_sid_.empty());
  }
  void TearDown() override {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kProbePath.c_str(), KEY_WOW64_64KEY, 0);
  }

  std::unique_ptr<CustomAction::Service> Probe(const Session& session) {
    return CustomAction::MakeService({session.handle(), {}, L"", L"probe"});
  }

  native_testing::Override<Windows::AclCalls> saved_{Windows::detail::g_acl_calls};
  std::wstring computer_;
  std::wstring user_;
  std::wstring user_sid_;
};

TEST_F(PermissionsTest, FullUserNamesAndSids) {
  Session session(Package(), {}, false);
  EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L"."), computer_ + L"\\U");
  EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L""), computer_ + L"\\U");
  EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L"D"), L"D\\U");
  EXPECT_EQ(CustomAction::GetUserSid(session.handle(), user_, L"."), user_sid_);
  EXPECT_EQ(CustomAction::GetUserSid(session.handle(), L"dirlink-no-such-user", L"."), L"");
  EXPECT_EQ(session.TakeLines(), Lines{});

  EXPECT_EQ(CustomAction::CreateSecurityDescriptor(session.handle(), L"dirlink-no-such-user", L".", KEY_READ),
            nullptr);
  Lines lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("CreateSecurityDescriptor failed: sidStr is empty, winError: ", 0), 0u)
      << lines[0];

  std::unique_ptr<Windows::SecurityAttributes> granted =
      CustomAction::CreateSecurityDescriptor(session.handle(), user_, L"", KEY_READ);
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(Entries(granted->acl), (std::vector<Ace>{{user_sid_, KEY_READ, 3}}));

  {
    native_testing::LayerScope<NoComputerName> unnamed;
    EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L""), L"");
    EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L"D"), L"D\\U");
    EXPECT_EQ(CustomAction::CreateFullUserName(L"U", L"."), L".\\U");
    EXPECT_EQ(CustomAction::CreateSecurityDescriptor(session.handle(), L"U", L"", KEY_READ), nullptr);
    EXPECT_EQ(CustomAction::GetUserSid(session.handle(), L"U", L""), L"");
  }
  EXPECT_EQ(
      session.TakeLines(),
      (Lines{"CreateSecurityDescriptor failed: CreateFullUserName returned empty string, user: U, domain: , "
             "winError: 5",
             "GetUserSid failed: CreateFullUserName returned empty string, user: U, domain: , winError: 5"}));
}

TEST_F(PermissionsTest, UserAccessMergedIntoTheServiceKey) {
  Session session(Package(), {}, false);
  auto service = Probe(session);
  const std::string setting =
      "probe, msg: SetPermissionsOnRegistry setting permissions on registry key: " + Common::WideToUtf8(kProbePath);

  ASSERT_TRUE(service->SetWritePermissionsOnRegistry(user_, L".", kProbeKey, false));
  EXPECT_EQ(session.TakeLines(), Lines{setting});
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"RegGetKeySecurity", "SetSecurityInfo"}));
  EXPECT_EQ(g_fake.type, SE_REGISTRY_KEY);
  EXPECT_EQ(g_fake.information, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  EXPECT_EQ(g_fake.written, Sorted({kSystemFull, {user_sid_, KEY_ALL_ACCESS, 3}}));

  g_fake = FakeAcl();
  ASSERT_TRUE(service->SetReadPermissionsOnRegistry(user_, L".", kProbePath, true));
  EXPECT_EQ(g_fake.written, Sorted({kSystemFull, {user_sid_, KEY_READ, 3}}));
  EXPECT_EQ(session.TakeLines(), Lines{setting});

  // An empty key name: a line only for a relative one, and the registry is not touched.
  g_fake = FakeAcl();
  EXPECT_FALSE(service->SetWritePermissionsOnRegistry(user_, L".", L"", false));
  EXPECT_EQ(session.TakeLines(), Lines{"probe, msg: SetPermissionsOnRegistry failed: keyName is empty"});
  EXPECT_FALSE(service->SetWritePermissionsOnRegistry(user_, L".", L"", true));
  EXPECT_EQ(session.TakeLines(), Lines{});
  EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(PermissionsTest, EachFailingStepOfTheKeyPermissions) {
  Session session(Package(), {}, false);
  auto service = Probe(session);
  const std::string setting = "probe, msg: SetPermissionsOnRegistry setting permissions on registry key: ";
  struct Case {
    const char* name;
    FakeAcl fake;
    std::wstring key;
    std::wstring user;
    std::vector<std::string> ends;  // what the lines after the setting line start with
  };
  FakeAcl denied_read;
  denied_read.get_result = ERROR_ACCESS_DENIED;
  FakeAcl broken;
  broken.entries_result = ERROR_INVALID_ACL;
  FakeAcl denied_write;
  denied_write.set_result = ERROR_ACCESS_DENIED;
  const std::vector<Case> cases = {
      {"read refused",
       denied_read,
       kProbeKey,
       user_,
       {"probe, msg: SetPermissionsOnRegistry failed: GetSecurityInformation error: "}},
      {"missing key",
       FakeAcl(),
       L"dirlink-no-such-key",
       user_,
       {"probe, msg: SetPermissionsOnRegistry failed: GetSecurityInformation error: "}},
      {"unknown user",
       FakeAcl(),
       kProbeKey,
       L"dirlink-no-such-user",
       {"CreateSecurityDescriptor failed: sidStr is empty, winError: ",
        "probe, msg: AssignUserPermissionsOnSettingsFolder: Failed to create new security descriptor."}},
      {"merge refused",
       broken,
       kProbeKey,
       user_,
       {"probe, msg: SetPermissionsOnRegistry failed: merge ACL error: 1336"}},
      {"write refused",
       denied_write,
       kProbeKey,
       user_,
       {"probe, msg: SetPermissionsOnRegistry failed: SetSecurityInformation error: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake = c.fake;
    EXPECT_FALSE(service->SetReadPermissionsOnRegistry(c.user, L".", c.key, false));
    Lines lines = session.TakeLines();
    ASSERT_EQ(lines.size(), c.ends.size() + 1);
    EXPECT_EQ(lines[0], setting + "SOFTWARE\\Quenlor\\" + Common::WideToUtf8(c.key));
    for (std::size_t i = 0; i < c.ends.size(); ++i)
      EXPECT_EQ(lines[i + 1].rfind(c.ends[i], 0), 0u) << lines[i + 1];
  }
  // The error's text names the call and carries the system's code.
  g_fake = denied_write;
  service->SetReadPermissionsOnRegistry(user_, L".", kProbeKey, false);
  const std::string written = session.TakeLines().back();
  EXPECT_NE(written.find("Windows::Registry::SetSecurityInformation"), std::string::npos) << written;
}

TEST_F(PermissionsTest, ExclusiveAccessOnAKeyAndAFolder) {
  Session session(Package(), {}, false);
  auto service = Probe(session);
  Windows::SecurityAttributes only(L"S-1-5-0x20-0x220", static_cast<DWORD>(KEY_ALL_ACCESS), DWORD{3},
                                   static_cast<const wchar_t*>(nullptr));
  const std::vector<Ace> administrators{{L"S-1-5-32-544", KEY_ALL_ACCESS, 3}};

  ASSERT_TRUE(service->SetExclusiveAccessOnRegistryKey(only, kProbeKey, false));
  EXPECT_EQ(g_fake.calls, std::vector<std::string>{"SetSecurityInfo"});
  EXPECT_EQ(g_fake.written, administrators);
  EXPECT_EQ(session.TakeLines(),
            Lines{"probe, msg: SetExclusiveAccessOnRegistryKey setting permissions on registry "
                  "key: " +
                  Common::WideToUtf8(kProbePath)});
  g_fake.set_result = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(service->SetExclusiveAccessOnRegistryKey(only, kProbePath, true));
  Lines lines = session.TakeLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[1].rfind("probe, msg: SetExclusiveAccessOnRegistryKey failed: SetSecurityInformation error: ", 0),
      0u);

  // Set on the folder opened, which must be there: a missing one fails at the opening.
  g_fake = FakeAcl();
  CreateDirectoryW(L"C:\\data", nullptr);
  ASSERT_TRUE(service->SetExclusiveAccessOnFolder(only, L"C:\\data"));
  EXPECT_EQ(g_fake.name, L"C:\\data");
  EXPECT_EQ(g_fake.type, SE_FILE_OBJECT);
  // The protected list and Administrators as owner in one call.
  EXPECT_EQ(g_fake.information, 0x80000005u);
  EXPECT_EQ(g_fake.owner, L"S-1-5-32-544");
  EXPECT_EQ(g_fake.written, administrators);
  EXPECT_EQ(session.TakeLines(),
            (Lines{"probe, msg: SetExclusiveAccessOnFolder: Set permissions on folder C:\\data",
                   "probe, msg: SetExclusiveAccessOnFolder: operation finished."}));
  g_fake.set_result = ERROR_ACCESS_DENIED;
  EXPECT_FALSE(service->SetExclusiveAccessOnFolder(only, L"C:\\data"));
  EXPECT_EQ(session.TakeLines().back(),
            "probe, msg: SetExclusiveAccessOnFolder failed: SetNamedSecurityInfoW error: 5");
  RemoveDirectoryW(L"C:\\data");
  g_fake = FakeAcl();
  EXPECT_FALSE(service->SetExclusiveAccessOnFolder(only, L"C:\\missing"));
  EXPECT_EQ(session.TakeLines().back(),
            "probe, msg: SetExclusiveAccessOnFolder failed: SetNamedSecurityInfoW error: 2");
  EXPECT_TRUE(g_fake.calls.empty());
}

TEST_F(PermissionsTest, BackupOperatorsReadTheBuilderKey) {
  Session session(Package(), {}, false);
  const std::string prefix = "TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: ";
  const Lines steps{
      "TAVRIX:SetRegistryPermissions setting permissions on registry key '" + Common::WideToUtf8(kProbePath) + "'",
      "TAVRIX:SetRegistryPermissions: Executing CreateSecurityDescriptorWithReadAccess",
      "TAVRIX:SetRegistryPermissions: Executing Merge",
      "TAVRIX:SetRegistryPermissions: Executing SetSecurityInformation"};
  EXPECT_EQ(CustomAction::MsiSetDirevAvazeriUserPermissionsInstall(session.handle()), 0u);
  Lines expected{prefix + "operation started."};
  expected.insert(expected.end(), steps.begin(), steps.end());
  expected.push_back(prefix + "operation completed successfully.");
  EXPECT_EQ(session.TakeLines(), expected);
  EXPECT_EQ(g_fake.written, Sorted({kSystemFull, {L"S-1-5-32-551", KEY_READ, 3}}));

  g_fake = FakeAcl();
  g_fake.set_result = ERROR_ACCESS_DENIED;
  EXPECT_EQ(CustomAction::MsiSetDirevAvazeriUserPermissionsInstall(session.handle()), 1603u);
  expected.pop_back();
  expected.push_back("TAVRIX:SetRegistryPermissions failed: SetSecurityInformation error '" +
                     std::to_string(Windows::kRegistrySetSecurityFailed) + "'");
  expected.push_back(prefix + "setting registry permissions failed.");
  EXPECT_EQ(session.TakeLines(), expected);

  g_fake = FakeAcl();
  g_fake.get_result = ERROR_ACCESS_DENIED;
  EXPECT_EQ(CustomAction::MsiSetDirevAvazeriUserPermissionsInstall(session.handle()), 1603u);
  EXPECT_EQ(session.TakeLines(),
            (Lines{prefix + "operation started.", steps[0],
                   "TAVRIX:SetRegistryPermissions failed: GetSecurityInformation error '" +
                       std::to_string(Windows::kRegistryGetSecurityFailed) + "'",
                   prefix + "setting registry permissions failed."}));
}

TEST_F(PermissionsTest, ModifyRightsOnAFolder) {
  Session session(Package(), {}, false);
  const std::wstring folder = L"C:\\dirlink\\data";
  EXPECT_EQ(EnableDirectoryWriteAccess(session.handle(), L".", user_, folder), 0u);
  EXPECT_EQ(session.TakeLines(), Lines{});
  EXPECT_EQ(g_fake.calls, (std::vector<std::string>{"GetNamedSecurityInfoW", "SetNamedSecurityInfoW"}));
  EXPECT_EQ(g_fake.name, folder);
  EXPECT_EQ(g_fake.type, SE_FILE_OBJECT);
  EXPECT_EQ(g_fake.information, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
  EXPECT_EQ(g_fake.written, Sorted({kSystemFull, {user_sid_, kFolderModifyMask, 3}}));

  g_fake = FakeAcl();
  EXPECT_EQ(EnableDirectoryWriteAccess(session.handle(), L"NT AUTHORITY", L"NetworkService", folder), 0u);
  EXPECT_EQ(g_fake.written, Sorted({kSystemFull, {L"S-1-5-20", kFolderModifyMask, 3}}));

  const std::wstring longest = L"C:\\" + std::wstring(257, L'x');
  g_fake = FakeAcl();
  EXPECT_EQ(EnableDirectoryWriteAccess(session.handle(), L"", user_, longest), 0u);
  EXPECT_EQ(g_fake.name, longest);
  EXPECT_EQ(session.TakeLines(), Lines{});

  struct Case {
    const char* name;
    std::wstring domain;
    std::wstring user;
    std::wstring folder;
    DWORD get_result;
    DWORD set_result;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a group", L"BUILTIN", L"Administrators", folder, 0, 0,
       "TAVRIX:No user object was found for name \"BUILTIN\\Administrators\""},
      {"an unknown user", L".", L"dirlink-no-such-user", folder, 0, 0,
       "TAVRIX:LookupAccountNameW failed with ec = 1332"},
      {"261 characters", L".", user_, longest + L"y", 0, 0,
       "TAVRIX:Lenght of the passed folder path exeedes MAXPATH: "},
      {"read refused", L".", user_, folder, ERROR_ACCESS_DENIED, 0,
       "TAVRIX:Failed to obtain a named security descriptor for 'C:\\dirlink\\data', error = 5."},
      {"write refused", L".", user_, folder, 0, ERROR_ACCESS_DENIED,
       "TAVRIX:SetNamedSecurityInfo failed with ec = 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_fake = FakeAcl();
    g_fake.get_result = c.get_result;
    g_fake.set_result = c.set_result;
    EXPECT_EQ(EnableDirectoryWriteAccess(session.handle(), c.domain, c.user, c.folder), 1603u);
    EXPECT_EQ(session.TakeLines(), Lines{c.line});
  }

  {
    native_testing::LayerScope<NoComputerName> unnamed;
    g_fake = FakeAcl();
    EXPECT_EQ(EnableDirectoryWriteAccess(session.handle(), L".", user_, folder), 1603u);
  }
  EXPECT_TRUE(g_fake.calls.empty());
  EXPECT_EQ(session.TakeLines(), Lines{"TAVRIX:GetComputerNameW failed with ec = 5"});
}

TEST(Base64DecodeRange, TextsAcceptedAndRefused) {
  struct Case {
    std::wstring text;
    bool valid;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {L"", true, ""},          {L"QUJD", true, "ABC"},      {L"QUI=", true, "AB"},
      {L"QQ==", true, "A"},     {L"QQ=\r\n\t =", true, "A"}, {L"QUJD\r\nREVG\nRw==\r\n", true, "ABCDEFG"},
      {L" QUJD ", true, "ABC"}, {L"QUJDR", false, ""},       {L"QUJ", false, ""},
      {L"QQ=", false, ""},      {L"Q===", false, ""},        {L"QUI==", false, ""},
      {L"QUI=QQ==", false, ""}, {L"QUJ*", false, ""},        {L"QU\u00e9I", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Common::WideToUtf8(c.text));
    std::vector<std::uint8_t> out((c.text.size() * 3 + 6) / 4);
    const std::uint8_t* end = CustomAction::Base64DecodeRange(
        out.data(), c.text.data(), c.text.data() + c.text.size(), CustomAction::kBase64DecodeTable);
    ASSERT_EQ(end != nullptr, c.valid);
    if (c.valid) {
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(end - out.data())),
          c.bytes);
    }
  }
}

TEST(Passwords, ProtectedUnderTheUserAndBack) {
  for (const std::wstring& password : {std::wstring(L"p@ss w\u00f6rd"), std::wstring()}) {
    const std::wstring stored = CustomAction::EncodePassword(password);
    EXPECT_EQ(stored.find_first_of(L"\r\n"), std::wstring::npos);
    EXPECT_EQ(stored.size() % 4, 0u);
    EXPECT_EQ(CustomAction::DecodePassword(stored), password);
    // Line breaks inside the stored text are skipped.
    std::wstring broken = stored;
    broken.insert(8, L"\r\n");
    EXPECT_EQ(CustomAction::DecodePassword(broken), password);
  }
  const auto decode_error = [](const std::wstring& text) {
    try {
      CustomAction::DecodePassword(text);
    } catch (const Common::Error& error) {
      return error;
    }
    return Common::Error();
  };
  // One pending character is refused by the decoder (see the table above), Base64 that is no protected data
  // by the unprotect call: both with the Windows error attached.
  for (const wchar_t* text : {L"QUJDR", L"QUJD"}) {
    Common::Error error = decode_error(text);
    EXPECT_EQ(Common::Error::GetCode(error), CustomAction::kDecodePasswordErrorCode);
    const std::string chain = Common::WideToUtf8(Common::FormatErrorChain(error));
    EXPECT_NE(chain.find("Failed to decode the user password."), std::string::npos) << chain;
    EXPECT_NE(chain.find("code: 0x8007000d"), std::string::npos) << chain;
  }
}

}  // namespace
