// Which folders count as the Program Files folder, and the SIDs the service-account collector gathers from a
// scripted service manager and the scripted machine's accounts.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/fake_machine/fake_machine.h"
#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/commands.h"
#include "inst_supp/msi_supp/custom_actions/folder_permissions/lib/impl/service_user_sids_collector.h"
#include "inst_supp/service_supp/windows_service.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using FolderPermissions::ServiceUserSidsCollector;

TEST(FolderPermissions, ProgramFilesByWholePathComponents) {
  const std::wstring base = L"C:\\Program Files";
  struct Case {
    std::wstring folder;
    bool inside;
  };
  const std::vector<Case> cases = {
      {L"C:\\Program Files", true},
      {L"C:\\Program Files\\", true},
      {L"c:\\program files\\Quenlor\\App\\", true},
      {L"C:/Program Files/Quenlor", true},
      {L"C:\\PROGRAM FILES\\Quenlor", true},
      {L"C:\\Program FilesX\\App", false},
      {L"D:\\Data\\C:\\Program Files\\App", false},
      {L"C:\\Program", false},
      {L"D:\\Data", false},
      {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderPermissions::IsInProgramFiles(c.folder, base), c.inside) << std::string(c.folder.begin(), c.folder.end());
  }
  EXPECT_TRUE(FolderPermissions::IsInProgramFiles(L"C:\\Program Files\\App", base + L"\\"));
  EXPECT_FALSE(FolderPermissions::IsInProgramFiles(L"C:\\App", L""));
  EXPECT_EQ(FolderPermissions::GetNativeTargetDir(), L"C:\\Program Files");
}

// The scripted manager: services by name with their start accounts.
std::map<std::wstring, std::wstring> g_accounts;
std::vector<std::wstring> g_opened;

SC_HANDLE WINAPI OpenManager(LPCWSTR, LPCWSTR, DWORD) {
  return reinterpret_cast<SC_HANDLE>(1);
}
SC_HANDLE WINAPI OpenService(SC_HANDLE, LPCWSTR name, DWORD) {
  if (g_accounts.count(name) == 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  g_opened.push_back(name);
  return reinterpret_cast<SC_HANDLE>(g_opened.size() + 1);
}
BOOL WINAPI CloseService(SC_HANDLE) {
  return TRUE;
}
BOOL WINAPI QueryConfig(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) {
  const std::wstring& account = g_accounts[g_opened.at(reinterpret_cast<std::size_t>(service) - 2)];
  const DWORD wanted = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + (account.size() + 2) * sizeof(wchar_t));
  *needed = wanted;
  if (config == nullptr || size < wanted) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *config = {};
  auto* text = reinterpret_cast<wchar_t*>(config + 1);
  account.copy(text, account.size());
  text[account.size()] = L'\0';
  text[account.size() + 1] = L'\0';
  config->lpServiceStartName = text;
  config->lpBinaryPathName = text + account.size() + 1;
  return TRUE;
}

class Collector : public testing::Test {
 protected:
  Collector() {
    machine_.computer = L"PC01";
    ServiceSupp::ScmCalls& scm = ServiceSupp::detail::g_scm_calls;
    scm.OpenSCManagerW = &OpenManager;
    scm.OpenServiceW = &OpenService;
    scm.CloseServiceHandle = &CloseService;
    scm.QueryServiceConfigW = &QueryConfig;
    g_accounts = {{L"Own", L".\\svc"},          {L"Named", L"PC01\\Svc"}, {L"System", L"LocalSystem"},
                  {L"Empty", L""},              {L"Network", L"NT AUTHORITY\\NetworkService"},
                  {L"Ghost", L".\\nobody"}};
    g_opened.clear();
  }

  winex_test::FakeMachine machine_;
  native_testing::Override<ServiceSupp::ScmCalls> scm_{ServiceSupp::detail::g_scm_calls};
};

TEST_F(Collector, ServiceAccountsJoinTheBuiltInSids) {
  const std::wstring svc = machine_.AddUser(L"svc").sid;
  ServiceUserSidsCollector collector;
  EXPECT_EQ(collector.GetServiceUserSids(), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20");
  // Built-in accounts, the manager's empty name and a missing service add nothing.
  for (const wchar_t* service : {L"System", L"Empty", L"Network", L"Missing"}) collector.OnData(service);
  EXPECT_EQ(collector.GetServiceUserSids(), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20");
  EXPECT_EQ(g_opened, (std::vector<std::wstring>{L"System", L"System", L"Empty", L"Empty", L"Network", L"Network"}));
  // ".\svc" and "PC01\Svc" are one account: its SID once, in order.
  collector.OnData(L"Own");
  collector.OnData(L"Named");
  EXPECT_EQ(collector.GetServiceUserSids(), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20;" + svc);
  EXPECT_EQ(machine_.Count("LookupAccountNameW"), 4);  // the size query and the lookup, twice
}

TEST_F(Collector, AnAccountWithoutSidFails) {
  ServiceUserSidsCollector collector;
  const Common::Error error = native_testing::Thrown([&] { collector.OnData(L"Ghost"); });
  EXPECT_EQ(Common::Error::GetCode(error), 0x450001u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to obtain sid of user 'pc01\\nobody'");
  EXPECT_EQ(native_testing::WindowsErrorOf(error), 0x80070534u);  // ERROR_NONE_MAPPED
  EXPECT_EQ(collector.GetServiceUserSids(), L"S-1-5-0x20-0x220;S-1-5-18;S-1-5-20");
}

}  // namespace
