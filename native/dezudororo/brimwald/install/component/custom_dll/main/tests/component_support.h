// Test helper of the component tests: machine registry values in either view, the Wine user as an account of
// the scripted machine (its real name and SID, so that the real look-ups agree), and the folder access-list
// writes and inheritance sources through fakes (Wine keeps no folder lists), with the package's storage
// folder and COM application made as an installation would have them.
//
//   winex_test::FakeMachine machine;
//   const std::wstring account = component_test::AddWineUser(machine);
//   component_test::AccountEnvironment environment(storage_folder);
//   ... install body ...
//   EXPECT_EQ(component_test::FolderWrites().front(), storage_folder);
#pragma once

#include <windows.h>

#include <aclapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "dezudororo/managers/security/certs/install/impl/install_msi.h"
#include "testing/msi/account_support.h"
#include "testing/msi/security_support.h"
#include "testing/override.h"
#include "winex/security.h"

namespace component_test {

inline void DeleteMachineKey(const std::wstring& path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == 0) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

// "(none)" when the value is missing.
inline std::wstring ReadMachineString(const std::wstring& path, const std::wstring& name,
                                      REGSAM view = KEY_WOW64_64KEY) {
  wchar_t value[512] = {};
  DWORD size = sizeof value;
  const DWORD flags =
      RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY ? RRF_SUBKEY_WOW6432KEY : RRF_SUBKEY_WOW6464KEY);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), flags, nullptr, value, &size) != 0) {
    return L"(none)";
  }
  return value;
}

inline void WriteMachineString(const std::wstring& path, const std::wstring& name, const std::wstring& value,
                               REGSAM view = KEY_WOW64_64KEY) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr,
                            &key, nullptr),
            0);
  RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

inline bool IsMember(const winex_test::FakeMachine& machine, const std::wstring& group,
                     const std::wstring& sid) {
  const std::vector<std::wstring> members = machine.Members(group);
  return std::find(members.begin(), members.end(), sid) != members.end();
}

// The Wine user among the machine's accounts (the domain's on a domain controller) and the Backup Operators
// group; the account as the installer passes it (".\user", or "DOMAIN\user" on a controller).
inline std::wstring AddWineUser(winex_test::FakeMachine& machine) {
  const std::wstring user = inst_supp_test::TestUserName();
  machine.computer = inst_supp_test::TestComputerName();
  const bool controller = !machine.domain_flat.empty();
  machine.accounts.push_back({controller ? machine.domain_flat : machine.computer, user,
                              inst_supp_test::CurrentUserSid(), SidTypeUser});
  machine.accounts.push_back({L"BUILTIN", L"Backup Operators", L"S-1-5-32-551", SidTypeAlias});
  machine.AddGroup(L"Backup Operators");
  machine.AddGroup(L"Administrators");
  return (controller ? machine.domain_flat : std::wstring(L".")) + L"\\" + user;
}

inline std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  return text;
}

// The folders whose access lists were written, in order, lower-cased.
inline std::vector<std::wstring>& FolderWrites() {
  static std::vector<std::wstring> writes;
  return writes;
}

inline DWORD WINAPI RecordFolderWrite(LPWSTR name, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL,
                                      PACL) {
  FolderWrites().push_back(Lower(name));
  return 0;
}

// A grant on a folder it opened, recorded the same way; other objects' lists are the machine's.
inline DWORD WINAPI RecordOpenedFolderWrite(HANDLE object, SE_OBJECT_TYPE type, SECURITY_INFORMATION flags,
                                            PSID owner, PSID group, PACL dacl, PACL sacl) {
  if (type != SE_FILE_OBJECT) return SetSecurityInfo(object, type, flags, owner, group, dacl, sacl);
  FolderWrites().push_back(Lower(inst_supp_test::HandlePath(object)));
  return 0;
}

inline DWORD WINAPI NoInheritedEntries(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, BOOL, GUID**, DWORD,
                                       PACL, PFN_OBJECT_MGR_FUNCTS, PGENERIC_MAPPING, PINHERITED_FROMW) {
  return 0;
}

inline constexpr wchar_t kComApplicationKey[] = L"AppID\\{27AF75ED-20D9-11D1-B1CE-00805FC1270E}";

// The storage folder and the COM application made, both fakes in place, for the object's life.
class AccountEnvironment {
 public:
  explicit AccountEnvironment(const std::wstring& storage_folder) {
    std::filesystem::create_directories(storage_folder);
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kComApplicationKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              0);
    RegCloseKey(key);
  }
  ~AccountEnvironment() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kComApplicationKey);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, kComApplicationKey);
  }
  AccountEnvironment(const AccountEnvironment&) = delete;
  AccountEnvironment& operator=(const AccountEnvironment&) = delete;

  // Whether the COM application's launch permission was written.
  static bool HasLaunchPermission() {
    return RegGetValueW(HKEY_CLASSES_ROOT, kComApplicationKey, L"LaunchPermission", RRF_RT_REG_BINARY,
                        nullptr, nullptr, nullptr) == 0;
  }

 private:
  native_testing::Override<decltype(Windows::detail::g_acl_calls.SetNamedSecurityInfoW)> write_{
      Windows::detail::g_acl_calls.SetNamedSecurityInfoW, &RecordFolderWrite};
  native_testing::Override<decltype(Windows::detail::g_acl_calls.SetSecurityInfo)> write_opened_{
      Windows::detail::g_acl_calls.SetSecurityInfo, &RecordOpenedFolderWrite};
  native_testing::Override<InheritanceCalls> inheritance_{detail::g_inheritance_calls,
                                                          InheritanceCalls{&NoInheritedEntries}};
};

}  // namespace component_test
