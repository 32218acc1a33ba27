// The service and process managers with a capturing tracer, on real child processes and on a fake of the
// process calls; the early-launch registration with the system's function replaced (Wine has none).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/elam.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/service_supp/windows_process.h"
#include "testing/msi/lines_tracer.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using inst_supp_test::Lines;
using inst_supp_test::LinesTracer;
using native_testing::Thrown;
using native_testing::WindowsErrorOf;

HANDLE Child(DWORD lifetime_ms) {
  return frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe\" " +
                           std::to_wstring(lifetime_ms));
}

TEST(ProcessManagerTest, WaitsThenTerminatesWithItsLines) {
  EXPECT_EQ(Common::Error::GetCode(Thrown([] { RestartServices::WindowsProcessManager manager(nullptr); })),
            RestartServices::kInternalErrorCode);
  auto tracer = std::make_shared<LinesTracer>();
  RestartServices::WindowsProcessManager manager(tracer);
  manager.WaitExitOrTerminateProcess(0, 5000);
  const std::wstring wait = L"WindowsProcessManager::WaitExitOrTerminateProcess: ";
  EXPECT_EQ(tracer->Take(),
            (Lines{wait + L"id = 0, timeout = 5000", wait + L"The process is completed or not found."}));

  HANDLE quick = Child(100);
  manager.WaitExitOrTerminateProcess(GetProcessId(quick), 20000);
  EXPECT_EQ(tracer->Take().back(), wait + L"The process is completed or not found.");
  EXPECT_EQ(frame_test::Wait(quick, 0), 7u);  // ended by itself
  CloseHandle(quick);

  HANDLE stuck = Child(60000);
  const DWORD pid = GetProcessId(stuck);
  manager.WaitExitOrTerminateProcess(pid, 300);
  EXPECT_EQ(tracer->Take(), (Lines{wait + L"id = " + std::to_wstring(pid) + L", timeout = 300",
                                   wait + L"The process is not completed in a timely fashion. Terminate."}));
  EXPECT_EQ(frame_test::Wait(stuck, 0), 0u);
  CloseHandle(stuck);

  // Terminated at once: no wait before.
  HANDLE other = Child(60000);
  const DWORD started = GetTickCount();
  manager.TerminateProcess(GetProcessId(other), 20000);
  EXPECT_LT(GetTickCount() - started, 10000u);
  EXPECT_EQ(tracer->Take(), (Lines{L"WindowsProcessManager::TerminateProcess: id = " +
                                   std::to_wstring(GetProcessId(other)) + L", timeout = 20000"}));
  EXPECT_EQ(frame_test::Wait(other, 0), 0u);
  CloseHandle(other);
}

// A process that outlives its termination: the open succeeds, every wait times out.
HANDLE WINAPI OpenAny(DWORD, BOOL, DWORD) {
  return reinterpret_cast<HANDLE>(0x44);
}
BOOL WINAPI Terminated(HANDLE, UINT) {
  return TRUE;
}
DWORD WINAPI TimedOut(HANDLE, DWORD) {
  return WAIT_TIMEOUT;
}
BOOL WINAPI Closed(HANDLE) {
  return TRUE;
}
bool Enabled(const char*) {
  return true;
}

TEST(ProcessManagerTest, AProcessThatOutlivesTheTerminationIsAnError) {
  native_testing::Override saved(ServiceSupp::detail::g_process_calls);
  ServiceSupp::ProcessCalls& calls = ServiceSupp::detail::g_process_calls;
  calls.OpenProcess = &OpenAny;
  calls.TerminateProcess = &Terminated;
  calls.WaitForSingleObject = &TimedOut;
  calls.CloseHandle = &Closed;
  calls.EnablePrivilege = &Enabled;
  auto tracer = std::make_shared<LinesTracer>();
  RestartServices::WindowsProcessManager manager(tracer);
  for (const bool wait_first : {true, false}) {
    const Common::Error error = Thrown([&] {
      if (wait_first) {
        manager.WaitExitOrTerminateProcess(4242, 10);
      } else {
        manager.TerminateProcess(4242, 10);
      }
    });
    EXPECT_EQ(Common::Error::GetCode(error), RestartServices::kStopProcessErrorCode);
    EXPECT_EQ(Common::Error::ToString(error), L"Failed to stop process '4242'.");
  }
}

TEST(ServiceManagerTest, HandsOutAnObjectForAnyName) {
  auto tracer = std::make_shared<LinesTracer>();
  std::unique_ptr<ServiceSupp::Service> service =
      RestartServices::WindowsServiceManager(tracer).CreateServiceAPI(L"dirlink-no-such-service");
  ASSERT_NE(service, nullptr);
  const Lines lines = tracer->Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(L"WindowsServiceManager::CreateServiceAPI: started."), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"WindowsServiceManager::CreateServiceAPI: completed."), std::wstring::npos);
  EXPECT_FALSE(service->IsExist());
  EXPECT_EQ(Common::Error::GetCode(Thrown([&] { service->Start(); })), 0x2BE0002u);
}

BOOL WINAPI Accepts(HANDLE file) {
  return file != INVALID_HANDLE_VALUE;
}
BOOL WINAPI Refuses(HANDLE) {
  SetLastError(ERROR_INVALID_DATA);
  return FALSE;
}

TEST(ElamTest, RegistersWhereTheSystemCan) {
  // This system has no such function: nothing is opened.
  EXPECT_FALSE(RestartServices::InstallElamCertificateInfo(L"C:\\no\\such\\driver.sys", L"svc"));

  native_testing::Override find(RestartServices::detail::g_elam_calls.find_install_elam,
                                [] { return RestartServices::detail::InstallElamFunction(&Accepts); });
  const std::wstring existing = frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe";
  EXPECT_TRUE(RestartServices::InstallElamCertificateInfo(existing, L"svc"));
  const std::wstring missing = frame_test::ProgramFolder() + L"\\no-such-driver.sys";
  Common::Error error = Thrown([&] { RestartServices::InstallElamCertificateInfo(missing, L"svc"); });
  EXPECT_EQ(Common::Error::GetCode(error), RestartServices::kElamCertificateErrorCode);
  EXPECT_EQ(Common::Error::ToString(error),
            L"Failed to install certificate information of ELAM driver 'svc'.");
  EXPECT_EQ(WindowsErrorOf(error), 0x80070002u);
  RestartServices::detail::g_elam_calls.find_install_elam = [] {
    return RestartServices::detail::InstallElamFunction(&Refuses);
  };
  error = Thrown([&] { RestartServices::InstallElamCertificateInfo(existing, L"svc"); });
  EXPECT_EQ(Common::Error::GetCode(error), RestartServices::kElamCertificateErrorCode);
  EXPECT_EQ(WindowsErrorOf(error), 0x80070000u + ERROR_INVALID_DATA);
}

}  // namespace
