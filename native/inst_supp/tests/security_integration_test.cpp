// The security helpers on the test machine's own registry, files, WMI and account database: the DCOM launch
// permission value read back and its entries checked, key access lists set and read back and the string
// storage under HKEY_LOCAL_MACHINE, files copied out of this program's archive, the registry-permission
// action without its string resource, and a property of a running test service.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "common/registry/helpers.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_action/registry_string_storage.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/custom_action/service.h"
#include "inst_supp/msi_supp/registry_security.h"
#include "inst_supp/msi_supp/utils.h"
#include "testing/msi/security_support.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "winex/registry.h"
#include "winex/security.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;

using inst_supp_test::CurrentUserSid;
using inst_supp_test::SidText;

std::wstring Package() {
  return inst_supp_test::QueriesPackage();
}

std::wstring CurrentUser() {
  wchar_t user[UNLEN + 1] = {};
  DWORD size = UNLEN + 1;
  GetUserNameW(user, &size);
  return user;
}

// ---- DCOM launch permission

const std::wstring kAppId = L"{5C7A9E1B-3D2F-4B68-9A0C-1E3F5A7C9B2D}";
const std::wstring kAppIdKey = L"APPID\\" + kAppId;

struct Entry {
  std::wstring sid;
  DWORD mask;
  bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& entry) {
  return out << Common::WideToUtf8(entry.sid) << " 0x" << std::hex << entry.mask << std::dec;
}

struct StoredDescriptor {
  std::wstring owner;
  std::wstring group;
  std::vector<Entry> entries;  // in stored order
};

// The "LaunchPermission" value as the system reads it.
bool ReadLaunchPermission(StoredDescriptor& stored) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue, RRF_RT_REG_BINARY,
                   nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  std::vector<BYTE> bytes(size);
  if (RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue, RRF_RT_REG_BINARY,
                   nullptr, bytes.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  PSECURITY_DESCRIPTOR descriptor = bytes.data();
  if (!IsValidSecurityDescriptor(descriptor) || GetSecurityDescriptorLength(descriptor) != size) return false;
  PSID owner = nullptr;
  PSID group = nullptr;
  BOOL defaulted = FALSE;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  stored.owner = owner ? SidText(owner) : L"";
  stored.group = group ? SidText(group) : L"";
  stored.entries.clear();
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    stored.entries.push_back({SidText(&allowed->SidStart), allowed->Mask});
  }
  return true;
}

class LaunchPermissionTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kAppIdKey.c_str());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kAppIdKey.c_str()); }
};

TEST_F(LaunchPermissionTest, DefaultDescriptorThenAddedAccounts) {
  const std::wstring user = CurrentUserSid();
  ASSERT_EQ(msi_api::set_appid_launch_permission(kAppId, CurrentUser(), msi_api::kComExecute), 0u);
  StoredDescriptor stored;
  ASSERT_TRUE(ReadLaunchPermission(stored));
  EXPECT_EQ(stored.owner, L"S-1-5-32-544");
  EXPECT_EQ(stored.group, L"S-1-5-32-544");
  const std::vector<Entry> defaults{{L"S-1-5-18", 0x1F}, {L"S-1-5-32-544", 0x1F}, {L"S-1-5-4", 0x1F}};
  std::vector<Entry> expected = defaults;
  expected.push_back({user, 0x1F});  // execute alone gains the other bits
  EXPECT_EQ(stored.entries, expected);

  // An existing value keeps its entries; activation without execute keeps no bit.
  ASSERT_EQ(msi_api::set_appid_launch_permission(kAppId, L"s-1-5-4", 0x8), 0u);
  ASSERT_TRUE(ReadLaunchPermission(stored));
  expected.push_back({L"S-1-5-4", 0});
  EXPECT_EQ(stored.entries, expected);
  EXPECT_EQ(stored.owner, L"S-1-5-32-544");

  // An unknown account changes nothing.
  EXPECT_EQ(msi_api::set_appid_launch_permission(kAppId, L"dirlink-no-such-user", 0x1),
            static_cast<DWORD>(ERROR_NONE_MAPPED));
  ASSERT_TRUE(ReadLaunchPermission(stored));
  EXPECT_EQ(stored.entries, expected);
}

TEST_F(LaunchPermissionTest, ADamagedValueIsLeftAlone) {
  // A descriptor whose access list claims more bytes than the value holds, and a value too short for one.
  ASSERT_EQ(msi_api::set_appid_launch_permission(kAppId, L"S-1-5-18", 0x1), 0u);
  DWORD size = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue,
                         RRF_RT_REG_BINARY, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  std::vector<BYTE> value(size);
  RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue, RRF_RT_REG_BINARY,
               nullptr, value.data(), &size);
  const DWORD dacl = reinterpret_cast<SECURITY_DESCRIPTOR_RELATIVE*>(value.data())->Dacl;
  ASSERT_NE(dacl, 0u);
  reinterpret_cast<ACL*>(value.data() + dacl)->AclSize = 0x4000;
  for (const std::vector<BYTE>& damaged : {value, std::vector<BYTE>{1, 0, 4}}) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue,
                              REG_BINARY, damaged.data(), static_cast<DWORD>(damaged.size())),
              ERROR_SUCCESS);
    EXPECT_EQ(msi_api::set_appid_launch_permission(kAppId, L"S-1-5-4", 0x1),
              static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    std::vector<BYTE> kept(damaged.size() + 16);
    DWORD kept_size = static_cast<DWORD>(kept.size());
    RegGetValueW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), msi_api::kLaunchPermissionValue, RRF_RT_REG_BINARY,
                 nullptr, kept.data(), &kept_size);
    kept.resize(kept_size);
    EXPECT_EQ(kept, damaged);
  }
}

TEST_F(LaunchPermissionTest, MissingApplicationIdKey) {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kAppIdKey.c_str());
  EXPECT_EQ(msi_api::set_appid_launch_permission(kAppId, L"S-1-5-18", 0x1),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kAppIdKey.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
}

TEST(RegistrySecurityHelpers, AccessMaskNormalisationAndArguments) {
  PACL none = nullptr;
  EXPECT_EQ(AddAccessAllowedAceForAccount(none, 0x1, L"S-1-5-18"), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(CreateAdministratorsSecurityDescriptor(descriptor), 0u);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  PACL original = dacl;
  std::vector<PACL> made;
  for (DWORD mask : {0x1u, 0x8u, 0x3u, 0x1Eu, 0x1Fu}) {
    ASSERT_EQ(AddAccessAllowedAceForAccount(dacl, mask, L"S-1-5-18"), 0u);
    made.push_back(dacl);
  }
  ASSERT_TRUE(SetSecurityDescriptorDacl(descriptor, TRUE, dacl, FALSE));
  ASSERT_EQ(NormalizeComAccessMasks(descriptor), 0u);
  std::vector<DWORD> masks;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    masks.push_back(static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask);
  }
  EXPECT_EQ(masks, (std::vector<DWORD>{0x1F, 0x0, 0x3, 0x0, 0x1F}));
  EXPECT_NE(dacl, original);
  for (PACL acl : made) LocalFree(acl);
  LocalFree(descriptor);
}

// ---- Module files

std::vector<char> Payload() {
  std::vector<char> bytes(250000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

std::vector<char> FileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<char> bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
  CloseHandle(file);
  bytes.resize(read);
  return bytes;
}

void WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(ModuleFiles, EntriesCopiedToAPathAndToTheTemporaryFolder) {
  const std::wstring folder = native_testing::TempFolder() + L"\\dirlink-extract";
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring out = folder + L"\\copy.bin";
  DeleteFileW(out.c_str());
  ASSERT_TRUE(ExtractModuleFile(L"payload.bin", out));
  EXPECT_EQ(FileBytes(out), Payload());
  // Replaces what was there.
  ASSERT_TRUE(ExtractModuleFile(L"payload.bin", out));
  EXPECT_EQ(FileBytes(out), Payload());

  const std::wstring missing = folder + L"\\missing.bin";
  EXPECT_FALSE(ExtractModuleFile(L"no-such-entry.bin", missing));
  EXPECT_FALSE(Exists(missing));

  std::wstring name;
  ASSERT_TRUE(ExtractModuleFileToTemp(L"payload.bin", name));
  EXPECT_EQ(name, native_testing::TempFolder() + L"\\payload.bin");
  EXPECT_EQ(FileBytes(name), Payload());
  DeleteFileW(name.c_str());

  name.clear();
  EXPECT_FALSE(ExtractModuleFileToTemp(L"no-such-entry.bin", name));
  EXPECT_FALSE(Exists(name));
  DeleteFileW(out.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(ModuleFiles, AFilePlantedInTheTemporaryFolderIsNeverWrittenThrough) {
  // The planted name is a hard link to a file elsewhere: writing through it would change that file.
  const std::wstring elsewhere = native_testing::TempFolder() + L"\\dirlink-extract-target.txt";
  WriteText(elsewhere, "planted");
  std::wstring name = L"dirlink-planted.bin";
  const std::wstring planted = native_testing::TempFolder() + L"\\" + name;
  DeleteFileW(planted.c_str());
  ASSERT_TRUE(CreateHardLinkW(planted.c_str(), elsewhere.c_str(), nullptr)) << GetLastError();
  ASSERT_TRUE(ExtractModuleFileToTemp(L"payload.bin", name));
  EXPECT_EQ(name, planted);
  EXPECT_EQ(FileBytes(planted), Payload());
  const std::vector<char> kept = FileBytes(elsewhere);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "planted");
  DeleteFileW(planted.c_str());
  DeleteFileW(elsewhere.c_str());
}

TEST(ModuleFiles, LowerCaseCopies) {
  EXPECT_EQ(ToLowerCopy(L"NT Authority\\NetworkService"), L"nt authority\\networkservice");
  EXPECT_EQ(ToLowerCopy(L""), L"");
}

// ---- String storage

const std::wstring kStoragePath = L"SOFTWARE\\Quenlor\\dirlink-string-storage-probe";

class Collected final : public CustomAction::Tracer {
 public:
  void Write(const std::wstring& line) override { lines.push_back(Common::WideToUtf8(line)); }
  std::vector<std::string> Take() { return std::exchange(lines, {}); }
  std::vector<std::string> lines;
};

class StringStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kStoragePath.c_str(), KEY_WOW64_64KEY, 0);
    std::unique_ptr<Common::RegKey> root;
    ASSERT_FALSE(Common::OpenRegRoot(HKEY_LOCAL_MACHINE, false, root));
    storage_ = std::make_unique<CustomAction::RegistryStringStorage>(tracer_, std::move(root), kStoragePath);
  }
  void TearDown() override { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kStoragePath.c_str(), KEY_WOW64_64KEY, 0); }

  static bool KeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kStoragePath.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != 0) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  std::shared_ptr<Collected> tracer_{new Collected()};
  std::unique_ptr<CustomAction::RegistryStringStorage> storage_;
};

TEST_F(StringStorageTest, StoreRetrieveDelete) {
  const std::string path = Common::WideToUtf8(kStoragePath);
  EXPECT_EQ(storage_->Retrieve(L"User"), L"");
  EXPECT_EQ(tracer_->Take(),
            (Lines{"RegistryStringStorage::Retrieve: started.",
                   "RegistryStringStorage::Retrieve: RegistryPath='" + path + "'.",
                   "RegistryStringStorage::Retrieve: sub key '" + path + "' was not found in registry."}));
  EXPECT_FALSE(KeyExists());

  storage_->Store(L"User", L"svc");
  EXPECT_EQ(tracer_->Take(),
            (Lines{"RegistryStringStorage::Store: started.",
                   "RegistryStringStorage::Store: subkey '" + path + "' was created.",
                   "RegistryStringStorage::Store: value 'User' was created.",
                   "RegistryStringStorage::Store: completed, data='svc' was set to registry."}));
  EXPECT_EQ(storage_->Retrieve(L"User"), L"svc");
  EXPECT_EQ(tracer_->Take(),
            (Lines{"RegistryStringStorage::Retrieve: started.",
                   "RegistryStringStorage::Retrieve: RegistryPath='" + path + "'.",
                   "RegistryStringStorage::Retrieve: key RegistryPath='" + path + "' was opened.",
                   "RegistryStringStorage::Retrieve: value 'User' was opened.",
                   "RegistryStringStorage::Retrieve: completed, data='svc'."}));
  EXPECT_EQ(storage_->Retrieve(L"Other"), L"");
  EXPECT_EQ(tracer_->Take().back(),
            "RegistryStringStorage::Retrieve: value 'Other' was not found in key '" + path + "'.");

  // An empty text is an empty REG_SZ.
  storage_->Store(L"Empty", L"");
  DWORD type = 0;
  DWORD size = 99;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kStoragePath.c_str(), L"Empty",
                         RRF_RT_ANY | RRF_SUBKEY_WOW6464KEY, &type, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(storage_->Retrieve(L"Empty"), L"");

  tracer_->Take();
  storage_->Delete(L"User");
  EXPECT_EQ(tracer_->Take(),
            (Lines{"RegistryStringStorage::Delete: started.",
                   "RegistryStringStorage::Delete: RegistryPath='" + path + "'.",
                   "RegistryStringStorage::Delete: key RegistryPath='" + path + "' was opened.",
                   "RegistryStringStorage::Delete: value 'User' was deleted."}));
  storage_->Delete(L"User");
  EXPECT_EQ(tracer_->Take().back(),
            "RegistryStringStorage::Delete: value 'User' was not found in key '" + path + "'.");
  EXPECT_TRUE(KeyExists());
  EXPECT_EQ(storage_->Retrieve(L"User"), L"");
}

TEST_F(StringStorageTest, AValueOfAnotherTypeAndAMissingRoot) {
  ASSERT_FALSE(Common::WriteRegValue(HKEY_LOCAL_MACHINE, kStoragePath, L"Number",
                                     Common::RegValueData(std::uint32_t{7}), false));
  try {
    storage_->Retrieve(L"Number");
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), CustomAction::kRetrieveStringErrorCode);
    EXPECT_TRUE(Common::Error::Find(error, CustomAction::kRegValueNotStringErrorCode));
    EXPECT_NE(Common::WideToUtf8(Common::FormatErrorChain(error))
                  .find("Failed to get the user name created for service 'Number'"),
              std::string::npos);
  }
  const Lines lines = tracer_->Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("RegistryStringStorage::Retrieve: failed with error:", 0), 0u);
  EXPECT_NE(lines.back().find("Failed to convert the variant registry value to a string."),
            std::string::npos);

  try {
    CustomAction::RegistryStringStorage storage(tracer_, nullptr, kStoragePath);
    ADD_FAILURE() << "no error";
  } catch (const Common::Error& error) {
    EXPECT_EQ(Common::Error::GetCode(error), CustomAction::kNoTracerErrorCode);
  }
}

// ---- Key access lists, which the test machine keeps

// The key's entries as SID, mask and inheritance flags.
std::vector<std::tuple<std::wstring, DWORD, BYTE>> KeyEntries(const std::wstring& path) {
  std::vector<std::tuple<std::wstring, DWORD, BYTE>> entries;
  std::unique_ptr<Windows::SecurityAttributes> read;
  if (Windows::Registry(HKEY_LOCAL_MACHINE, 1).GetSecurityInformation(path, read) || read->acl == nullptr) {
    return entries;
  }
  for (DWORD i = 0; i < read->acl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(read->acl, i, &ace);
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    entries.emplace_back(SidText(&allowed->SidStart), allowed->Mask, allowed->Header.AceFlags);
  }
  return entries;
}

TEST(KeyPermissions, UserEntryMergedAndExclusiveListReadBack) {
  const std::wstring path = L"SOFTWARE\\Quenlor\\dirlink-key-acl-probe";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  Session session(Package(), {}, false);
  auto probe = CustomAction::MakeService({session.handle(), {}, L"", L"probe"});
  const auto before = KeyEntries(path);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(probe->SetReadPermissionsOnRegistry(CurrentUser(), L".", path, true));
  auto after = KeyEntries(path);
  const std::tuple<std::wstring, DWORD, BYTE> user{CurrentUserSid(), KEY_READ, 3};
  EXPECT_NE(std::find(after.begin(), after.end(), user), after.end());
  for (const auto& kept : before) EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end());

  Windows::SecurityAttributes only(L"S-1-5-0x20-0x220", static_cast<DWORD>(KEY_ALL_ACCESS), DWORD{3},
                                   static_cast<const wchar_t*>(nullptr));
  ASSERT_TRUE(probe->SetExclusiveAccessOnRegistryKey(only, path, true));
  EXPECT_EQ(KeyEntries(path), (std::vector<std::tuple<std::wstring, DWORD, BYTE>>{
                                  {L"S-1-5-32-544", static_cast<DWORD>(KEY_ALL_ACCESS), 3}}));
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

// ---- Without the string resource, and a test service's property

TEST(BuilderKey, MissingStringResource) {
  Session session(Package(), {}, false);
  EXPECT_EQ(CustomAction::MsiSetDirevAvazeriUserPermissionsInstall(session.handle()), 1603u);
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: operation started.",
                   "TAVRIX:SetRegistryPermissions: Failed to load data from string resources.",
                   "TAVRIX:MsiSetDirevAvazeriUserPermissionsInstall: setting registry permissions failed."}));
}

const std::wstring kService = L"dirlink-security-probe";

DWORD StateAfter(SC_HANDLE service, DWORD wanted) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 300 && QueryServiceStatus(service, &status) && status.dwCurrentState != wanted; ++i)
    Sleep(100);
  return status.dwCurrentState;
}

TEST(ServiceProperty, StateOfARunningServiceAndAMissingOne) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  const std::wstring binary = L"\"" + frame_test::ProgramFolder() + L"\\frame_service.exe\"";
  SC_HANDLE service = CreateServiceW(manager, kService.c_str(), L"dirlink security probe", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
    service = OpenServiceW(manager, kService.c_str(), SERVICE_ALL_ACCESS);
  }
  ASSERT_NE(service, nullptr) << GetLastError();
  StartServiceW(service, 0, nullptr);
  ASSERT_EQ(StateAfter(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));

  {
    Session session(Package(), {}, false);
    auto probe = CustomAction::MakeService({session.handle(), {}, L"", kService});
    EXPECT_EQ(probe->GetProperty(L"State"), L"Running");
    EXPECT_EQ(probe->GetProperty(L"Name"), kService);
    const std::string ok = Common::WideToUtf8(kService) + ", msg: ServiceImpl::GetProperty: return found value.";
    EXPECT_EQ(session.TakeLines(), (Lines{ok, ok}));
    auto missing = CustomAction::MakeService({session.handle(), {}, L"", L"dirlink-no-such-service"});
    EXPECT_EQ(missing->GetProperty(L"State"), L"");
    EXPECT_EQ(session.TakeLines(),
              Lines{"dirlink-no-such-service, msg: ServiceImpl::GetProperty: no records were found."});
    const std::string failed = Common::WideToUtf8(kService) + ", msg: ServiceImpl::GetProperty failed: ";
    EXPECT_EQ(probe->GetProperty(L"NoSuchProperty"), L"");
    const Lines lines = session.TakeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(failed, 0), 0u) << lines[0];
  }

  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  StateAfter(service, SERVICE_STOPPED);
  DeleteService(service);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

}  // namespace
