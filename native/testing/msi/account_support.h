// What the permission-action tests share: the test account's names, access-list entries as records (in list
// order) read from a list or from a machine key, a test service of the service manager, and the common
// CustomActionData branch that the framework's informer reads.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/ca_data.h"
#include "testing/msi/security_support.h"

namespace inst_supp_test {

inline std::wstring TestUserName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  GetUserNameW(name, &size);
  return name;
}

inline std::wstring TestComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(name, &size);
  return name;
}

struct AceRecord {
  BYTE type;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  std::wstring sid;
  DWORD mask;
  BYTE flags;
  auto operator<=>(const AceRecord&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const AceRecord& ace) {
  return out << (ace.type == ACCESS_DENIED_ACE_TYPE ? "deny " : "allow ") << Common::WideToUtf8(ace.sid) << " 0x" << std::hex
             << ace.mask << " flags " << int(ace.flags) << std::dec;
}

inline std::vector<AceRecord> AclRecords(PACL acl) {
  std::vector<AceRecord> entries;
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(acl, i, &entry)) break;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    entries.push_back({allowed->Header.AceType, SidText(&allowed->SidStart), allowed->Mask,
                       allowed->Header.AceFlags});
  }
  return entries;
}

// The list of a key below HKEY_LOCAL_MACHINE (64-bit view); empty when the key is missing.
inline std::vector<AceRecord> MachineKeyRecords(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | KEY_WOW64_64KEY, &key) != 0) return {};
  DWORD size = 0;
  RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  std::vector<unsigned char> block(size);
  std::vector<AceRecord> entries;
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, block.data(), &size) == 0 &&
      GetSecurityDescriptorDacl(block.data(), &present, &acl, &defaulted)) {
    entries = AclRecords(acl);
  }
  RegCloseKey(key);
  return entries;
}

// A fresh key below HKEY_LOCAL_MACHINE (64-bit view) whose list holds Administrators alone (the test account
// is one): the account's own entry comes only from a grant.
inline void CreateMachineKey(const std::wstring& path) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                            nullptr, &key, nullptr),
            0)
      << Common::WideToUtf8(path);
  Windows::SecurityAttributes administrators(Windows::WellKnownSids::kAdministrators, KEY_ALL_ACCESS, 3,
                                             static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, administrators.head.lpSecurityDescriptor), 0);
  RegCloseKey(key);
}

inline void DeleteMachineKey(const std::wstring& path) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), KEY_WOW64_64KEY, 0);
}

// A demand-start service of the name under the account (null: LocalSystem), deleted at scope end.
class TestService {
 public:
  TestService(const wchar_t* name, const wchar_t* account) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service_ = CreateServiceW(manager_, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                              SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, L"C:\\windows\\system32\\notepad.exe",
                              nullptr, nullptr, nullptr, account, account ? L"" : nullptr);
    EXPECT_NE(service_, nullptr) << GetLastError();
  }
  ~TestService() {
    if (service_ != nullptr) {
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    CloseServiceHandle(manager_);
  }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// The common branch the framework's informer reads, as an installation's preparation leaves it.
inline void PrepareCommonBranch(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, GUID{}));
  ASSERT_TRUE(data);
  EXPECT_TRUE(data->SetProperty(L"ENABLE_COMMON_ERRORS", L"0"));
  EXPECT_TRUE(data->SetProperty(L"CURRENT_LANGUAGE", L""));
  EXPECT_TRUE(data->Flush());
}

// The "TAVRIX:" lines among the session's lines since the last call.
template <typename Session>
std::vector<std::string> TavrixLines(Session& session) {
  std::vector<std::string> lines;
  for (const std::string& line : session.TakeLines()) {
    if (line.rfind("TAVRIX:", 0) == 0) lines.push_back(line);
  }
  return lines;
}

}  // namespace inst_supp_test
