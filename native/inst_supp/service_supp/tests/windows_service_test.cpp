// The service object on Wine's Service Control Manager with the test service program: created, configured,
// started, stopped and deleted for real.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "frame/tests/support.h"
#include "inst_supp/service_supp/windows_service.h"
#include "testing/thrown.h"

namespace {

using native_testing::WindowsErrorOf;
using ServiceSupp::ServiceParameters;
using ServiceSupp::WindowsService;

const std::wstring kService = L"dirlink-windows-service-probe";

ServiceParameters Record(const std::wstring& options) {
  ServiceParameters record;
  record.ServiceName = kService;
  record.StartType = SERVICE_DEMAND_START;
  record.BinaryPathName = L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_test_service.exe\" " + options;
  return record;
}

class WindowsServiceTest : public testing::Test {
 protected:
  void SetUp() override { Remove(); }
  void TearDown() override { Remove(); }
  // A service an earlier run or case left: stopped and deleted.
  void Remove() {
    if (!service_.IsExist()) return;
    native_testing::Thrown([&] { service_.Stop(); });
    native_testing::Thrown([&] { service_.Delete(); });
    for (int i = 0; i < 100 && service_.IsExist(); ++i) Sleep(100);
  }

  WindowsService service_{kService, L""};
};

TEST_F(WindowsServiceTest, CreateWritesEachFieldAndConfigReadsThemBack) {
  EXPECT_FALSE(service_.IsExist());
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  ServiceParameters record = Record(L"");
  record.DisplayName = L"dirlink service object probe";
  record.ErrorControl = SERVICE_ERROR_IGNORE;
  record.Dependencies = {L"RpcSs", L"PlugPlay"};
  record.ServiceStartName = std::wstring(computer) + L"\\probeuser";
  record.Password = L"secret";
  service_.Create(record);
  ASSERT_TRUE(service_.IsExist());

  ServiceParameters config = service_.GetConfig();
  EXPECT_EQ(config.ServiceName, kService);
  EXPECT_EQ(config.ServiceType, static_cast<std::uint32_t>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config.StartType, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
  EXPECT_EQ(config.ErrorControl, static_cast<std::uint32_t>(SERVICE_ERROR_IGNORE));
  EXPECT_EQ(config.BinaryPathName, record.BinaryPathName);
  EXPECT_EQ(config.DisplayName, record.DisplayName);
  // Wine's manager answers no dependencies; the service's key holds what Create wrote.
  wchar_t depends[64] = {};
  DWORD bytes = sizeof(depends);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (L"System\\CurrentControlSet\\Services\\" + kService).c_str(),
                         L"DependOnService", RRF_RT_REG_MULTI_SZ, nullptr, depends, &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(depends, bytes / sizeof(wchar_t)), std::wstring(L"RpcSs\0PlugPlay\0\0", 16));
  EXPECT_EQ(config.ServiceStartName, L".\\probeuser");  // the dot form of the local account
  EXPECT_EQ(config.Password, L"");
  // The record as given and as read are the same service description.
  record.ServiceType = SERVICE_WIN32_OWN_PROCESS;
  record.ServiceStartName = L"probeuser";
  record.Password.clear();
  record.Dependencies.clear();  // as Wine answers them
  EXPECT_FALSE(config != record);

  // A default record changes nothing; a given field changes only that one.
  service_.SetConfig(ServiceParameters());
  EXPECT_FALSE(service_.GetConfig() != config);
  ServiceParameters start;
  start.StartType = SERVICE_DISABLED;
  service_.SetConfig(start);
  config.StartType = SERVICE_DISABLED;
  EXPECT_FALSE(service_.GetConfig() != config);

  service_.SetDescription(L"");
  EXPECT_EQ(service_.GetDescription(), L"");
  service_.SetDescription(L"What the probe does.");
  EXPECT_EQ(service_.GetDescription(), L"What the probe does.");
  service_.Delete();

  // No account: LocalSystem; the kinds not given are own process, automatic start, normal error control.
  ServiceParameters plain;
  plain.ServiceName = kService;
  plain.BinaryPathName = Record(L"").BinaryPathName;
  for (int i = 0; i < 100 && service_.IsExist(); ++i) Sleep(100);
  service_.Create(plain);
  config = service_.GetConfig();
  EXPECT_EQ(config.ServiceStartName, L"LocalSystem");
  EXPECT_EQ(config.StartType, static_cast<std::uint32_t>(SERVICE_AUTO_START));
  EXPECT_EQ(config.ErrorControl, static_cast<std::uint32_t>(SERVICE_ERROR_NORMAL));
  EXPECT_TRUE(config.Dependencies.empty());
  const Common::Error twice = native_testing::Thrown([&] { service_.Create(plain); });
  EXPECT_EQ(Common::Error::GetCode(twice), ServiceSupp::kCreateErrorCode);
  EXPECT_EQ(WindowsErrorOf(twice), 0x80070000u + ERROR_SERVICE_EXISTS);
}

TEST_F(WindowsServiceTest, StartStopAndDelete) {
  service_.Create(Record(L"--start-delay 600"));
  EXPECT_TRUE(service_.IsStopped());
  service_.Stop();  // stopped: nothing sent
  service_.Start();
  EXPECT_FALSE(service_.IsStopped());
  EXPECT_TRUE(service_.IsStoppable());
  EXPECT_NE(service_.GetProcessId(), 0u);
  service_.Start();  // already running
  service_.Stop();
  EXPECT_TRUE(service_.IsStopped());
  EXPECT_EQ(service_.GetProcessId(), 0u);

  // Deleted while running: gone once stopped.
  service_.Start();
  service_.Delete();
  const Common::Error again = native_testing::Thrown([&] { service_.Delete(); });
  EXPECT_EQ(Common::Error::GetCode(again), ServiceSupp::kDeleteErrorCode);
  EXPECT_EQ(WindowsErrorOf(again), 0x80070000u + ERROR_SERVICE_MARKED_FOR_DELETE);
  service_.Stop();
  for (int i = 0; i < 100 && service_.IsExist(); ++i) Sleep(100);
  EXPECT_FALSE(service_.IsExist());
  const Common::Error missing = native_testing::Thrown([&] { service_.Start(); });
  EXPECT_EQ(Common::Error::GetCode(missing), ServiceSupp::kOpenServiceErrorCode);
  EXPECT_EQ(WindowsErrorOf(missing), 0x80070000u + ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(WindowsServiceTest, FailedStartAndRefusedStop) {
  service_.Create(Record(L"--exit-code 3"));
  const Common::Error exited = native_testing::Thrown([&] { service_.Start(); });
  EXPECT_EQ(Common::Error::GetCode(exited), ServiceSupp::kWaitStatusErrorCode);
  EXPECT_EQ(WindowsErrorOf(exited), 0x80070003u);
  EXPECT_EQ(Common::Error::ToString(exited),
            L"Failed to wait for the status change of service '" + kService + L"'.");
  service_.Delete();
  for (int i = 0; i < 100 && service_.IsExist(); ++i) Sleep(100);

  service_.Create(Record(L"--ignore-stop"));
  service_.Start();
  EXPECT_FALSE(service_.IsStoppable());
  const Common::Error refused = native_testing::Thrown([&] { service_.Stop(); });
  EXPECT_EQ(Common::Error::GetCode(refused), ServiceSupp::kStopErrorCode);
  EXPECT_NE(WindowsErrorOf(refused), 0u);
  // The test's own end: the program ended from outside.
  const DWORD pid = service_.GetProcessId();
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
  ASSERT_NE(process, nullptr);
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
}

}  // namespace
