// The deletion at the next start of the system, as the prefix's Session Manager key records it, and the
// Windows layer's restart moves and service start names against the prefix's own manager.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "file/windows/winnt_dir_requests.h"
#include "testing/reg_run.h"
#include "winex/utils.h"
#include "winnt_dir_test_support.h"

namespace {

constexpr char kSessionManager[] = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager";

std::string RegQuery() {
  return native_testing::RunReg(std::string("query \"") + kSessionManager + "\" /v PendingFileRenameOperations");
}

// Removes the value at the end of the test.
struct PendingValueScope {
  ~PendingValueScope() {
    std::system(
        (std::string("reg delete \"") + kSessionManager + "\" /v PendingFileRenameOperations /f >NUL 2>&1")
            .c_str());
  }
};

TEST(WinntPendingRename, DeletionOfADriveFileWithoutTarget) {
  PendingValueScope scope;
  auto dir = winnt_test::OpenNtDir(L"C:\\windows");
  ASSERT_NE(dir, nullptr);
  Common::PendingRenameRequest request;
  request.source = L"C:\\a.tmp";
  dir->IOCTL(&request);
  EXPECT_EQ(winnt_test::CodeOf(*dir), 0u);
  const std::string value = RegQuery();
  EXPECT_NE(value.find("C:\\a.tmp"), std::string::npos) << value;

  Common::PendingRenameRequest rename;
  rename.source = L"b.tmp";  // against the directory
  rename.target = L"c.tmp\\";
  dir->IOCTL(&rename);
  EXPECT_EQ(winnt_test::CodeOf(*dir), 0u);
  const std::string both = RegQuery();
  EXPECT_NE(both.find("C:\\windows\\b.tmp"), std::string::npos) << both;
  EXPECT_NE(both.find("C:\\windows\\c.tmp"), std::string::npos) << both;
}

TEST(WindowsLayer, ALockedFileIsScheduledAtRestart) {
  PendingValueScope scope;
  wchar_t temp[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring source = std::wstring(temp) + L"dirlink-locked-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring target = source + L".new";
  HANDLE held = CreateFileW(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Windows::MoveFileAtReboot(source, target, Windows::kMoveSourceMustExist));
  CloseHandle(held);
  EXPECT_NE(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);  // still there until the restart
  const std::string value = RegQuery();
  const std::string narrow(source.begin(), source.end());
  EXPECT_NE(value.find(narrow), std::string::npos) << value;
  EXPECT_NE(value.find(narrow + ".new"), std::string::npos) << value;
  DeleteFileW(source.c_str());
}

// A service of the prefix's manager that runs as a local account, never started.
struct ServiceScope {
  explicit ServiceScope(const wchar_t* account) {
    manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, L"C:\\windows\\system32\\notepad.exe",
                             nullptr, nullptr, nullptr, account, L"Pa55word!");
  }
  ~ServiceScope() {
    if (service != nullptr) {
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  static constexpr wchar_t name[] = L"DirlinkWinexStartName";
  SC_HANDLE manager;
  SC_HANDLE service;
};

TEST(WindowsLayer, ServiceStartNames) {
  {
    ServiceScope scope(L".\\svc");
    ASSERT_NE(scope.service, nullptr) << GetLastError();
    std::wstring account = L"old";
    EXPECT_EQ(Windows::GetServiceStartName(ServiceScope::name, account, nullptr), 0u);
    EXPECT_EQ(account, L"svc");
    Windows::ServiceConfigBlock config;
    EXPECT_EQ(Windows::QueryServiceConfigAlloc(scope.service, &config), 0u);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->lpBinaryPathName, L"C:\\windows\\system32\\notepad.exe");
    EXPECT_EQ(Windows::QueryServiceConfigAlloc(scope.service, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  {
    ServiceScope scope(nullptr);  // the system's own account
    ASSERT_NE(scope.service, nullptr) << GetLastError();
    std::wstring account;
    EXPECT_EQ(Windows::GetServiceStartName(ServiceScope::name, account, nullptr), 0u);
    EXPECT_EQ(account, L"LocalSystem");
  }
  {
    ServiceScope scope(L"");  // an empty start name
    ASSERT_NE(scope.service, nullptr) << GetLastError();
    std::wstring account = L"old";
    EXPECT_EQ(Windows::GetServiceStartName(ServiceScope::name, account, nullptr), 13u) << account;
  }
  std::wstring account = L"old";
  EXPECT_EQ(Windows::GetServiceStartName(L"DirlinkNoSuchService", account, nullptr),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(account, L"");
}

}  // namespace
