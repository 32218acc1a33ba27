// The NT call layer and the registry accessor, against Wine's registry and its reg.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text_format.h"
#include "winex/security.h"
#include "winex/utils.h"
#include "winex/wmi.h"

#include "winex/layer_nt.h"
#include "winex/registry.h"
#include "core/tests/fake_machine/fake_machine.h"
#include "winex_test_support.h"

namespace {

using winex_test::LayerScope;
using winex_test::Narrow;
using winex_test::RunReg;

// Clears one bound entry point for one test.
template <typename Pointer>
struct Unbound {
  explicit Unbound(Pointer& pointer) : slot(pointer), before(pointer) { pointer = nullptr; }
  ~Unbound() { slot = before; }
  Pointer& slot;
  Pointer before;
};

// A key of its own under HKCU for each test, deleted afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path = L"Software\\DirlinkWinexTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(info->name(), info->name() + std::strlen(info->name()));
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); }

  std::wstring path;
  Windows::Registry reg{HKEY_CURRENT_USER, 0};
};

TEST(LayerNT, ForwardsAndLeavesTheLastErrorAlone) {
  ASSERT_NE(Windows::LayerNT::Instance, nullptr);
  HKEY key = nullptr;
  SetLastError(777);
  EXPECT_EQ(Windows::LayerNT::Instance->RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key), 0);
  EXPECT_EQ(GetLastError(), 777u);
  RegCloseKey(key);
  SetLastError(778);
  EXPECT_EQ(Windows::LayerNT::Instance->RegOpenKeyExW(HKEY_CURRENT_USER, L"No\\Such\\Key", 0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), 778u);

  // Entry points of modules mapped at start-up are bound.
  EXPECT_NE(Windows::LayerNTBound::Process32FirstW, nullptr);
  EXPECT_NE(Windows::LayerNTBound::CredReadW, nullptr);
  EXPECT_NE(Windows::LayerNTBound::SHGetFileInfoW, nullptr);
  EXPECT_NE(Windows::LayerNTBound::RegDeleteKeyExW, nullptr);
}

TEST(LayerNT, OperationsInTheirOrderAndEveryEntryPointBound) {
  std::vector<std::string> names;
#define NAME(ret, name, params, args) names.push_back(#name);
#define BOUND_NAME(module, ret, name, params, args) names.push_back(#name);
  WINDOWS_LAYER_NT_LINKED(NAME)
  WINDOWS_LAYER_NT_BOUND(BOUND_NAME)
  WINDOWS_LAYER_NT_LINKED_TAIL(NAME)
  WINDOWS_LAYER_NT_FALLBACK(BOUND_NAME)
#undef NAME
#undef BOUND_NAME
  const char* const expected[] = {
      "RegisterClassExW", "DefWindowProcW", "GetWindowLongW", "SetWindowLongW", "SendMessageW",
      "SendNotifyMessageW", "PostMessageW", "CreateDialogIndirectParamW", "PeekMessageW", "DispatchMessageW",
      "RegisterClipboardFormatW", "GetClipboardFormatNameW", "FindNextFileW", "FindFirstFileW",
      "GetCurrentDirectoryW", "SetCurrentDirectoryW", "CreateFileW", "AppendMenuW", "ModifyMenuW",
      "FormatMessageW", "GetTempPathW", "GetTempFileNameW", "GetLogicalDriveStringsW", "GetDriveTypeW",
      "GetSystemDirectoryW", "GetWindowsDirectoryW", "GetShortPathNameW", "CreateDirectoryW",
      "RemoveDirectoryW", "GetFileAttributesW", "SetFileAttributesW", "DeleteFileW", "CopyFileW", "MoveFileW",
      "MoveFileExW", "GetFullPathNameW", "SetWindowTextW", "OutputDebugStringW", "RegOpenKeyExW",
      "RegCreateKeyExW", "RegEnumKeyExW", "RegEnumValueW", "RegDeleteKeyW", "RegSetValueExW",
      "RegQueryValueExW", "RegDeleteValueW", "SystemParametersInfoW", "CreateFontIndirectW", "GetTextMetricsW",
      "EnumFontFamiliesExW", "ExpandEnvironmentStringsW", "GetOpenFileNameW", "GetSaveFileNameW", "VkKeyScanW",
      "VkKeyScanExW", "WinHelpW", "LoadLibraryW", "LoadLibraryExW", "CreateProcessW", "GetStartupInfoW",
      "GetUserNameW", "GetComputerNameW", "SetComputerNameW", "GetModuleFileNameW", "GetLocaleInfoW",
      "GetTimeFormatW", "GetDateFormatW", "GetNumberFormatW", "ShellExecuteW", "ShellExecuteExW",
      "SHGetFileInfoW", "SHGetPathFromIDListW", "Shell_NotifyIconW", "Process32FirstW", "Process32NextW",
      "Module32FirstW", "GetFileVersionInfoSizeW", "GetFileVersionInfoW", "VerQueryValueW", "CredWriteW",
      "CredReadW", "CredDeleteW", "CredFree", "CredEnumerateW", "CredMarshalCredentialW",
      "CredUnmarshalCredentialW", "WriteConsoleW", "GetEnvironmentVariableW", "SetEnvironmentVariableW",
      "RegDeleteKeyExW", "Wow64DisableWow64FsRedirection", "Wow64RevertWow64FsRedirection",
      "GetNativeSystemInfo"};
  EXPECT_EQ(names, std::vector<std::string>(std::begin(expected), std::end(expected)));
  EXPECT_EQ(names.size(), 93u);

  // Every module of the bound entry points is mapped at start-up here, so all twenty are bound.
  std::vector<std::string> unbound;
  int bound = 0;
#define CHECK_BOUND(module, ret, name, params, args) \
  ++bound;                                           \
  if (Windows::LayerNTBound::name == nullptr) unbound.push_back(#name);
  WINDOWS_LAYER_NT_BOUND(CHECK_BOUND)
  WINDOWS_LAYER_NT_FALLBACK(CHECK_BOUND)
#undef CHECK_BOUND
  EXPECT_EQ(bound, 20);
  EXPECT_TRUE(unbound.empty()) << unbound.front();
}

struct ObservingLayer : Windows::LayerNT {
  LONG RegDeleteKeyW(HKEY key, LPCWSTR subkey) override {
    deleted = subkey;
    return LayerNT::RegDeleteKeyW(key, subkey);
  }
  std::wstring deleted;
};

TEST_F(RegistryTest, WithoutRegDeleteKeyExTheLayersOwnRegDeleteKeyDeletes) {
  ASSERT_TRUE(reg.CreateKey(path, 0, nullptr));
  LayerScope<ObservingLayer> scope;
  Unbound unbound(Windows::LayerNTBound::RegDeleteKeyExW);
  EXPECT_EQ(Windows::LayerNT::Instance->RegDeleteKeyExW(HKEY_CURRENT_USER, path.c_str(), KEY_WOW64_32KEY, 0),
            0);
  EXPECT_EQ(scope.layer.deleted, path);
  EXPECT_FALSE(reg.OpenKey(path, 0, true));
}

TEST(LayerNT, FallbacksWithoutTheirEntryPoints) {
  Unbound disable(Windows::LayerNTBound::Wow64DisableWow64FsRedirection);
  Unbound revert(Windows::LayerNTBound::Wow64RevertWow64FsRedirection);
  Unbound native(Windows::LayerNTBound::GetNativeSystemInfo);
  PVOID old_value = nullptr;
  SetLastError(4242);
  EXPECT_FALSE(Windows::LayerNT::Instance->Wow64DisableWow64FsRedirection(&old_value));
  EXPECT_FALSE(Windows::LayerNT::Instance->Wow64RevertWow64FsRedirection(old_value));
  EXPECT_EQ(GetLastError(), 4242u);

  SYSTEM_INFO expected = {}, got = {};
  GetSystemInfo(&expected);
  Windows::LayerNT::Instance->GetNativeSystemInfo(&got);
  EXPECT_EQ(got.wProcessorArchitecture, expected.wProcessorArchitecture);
  EXPECT_EQ(got.dwPageSize, expected.dwPageSize);
  EXPECT_EQ(got.dwNumberOfProcessors, expected.dwNumberOfProcessors);
}

TEST(LayerNT, VersionFunctionsStayUnboundWhenTheModuleIsLoadedLate) {
  // Under Wine the system libraries this program links map version.dll at start-up, so a module missing then
  // is shown by its entry points left null; loading the module later binds nothing.
  Unbound size_pointer(Windows::LayerNTBound::GetFileVersionInfoSizeW);
  Unbound query_pointer(Windows::LayerNTBound::VerQueryValueW);
  HMODULE version = LoadLibraryW(L"version.dll");
  ASSERT_NE(version, nullptr);
  SetLastError(0);
  DWORD handle = 0;
  EXPECT_EQ(Windows::LayerNT::Instance->GetFileVersionInfoSizeW(L"kernel32.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  SetLastError(0);
  EXPECT_FALSE(Windows::LayerNT::Instance->VerQueryValueW(nullptr, L"\\", nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  FreeLibrary(version);
}

TEST_F(RegistryTest, MakeFullPathJoinsBaseAndSubkey) {
  EXPECT_EQ(reg.MakeFullPath(L"a"), L"a");
  reg.base_path = L"base";
  EXPECT_EQ(reg.MakeFullPath(L""), L"base");
  EXPECT_EQ(reg.MakeFullPath(L"a\\b"), L"base\\a\\b");
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  bool not_found = false;
  EXPECT_FALSE(reg.DeleteKey(path, &not_found));
  EXPECT_TRUE(not_found);
  LONG status = 0;
  EXPECT_FALSE(reg.OpenKey(path, 0, true, &status));
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(reg.DeleteValue(path, L"v", &not_found));
  EXPECT_FALSE(not_found);  // the key itself did not open
  ASSERT_TRUE(reg.CreateKey(path, 0, nullptr, &status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(reg.DeleteValue(path, L"v", &not_found));
  EXPECT_TRUE(not_found);
  DWORD size = 0;
  EXPECT_FALSE(reg.QueryValue(path, L"v", size, nullptr, &not_found));
  EXPECT_TRUE(not_found);
  EXPECT_EQ(reg.GetString(path, L"v", L"default"), L"default");
  EXPECT_EQ(reg.GetDword(path, L"v", 9), 9u);
}

struct RefusingLayer : Windows::LayerNT {
  LONG RegDeleteKeyExW(HKEY key, LPCWSTR subkey, REGSAM view, DWORD reserved) override {
    const std::wstring name(subkey);
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, L"\\b") == 0) return ERROR_ACCESS_DENIED;
    return LayerNT::RegDeleteKeyExW(key, subkey, view, reserved);
  }
};

TEST_F(RegistryTest, DeleteKeyStopsAtASubkeyThatRefuses) {
  for (const wchar_t* child : {L"a", L"b", L"c", L"b\\deep"})
    ASSERT_TRUE(reg.CreateKey(path + L"\\" + child, 0, nullptr));
  {
    LayerScope<RefusingLayer> scope;
    bool not_found = true;
    EXPECT_FALSE(reg.DeleteKey(path, &not_found));
    EXPECT_FALSE(not_found);
  }
  EXPECT_TRUE(reg.OpenKey(path, 0, true));
  EXPECT_TRUE(reg.OpenKey(path + L"\\a", 0, true));
  EXPECT_TRUE(reg.OpenKey(path + L"\\b", 0, true));
  EXPECT_FALSE(reg.OpenKey(path + L"\\b\\deep", 0, true));  // below the refusing key, deleted first
  EXPECT_FALSE(reg.OpenKey(path + L"\\c", 0, true));        // higher index, deleted before
  EXPECT_TRUE(reg.DeleteKey(path));
  EXPECT_FALSE(reg.OpenKey(path, 0, true));
}

TEST_F(RegistryTest, StringsByTheirSize) {
  const wchar_t zero[1] = {0};
  const wchar_t inner[4] = {L'a', 0, L'b', 0};
  ASSERT_TRUE(reg.SetValue(path, L"zero", zero, 2, REG_SZ));
  ASSERT_TRUE(reg.SetValue(path, L"empty", nullptr, 0, REG_SZ));
  ASSERT_TRUE(reg.SetValue(path, L"one", "x", 1, REG_SZ));
  ASSERT_TRUE(reg.SetValue(path, L"inner", inner, sizeof inner, REG_SZ));
  ASSERT_TRUE(reg.SetValue(path, L"bare", L"xy", 4, REG_SZ));  // no terminator stored
  EXPECT_EQ(reg.GetString(path, L"zero", L"default"), L"");
  EXPECT_EQ(reg.GetString(path, L"empty", L"default"), L"default");
  EXPECT_EQ(reg.GetString(path, L"one", L"default"), L"default");
  EXPECT_EQ(reg.GetString(path, L"inner", L""), std::wstring(L"a\0b", 3));
  EXPECT_EQ(reg.GetString(path, L"bare", L""), L"xy");
}

TEST_F(RegistryTest, OnlyGetExpandedStringExpands) {
  ASSERT_TRUE(reg.SetString(path, L"expand", L"%SystemRoot%\\x", REG_EXPAND_SZ));
  ASSERT_TRUE(reg.SetString(path, L"plain", L"%SystemRoot%\\x"));
  wchar_t root[MAX_PATH];
  ASSERT_NE(GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH), 0u);
  EXPECT_EQ(reg.GetExpandedString(path, L"expand", L""), std::wstring(root) + L"\\x");
  EXPECT_EQ(reg.GetString(path, L"expand", L""), L"%SystemRoot%\\x");
  EXPECT_EQ(reg.GetExpandedString(path, L"plain", L""), L"%SystemRoot%\\x");
}

TEST_F(RegistryTest, DwordsAndBinaries) {
  const unsigned char four[4] = {0x78, 0x56, 0x34, 0x12};
  const unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(reg.SetValue(path, L"four", four, 4, REG_BINARY));
  ASSERT_TRUE(reg.SetValue(path, L"eight", eight, 8, REG_BINARY));
  ASSERT_TRUE(reg.SetDword(path, L"dword", 0xCAFE));
  EXPECT_EQ(reg.GetDword(path, L"four", 7), 0x12345678u);
  EXPECT_EQ(reg.GetDword(path, L"eight", 7), 7u);
  EXPECT_EQ(reg.GetDword(path, L"dword", 7), 0xCAFEu);

  unsigned char small[4] = {};
  EXPECT_EQ(reg.GetBinary(path, L"eight", small, sizeof small), 8u);  // too big: size only
  EXPECT_EQ(small[0], 0);
  unsigned char big[8] = {};
  EXPECT_EQ(reg.GetBinary(path, L"eight", big, sizeof big), 8u);
  EXPECT_EQ(big[7], 8);
  EXPECT_EQ(reg.GetBinary(path, L"missing", big, sizeof big), 0u);

  // The second names answer as the first.
  unsigned char read[8] = {};
  EXPECT_EQ(reg.GetBytes(path, L"eight", read, sizeof read), 8u);
  EXPECT_EQ(read[7], 8);
  DWORD size = 0, type = 0;
  bool absent = true;
  EXPECT_TRUE(reg.QueryValueInfo(path, L"four", size, &type, &absent));
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_FALSE(absent);
  EXPECT_FALSE(reg.QueryValueInfo(path, L"missing", size, nullptr, &absent));
  EXPECT_TRUE(absent);
  DWORD value = 0;
  EXPECT_TRUE(reg.ReadValue(path, L"dword", &value, sizeof value));
  EXPECT_EQ(value, 0xCAFEu);
  EXPECT_FALSE(reg.ReadValue(path, L"eight", &value, sizeof value));  // does not fit
  LONG status = -1;
  EXPECT_TRUE(reg.CanOpenKey(path, 0, false, &status));
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(reg.CanOpenKey(path + L"\\absent", 0, true, &status));
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SetValueCreatesMissingKeysAndEnumerationsEnd) {
  ASSERT_TRUE(reg.SetDword(path + L"\\new\\deeper", L"v", 1));
  ASSERT_TRUE(reg.SetString(path, L"s", L"text"));
  ASSERT_TRUE(reg.CreateKey(path + L"\\other", 0, nullptr));
  std::wstring name;
  ASSERT_TRUE(reg.EnumKey(path, 0, name));
  EXPECT_EQ(name, L"new");
  ASSERT_TRUE(reg.EnumKey(path, 1, name));
  EXPECT_EQ(name, L"other");
  EXPECT_FALSE(reg.EnumKey(path, 2, name));
  DWORD size = 0, type = 0;
  ASSERT_TRUE(reg.EnumValue(path, 0, name, &size, &type));
  EXPECT_EQ(name, L"s");
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_FALSE(reg.EnumValue(path, 1, name));
  EXPECT_FALSE(reg.EnumKey(path + L"\\absent", 0, name));
}

TEST_F(RegistryTest, RegExeReadsWhatTheAccessorWroteAndTheOtherWayRound) {
  ASSERT_TRUE(reg.SetString(path, L"written", L"from accessor"));
  ASSERT_TRUE(reg.SetDword(path, L"number", 0x2A));
  const std::string key = "HKCU\\" + Narrow(path);
  const std::string listing = RunReg("query \"" + key + "\"");
  EXPECT_NE(listing.find("written"), std::string::npos) << listing;
  EXPECT_NE(listing.find("from accessor"), std::string::npos) << listing;
  EXPECT_NE(listing.find("0x2a"), std::string::npos) << listing;

  RunReg("add \"" + key + "\" /v added /t REG_EXPAND_SZ /d \"by reg\" /f");
  RunReg("add \"" + key + "\" /v count /t REG_DWORD /d 99 /f");
  EXPECT_EQ(reg.GetExpandedString(path, L"added", L"none"), L"by reg");
  EXPECT_EQ(reg.GetDword(path, L"count", 0), 99u);
}

TEST(Registry, ViewKindThreeWritesTheThirtyTwoBitView) {
  const std::wstring path = L"Software\\DirlinkWinexView" + std::to_wstring(GetCurrentProcessId());
  Windows::Registry view32(HKEY_LOCAL_MACHINE, 3);
  Windows::Registry view64(HKEY_LOCAL_MACHINE, 1);
  ASSERT_EQ(view32.view_flag(), static_cast<DWORD>(KEY_WOW64_32KEY));
  ASSERT_TRUE(view32.SetString(path, L"v", L"32"));
  EXPECT_EQ(view32.GetString(path, L"v", L""), L"32");
  EXPECT_EQ(view64.GetString(L"Software\\Wow6432Node\\" + path.substr(9), L"v", L""), L"32");
  EXPECT_FALSE(view64.OpenKey(path, 0, true));
  EXPECT_TRUE(view32.DeleteKey(path));
  EXPECT_FALSE(view64.OpenKey(L"Software\\Wow6432Node\\" + path.substr(9), 0, true));
}

TEST(Registry, SetRootKeepsTheBasePath) {
  Windows::Registry reg(HKEY_CURRENT_USER, 3);
  reg.base_path = L"Software";
  reg.SetRoot(HKEY_LOCAL_MACHINE, 1);
  EXPECT_EQ(reg.root(), HKEY_LOCAL_MACHINE);
  EXPECT_EQ(reg.view_flag(), static_cast<DWORD>(KEY_WOW64_64KEY));
  EXPECT_EQ(reg.base_path, L"Software");
  reg.SetRoot(HKEY_CURRENT_USER, 0);
  EXPECT_EQ(reg.view_flag(), 0u);
}

// Counts the key security reads and can refuse them.
struct KeySecurityReads {
  static inline std::vector<DWORD> sizes;
  static inline LONG refuse = 0;
  static LONG WINAPI Read(HKEY key, SECURITY_INFORMATION what, PSECURITY_DESCRIPTOR out, LPDWORD size) {
    sizes.push_back(*size);
    if (refuse != 0) return refuse;
    return RegGetKeySecurity(key, what, out, size);
  }
};

TEST_F(RegistryTest, KeySecurityOfMoreThanAKilobyteInBothWriteModes) {
  ASSERT_TRUE(reg.SetDword(path, L"v", 1));
  // Forty grants of 36 bytes each: a list well over the first read's 1024 bytes.
  std::vector<BYTE> list(2048);
  auto* acl = reinterpret_cast<PACL>(list.data());
  ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION));
  for (int i = 0; i < 40; ++i) {
    const std::wstring text = L"S-1-5-21-1-2-3-" + std::to_wstring(1000 + i);
    PSID sid = Windows::StringToSid(text.c_str());
    ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_READ, sid));
    FreeSid(sid);
  }
  // The test's own user keeps full access: Wine checks the list when the key opens.
  std::unique_ptr<unsigned char[]> user(Windows::QueryTokenInformation(TokenUser, nullptr));
  ASSERT_NE(user, nullptr);
  ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, KEY_ALL_ACCESS,
                                  reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid));
  SECURITY_DESCRIPTOR source = {};
  ASSERT_TRUE(InitializeSecurityDescriptor(&source, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&source, TRUE, acl, FALSE));
  Windows::SecurityAttributes large(static_cast<PSECURITY_DESCRIPTOR>(&source));
  ASSERT_EQ(large.status, 0u);

  const Windows::AclCalls before = Windows::detail::g_acl_calls;
  Windows::detail::g_acl_calls.RegGetKeySecurity = &KeySecurityReads::Read;
  for (const bool use_acl : {true, false}) {
    SCOPED_TRACE(use_acl);
    const Common::Error written = reg.SetSecurityInformation(path, large, use_acl);
    EXPECT_FALSE(written) << Narrow(Common::Error::ToString(written));
    KeySecurityReads::sizes.clear();
    std::unique_ptr<Windows::SecurityAttributes> read;
    const Common::Error error = reg.GetSecurityInformation(path, read);
    ASSERT_FALSE(error) << std::hex << Common::Error::GetCode(error) << " " << winex_test::WindowsCause(error)
                        << " " << KeySecurityReads::sizes.size();
    ASSERT_EQ(KeySecurityReads::sizes.size(), 2u);
    EXPECT_EQ(KeySecurityReads::sizes[0], 1024u);
    EXPECT_GT(KeySecurityReads::sizes[1], 1024u);
    ASSERT_EQ(read->status, 0u);
    ASSERT_NE(read->acl, nullptr);
    EXPECT_EQ(read->acl->AceCount, 41u);
  }

  KeySecurityReads::refuse = ERROR_ACCESS_DENIED;
  std::unique_ptr<Windows::SecurityAttributes> read;
  Common::Error error = reg.GetSecurityInformation(path, read);
  KeySecurityReads::refuse = 0;
  Windows::detail::g_acl_calls = before;
  EXPECT_EQ(Common::Error::GetCode(error), Windows::kRegistrySecurityFailed);
  EXPECT_EQ(winex_test::WindowsCause(error), 0x80070005u);
  EXPECT_EQ(read, nullptr);

  error = reg.GetSecurityInformation(path + L"\\missing", read);
  EXPECT_EQ(Common::Error::GetCode(error), Windows::kRegistryKeyOpenFailed);
  EXPECT_EQ(winex_test::WindowsCause(error), 0x80070002u);
  error = reg.SetSecurityInformation(path + L"\\missing", large, true);
  EXPECT_EQ(Common::Error::GetCode(error), Windows::kRegistryKeyOpenFailed);
}

TEST(Utilities, JoinQuoted) {
  const std::vector<std::wstring> two = {L"a", L"b"};
  EXPECT_EQ(Common::JoinQuoted(two, L", ", L"'"), L"'a', 'b'");
  EXPECT_EQ(Common::JoinQuoted(std::vector<std::wstring>{L"{0}"}, L";", L"\""), L"\"{0}\"");
  EXPECT_EQ(Common::JoinQuoted({}, L", ", L"'"), L"");
}

// Version resources as scripted.
struct VersionLayer : Windows::LayerNT {
  DWORD size = 64;
  UINT fixed_length = sizeof(VS_FIXEDFILEINFO);
  VS_FIXEDFILEINFO info = {};
  DWORD GetFileVersionInfoSizeW(LPCWSTR, LPDWORD) override {
    if (size == 0) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return size;
  }
  BOOL GetFileVersionInfoW(LPCWSTR, DWORD, DWORD, LPVOID) override { return TRUE; }
  BOOL VerQueryValueW(LPCVOID, LPCWSTR block, LPVOID* out, PUINT length) override {
    EXPECT_STREQ(block, L"\\");
    *out = &info;
    *length = fixed_length;
    return TRUE;
  }
};

TEST(Utilities, FileVersions) {
  DWORD most = 0, least = 0;
  wchar_t system[MAX_PATH];
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(Windows::GetFileVersion((std::wstring(system) + L"\\kernel32.dll").c_str(), &most, &least), 0u);
  EXPECT_NE(most, 0u);

  LayerScope<VersionLayer> scope;
  scope.layer.info.dwFileVersionMS = 0x00060001;
  scope.layer.info.dwFileVersionLS = 0x1DB10002;
  EXPECT_EQ(Windows::GetFileVersion(L"x.dll", &most, &least), 0u);
  EXPECT_EQ(most, 0x00060001u);
  EXPECT_EQ(least, 0x1DB10002u);
  EXPECT_EQ(Windows::GetFileVersion(L"x.dll"), 0u);
  scope.layer.fixed_length = 0;
  EXPECT_EQ(Windows::GetFileVersion(L"x.dll", &most), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  scope.layer.size = 0;
  EXPECT_EQ(Windows::GetFileVersion(L"x.dll", &most), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(Utilities, AnsiTextAndWininitLines) {
  char out[16] = {};
  EXPECT_EQ(Windows::WideToAnsi(out, sizeof out, L"abc\0def", 10), 4);
  EXPECT_STREQ(out, "abc");
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(Windows::WideToAnsi(out, sizeof out, L"abcdef", 2), 2);
  EXPECT_EQ(std::string(out, 3), "abx");

  char line[Windows::kWininitLineCapacity];
  Windows::MakeWininitRenameLine(line, nullptr, "C:\\windows", false);
  EXPECT_STREQ(line, "NUL=C:\\windows\n");
  Windows::MakeWininitRenameLine(line, nullptr, nullptr, true);
  EXPECT_STREQ(line, "DIRNUL=DIRNUL\n");
  // A target not made yet keeps its path.
  Windows::MakeWininitRenameLine(line, "C:\\windows\\new.dll", "C:\\windows", false);
  EXPECT_STREQ(line, "C:\\windows\\new.dll=C:\\windows\n");
  const std::string long_path(2000, 'p');
  Windows::MakeWininitRenameLine(line, long_path.c_str(), long_path.c_str(), false);
  EXPECT_EQ(std::strlen(line), 511u * 2 + 2);
}

TEST(Utilities, MachineKindsAndWindows) {
  // This machine: a workstation of a recent version.
  EXPECT_FALSE(Windows::IsDomainController());
  EXPECT_FALSE(Windows::IsRODC());
  EXPECT_TRUE(Windows::IsWindowsVersionOrGreater(6, 0, 0));
  EXPECT_EQ(Windows::FindTopLevelWindow("DirlinkNoSuchWindowClass"), nullptr);

  using Kind = winex_test::FakeMachine::Kind;
  struct KindCase {
    Kind kind;
    bool controller, read_only, vista, xp;
  };
  const KindCase kinds[] = {
      {Kind::kWorkstation, false, false, true, true},
      {Kind::kDomainController, true, false, true, true},
      {Kind::kReadOnlyDomainController, true, true, true, true},
      {Kind::kWindowsXP, false, false, false, true},
  };
  for (const KindCase& c : kinds) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    winex_test::FakeMachine machine(c.kind);
    EXPECT_EQ(Windows::IsDomainController(), c.controller);
    EXPECT_EQ(Windows::IsRODC(), c.read_only);
    EXPECT_EQ(Windows::IsWindowsVersionOrGreater(6, 0, 0), c.vista);
    EXPECT_EQ(Windows::IsWindowsVersionOrGreater(5, 1, 0), c.xp);
    EXPECT_EQ(Windows::IsWindowsVersionOrGreater(5, 1, 4), c.vista);  // XP has service pack 3
    EXPECT_EQ(machine.open_buffers, 0);
  }

  struct RoleCase {
    DWORD result;
    bool record;
    ULONG flags;
    int outcome;  // 1 read-only, 0 not, else the error code thrown
    DWORD cause;
  };
  const RoleCase cases[] = {
      {0, true, Windows::kDomainRoleReadOnly | 1, 1, 0},
      {0, true, 1, 0, 0},
      {ERROR_FILE_NOT_FOUND, true, Windows::kDomainRoleReadOnly, 1, 0},
      {ERROR_FILE_NOT_FOUND, false, 0, static_cast<int>(Windows::kDomainRoleQueryFailed), 0x80070002u},
      {ERROR_ACCESS_DENIED, true, 0, static_cast<int>(Windows::kDomainRoleQueryFailed), 0x80070005u},
      {ERROR_PROC_NOT_FOUND, false, 0, static_cast<int>(Windows::kDomainRoleQueryFailed), 0x8007007Fu},
      {0, false, 0, static_cast<int>(Windows::kDomainRoleMissing), 0},
  };
  winex_test::FakeMachine machine(Kind::kDomainController);
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.record << " " << c.flags);
    machine.role_status = c.result;
    machine.role_record = c.record;
    machine.role_flags = c.flags;
    try {
      EXPECT_EQ(Windows::IsRODC() ? 1 : 0, c.outcome);
    } catch (const Common::Error& error) {
      EXPECT_EQ(static_cast<int>(Common::Error::GetCode(error)), c.outcome);
      if (c.cause != 0) {
        EXPECT_EQ(winex_test::WindowsCause(error), c.cause);
      }
    }
    EXPECT_EQ(machine.open_buffers, 0);
  }
}

// Records the file calls of a move; the move now fails, as for a locked file.
struct MoveLayer : Windows::LayerNT {
  std::vector<std::wstring> calls;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  DWORD GetFileAttributesW(LPCWSTR path) override {
    calls.push_back(L"attributes " + std::wstring(path));
    return attributes;
  }
  BOOL DeleteFileW(LPCWSTR path) override {
    calls.push_back(L"delete " + std::wstring(path));
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  BOOL RemoveDirectoryW(LPCWSTR path) override {
    calls.push_back(L"rmdir " + std::wstring(path));
    return FALSE;
  }
  BOOL MoveFileW(LPCWSTR from, LPCWSTR to) override {
    calls.push_back(L"move " + std::wstring(from) + L" " + to);
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) override {
    calls.push_back(L"schedule " + std::wstring(from) + L" " + (to ? to : L"<none>") + L" " +
                    std::to_wstring(flags));
    return TRUE;
  }
};

TEST(Utilities, MovesNowOrAtRestart) {
  {
    LayerScope<MoveLayer> scope;
    EXPECT_TRUE(Windows::MoveFileAtReboot(L"\"C:\\a.dll\"", L"C:\\b.dll", Windows::kMoveSourceMustExist));
    EXPECT_TRUE(
        Windows::MoveFileAtReboot(L"C:\\d", L"", Windows::kMoveDirectory | Windows::kMoveAtRebootOnly));
    EXPECT_TRUE(Windows::MoveFileAtReboot(L"C:\\c.dll", L"", 0));
    scope.layer.attributes = INVALID_FILE_ATTRIBUTES;
    EXPECT_FALSE(Windows::MoveFileAtReboot(L"C:\\gone", L"", Windows::kMoveSourceMustExist));
    EXPECT_EQ(scope.layer.calls,
              (std::vector<std::wstring>{L"attributes C:\\a.dll", L"delete C:\\b.dll",
                                         L"move C:\\a.dll C:\\b.dll", L"schedule C:\\a.dll C:\\b.dll 5",
                                         L"schedule C:\\d <none> 4", L"delete C:\\c.dll",
                                         L"schedule C:\\c.dll <none> 5", L"attributes C:\\gone"}));
  }
  // A file that can be moved now is moved.
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring from = std::wstring(folder) + L"dirlink-move-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring to = from + L".moved";
  HANDLE file = CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_TRUE(Windows::MoveFileAtReboot(L"\"" + from + L"\"", to, Windows::kMoveSourceMustExist));
  EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Windows::MoveFileAtReboot(to, L"", 0));
  EXPECT_EQ(GetFileAttributesW(to.c_str()), INVALID_FILE_ATTRIBUTES);

  // Before NT the ANSI functions move it now; the layer's wide ones are not asked.
  file = CreateFileW(from.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  {
    winex_test::FakeMachine machine;
    machine.before_nt = true;
    LayerScope<MoveLayer> scope;
    EXPECT_TRUE(Windows::MoveFileAtReboot(from, to, Windows::kMoveSourceMustExist));
    EXPECT_EQ(scope.layer.calls, std::vector<std::wstring>{L"attributes " + from});
    // A path the ANSI buffers cannot hold is refused.
    EXPECT_FALSE(Windows::MoveFileAtReboot(std::wstring(MAX_PATH, L'p'), L"", 0));
  }
  EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(to.c_str()), INVALID_FILE_ATTRIBUTES);
  DeleteFileW(to.c_str());
}

// An authority without the re-logon package, counting the lookups.
struct FakeRelogon {
  static inline int lookups = 0;
  static inline std::string asked;
  static NTSTATUS NTAPI Connect(PHANDLE connection) {
    *connection = reinterpret_cast<HANDLE>(0x42);
    return 0;
  }
  static NTSTATUS NTAPI Lookup(HANDLE, PLSA_STRING name, PULONG) {
    ++lookups;
    asked.assign(name->Buffer, name->Length);
    EXPECT_EQ(name->MaximumLength, name->Length);
    return static_cast<NTSTATUS>(0xC00000FE);  // no such package
  }
  static NTSTATUS NTAPI Deregister(HANDLE) { return 0; }
  static NTSTATUS NTAPI Free(PVOID) { return 0; }
  static ULONG NTAPI ToWin(NTSTATUS) { return ERROR_NO_SUCH_PACKAGE; }
};

TEST(Utilities, RelogonProbeRunsOnce) {
  // Wine's own authority lacks the package too.
  EXPECT_NE(Windows::InitRelogonSupport(), 0u);
  const Windows::RelogonCalls before = Windows::detail::g_relogon_calls;
  Windows::detail::g_relogon_calls = {&FakeRelogon::Connect,    &FakeRelogon::Lookup,
                                      &FakeRelogon::Deregister, reinterpret_cast<void*>(&FakeRelogon::Free),
                                      &FakeRelogon::Free,       &FakeRelogon::ToWin};
  for (int i = 0; i < 3; ++i) {
    SetLastError(0);
    EXPECT_FALSE(i % 2 == 0 ? Windows::IsRelogonSupported() : Windows::IsRelogonPackageRegistered());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PACKAGE));
  }
  EXPECT_EQ(FakeRelogon::lookups, 1);
  EXPECT_EQ(FakeRelogon::asked, "QUENLOR_RELOGON_AUTHENTICATION_PACKAGE");
  Windows::detail::g_relogon_calls = before;
}

TEST(Utilities, WininitRenamesInTheirSection) {
  char temp[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
  const std::string folder = std::string(temp) + "dirlink-wininit-" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string path = folder + "\\WININIT.INI";
  auto write = [&](const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fputs(text.c_str(), file);
    std::fclose(file);
  };
  auto read = [&] {
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      char buffer[256];
      while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
      std::fclose(file);
    }
    return text;
  };
  struct Case {
    const char* before;  // null: no file
    unsigned earlier;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, 0, "[Rename]\nNUL=a\n"},
      {"[boot]\nx=1\n", 0, "[boot]\nx=1\n\n[Rename]\nNUL=a\n"},
      {"[boot]\n[RENAME]\nNUL=first\nNUL=second\n[other]\n", 2,
       "[boot]\n[RENAME]\nNUL=first\nNUL=second\nNUL=a\n[other]\n"},
      {"[Rename]\nNUL=first\n", 0, "[Rename]\nNUL=a\nNUL=first\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before == nullptr ? "none" : c.before);
    DeleteFileA(path.c_str());
    if (c.before != nullptr) write(c.before);
    EXPECT_TRUE(Windows::WriteWininitRename(folder, "NUL=a\n", c.earlier));
    EXPECT_EQ(read(), c.after);
  }
  // The copy cannot be made: the file stays as it was.
  write("[Rename]\nNUL=kept\n");
  const std::string blocker = folder + "\\WININIT.IN$";
  ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
  EXPECT_FALSE(Windows::WriteWininitRename(folder, "NUL=a\n", 0));
  EXPECT_EQ(read(), "[Rename]\nNUL=kept\n");
  RemoveDirectoryA(blocker.c_str());
  DeleteFileA(path.c_str());
  RemoveDirectoryA(folder.c_str());
}

}  // namespace
