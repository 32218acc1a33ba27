// fennik.dll's service exports in an installation and a removal of their package by msiexec: two services of
// the test service program (B depends on A) created, started and checked against the HTTP transport's
// loopback peer, then stopped and deleted by Wine's service manager; their keys read back from the registry.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dezudororo/common/http/tests/peer.h"
#include "frame/tests/support.h"
#include "testing/msi/installer_run.h"
#include "testing/msi/session.h"

namespace {

const inst_supp_test::Package& Services() {
  static const inst_supp_test::Package package =
      inst_supp_test::TestPackage(L"fennik_services.msi", SERVICES_PRODUCT_CODE);
  return package;
}

struct Logged {
  DWORD result;
  std::string log;
};

Logged Msiexec(const std::wstring& mode) {
  char temp[MAX_PATH + 1];
  GetTempPathA(MAX_PATH, temp);
  const std::string store = std::string(temp) + "fennik_services_package_store.xml";
  std::ofstream(store, std::ios::binary | std::ios::trunc)
      << "<custom_action_data><branch id=\"00000000-0000-0000-0000-000000000000\"><property "
         "name=\"MsiHiddenProperties\"></property></branch></custom_action_data>";
  const std::wstring log = Services().path + L"." + mode.substr(1) + L".log";
  DeleteFileW(log.c_str());
  const frame_test::Finished run = frame_test::Run(
      L"msiexec.exe " + mode + L" \"" + Services().path + L"\" /qn /l*v \"" + log + L"\" SERVICES_STORE=\"" +
      inst_supp_test::AnnouncedStore(std::wstring(store.begin(), store.end())) + L"\" HEALTH_PORT=" +
      std::to_wstring(HttpPeer::g_ports[0]));
  DeleteFileA(store.c_str());
  return {run.exit_code, frame_test::ReadInstallerLog(log)};
}

std::size_t At(const std::string& log, const std::string& text) {
  const std::size_t at = log.find(text);
  EXPECT_NE(at, std::string::npos) << text;
  return at;
}

DWORD State(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const DWORD state = service != nullptr && QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return state;
}

// A value of the service's key; "(no key)" without the key.
std::wstring KeyValue(const wchar_t* name, const wchar_t* value) {
  const std::wstring key = std::wstring(L"SYSTEM\\CurrentControlSet\\Services\\") + name;
  wchar_t data[512] = {};
  DWORD size = sizeof(data) - sizeof(wchar_t);
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return L"(no key)";
  const LONG read = RegQueryValueExW(opened, value, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(opened);
  return read == ERROR_SUCCESS ? std::wstring(data) : L"(no value)";
}

std::wstring ProgramFile(const wchar_t* name) {
  wchar_t files[MAX_PATH] = {};
  GetEnvironmentVariableW(L"ProgramFiles", files, MAX_PATH);
  return std::wstring(files) + L"\\dirlink-service-actions\\" + name;
}

TEST(ServicesPackage, ServicesAreInstalledStartedHealthyStoppedAndRemoved) {
  inst_supp_test::RemoveIfInstalled(Services());
  const Logged install = Msiexec(L"/i");
  ASSERT_EQ(install.result, 0u) << install.log;
  // A first, then B, each created and started; A's health asked once.
  EXPECT_LT(At(install.log, "InstallServices: InstallService::Execute: Name = dirlinkE2EA"),
            At(install.log, "InstallServices: InstallService::Execute: Name = dirlinkE2EB"));
  EXPECT_LT(At(install.log, "(dirlinkE2EA) StartServices: StartServiceA::Execute: attempt = 1"),
            At(install.log, "(dirlinkE2EB) StartServices: StartServiceA::Execute: attempt = 1"));
  EXPECT_LT(At(install.log, "(dirlinkE2EB) StartServices: StartServiceA::Execute: attempt = 1"),
            At(install.log, "(dirlinkE2EA) StartServices: CheckServiceHealth::Execute: Success."));
  At(install.log, "(dirlinkE2EB) StartServices: CheckServiceHealth::Execute: The health check is not specified");
  EXPECT_EQ(State(L"dirlinkE2EA"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(State(L"dirlinkE2EB"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(KeyValue(L"dirlinkE2EA", L"ImagePath"), L"\"" + ProgramFile(L"a.exe") + L"\"");
  EXPECT_EQ(KeyValue(L"dirlinkE2EB", L"DisplayName"), L"dirlink E2E B");

  const Logged removal = Msiexec(L"/x");
  EXPECT_EQ(removal.result, 0u) << removal.log;
  // The dependent service stops first; both are deleted.
  EXPECT_LT(At(removal.log, "(dirlinkE2EB) StopServices: StopService::Execute: Name = dirlinkE2EB"),
            At(removal.log, "(dirlinkE2EA) StopServices: StopService::Execute: Name = dirlinkE2EA"));
  At(removal.log, "UninstallServices: UninstallService::Execute: Delete the server.");
  At(removal.log, "(dirlinkE2EA) StopServices: StopService::Execute: WindowsProcessManager::WaitExitOrTerminateProcess: "
                  "The process is completed or not found.");
  EXPECT_EQ(State(L"dirlinkE2EA"), 0u);
  EXPECT_EQ(KeyValue(L"dirlinkE2EA", L"ImagePath"), L"(no key)");
  EXPECT_EQ(KeyValue(L"dirlinkE2EB", L"ImagePath"), L"(no key)");
  inst_supp_test::RemoveIfInstalled(Services());
}

}  // namespace
