/*
 * Takes a small service through its whole life with the service control manager: created, refused
 * a second time under the same name, started, stopped and deleted. Starting, stopping and deleting
 * finish after their calls return, so the test polls for each outcome.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/tests/support.h"

namespace {

// The name depends on the pointer size, so the 32-bit and 64-bit builds of this test do not
// collide in one service database.
const std::wstring kName = sizeof(void*) == 8 ? L"dirlink-frame-probe-64" : L"dirlink-frame-probe-32";

// Polls every 100 ms, for about 30 seconds at most, and returns the last state seen, whether or
// not it is the wanted one. A failed query gives 0, which is no service state, so the caller's
// comparison fails.
DWORD StateAfter(SC_HANDLE service, DWORD wanted) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 300; ++i) {
    if (!QueryServiceStatus(service, &status)) {
      return 0;
    }
    if (status.dwCurrentState == wanted) {
      break;
    }
    Sleep(100);
  }
  return status.dwCurrentState;
}

TEST(ServiceControlManager, ServiceIsCreatedStartedStoppedAndDeleted) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr) << GetLastError();
  // The quotes keep a folder with spaces from splitting the command line. No delay argument
  // follows, so the service accepts a stop as soon as it reports running.
  const std::wstring binary = L"\"" + frame_test::ProgramFolder() + L"\\frame_service.exe\"";
  SC_HANDLE service = CreateServiceW(manager, kName.c_str(), L"dirlink frame probe", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << "CreateService: " << GetLastError();

  // A second service of the same name is refused.
  SC_HANDLE twin = CreateServiceW(manager, kName.c_str(), L"twin", SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(twin, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));

  EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << "StartService: " << GetLastError();
  EXPECT_EQ(StateAfter(service, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << "ControlService: " << GetLastError();
  EXPECT_EQ(StateAfter(service, SERVICE_STOPPED), static_cast<DWORD>(SERVICE_STOPPED));

  EXPECT_TRUE(DeleteService(service)) << "DeleteService: " << GetLastError();
  CloseServiceHandle(service);
  // The manager removes a service marked for deletion once its process is gone and no handle is left open.
  DWORD open_error = 0;
  for (int i = 0; i < 300 && open_error != ERROR_SERVICE_DOES_NOT_EXIST; ++i) {
    SC_HANDLE again = OpenServiceW(manager, kName.c_str(), SERVICE_QUERY_STATUS);
    if (again == nullptr) {
      open_error = GetLastError();
    } else {
      // This handle would itself keep the deleted service alive, so it is closed before the next
      // try.
      CloseServiceHandle(again);
      Sleep(100);
    }
  }
  EXPECT_EQ(open_error, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  CloseServiceHandle(manager);
}

}  // namespace
