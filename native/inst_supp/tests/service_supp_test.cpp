// The service and process helpers on Wine's service manager and on child processes of this program; the
// snapshot polling's pauses replaced so that its limits show at once.
#include "inst_supp/service_supp/service_supp.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/pause.h"
#include "frame/tests/support.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;

const std::wstring kService = L"dirlink-service-supp-probe";
constexpr DWORD kNoSuchPid = 0xFFFFFFF0u;

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_queries.msi"; }

// An in-memory store; fail_on names the one key whose write fails.
class MemoryData : public CustomActionData {
 public:
  std::map<std::wstring, std::wstring> values;
  std::wstring fail_on;
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    auto found = values.find(name);
    if (found == values.end()) return false;
    value = found->second;
    return true;
  }
  bool SetProperty(const std::wstring& name, const std::wstring& value) override {
    if (name == fail_on) return false;
    values[name] = value;
    return true;
  }
  bool RemoveProperty(const std::wstring& name) override { values.erase(name);
    return true;
  }
  bool Flush() override { return false; }
  bool GetTail(std::wstring&) override { return false; }
};

DWORD StateAfter(SC_HANDLE service, DWORD wanted) {
  SERVICE_STATUS status{};
  for (int i = 0; i < 300 && QueryServiceStatus(service, &status) && status.dwCurrentState != wanted; ++i) {
    Sleep(100);
  }
  return status.dwCurrentState;
}

// The test service, created for the test and deleted after it.
class ServiceSuppTest : public testing::Test {
 protected:
  void SetUp() override {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    const std::wstring binary = L"\"" + frame_test::ProgramFolder() + L"\\frame_service.exe\"";
    service_ = CreateServiceW(manager_, kService.c_str(), L"dirlink service helper probe", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binary.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    // A service an earlier run left behind is taken over, stopped.
    if (service_ == nullptr && GetLastError() == ERROR_SERVICE_EXISTS) {
      service_ = OpenServiceW(manager_, kService.c_str(), SERVICE_ALL_ACCESS);
      SERVICE_STATUS status{};
      if (service_ != nullptr && ControlService(service_, SERVICE_CONTROL_STOP, &status)) {
        StateAfter(service_, SERVICE_STOPPED);
      }
    }
    ASSERT_NE(service_, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (service_ != nullptr) {
      SERVICE_STATUS status{};
      ControlService(service_, SERVICE_CONTROL_STOP, &status);
      StateAfter(service_, SERVICE_STOPPED);
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

TEST_F(ServiceSuppTest, RememberedPidsOfARunningAStoppedAndAMissingService) {
  Session session(Package(), {}, false);
  MemoryData data;

  ASSERT_TRUE(RememberServicePid(session.handle(), kService, data));
  EXPECT_EQ(data.values[kService + L"ProcessFound"], L"1");
  EXPECT_EQ(data.values[kService + L"ProcessId"], L"0");
  EXPECT_EQ(data.values[kService + L"ProcessCreationTime"], L"0");
  const std::string name(kService.begin(), kService.end());
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:RememberServicePid started for " + name + ".",
                   "TAVRIX:GetPidOfService: started.",
                   "TAVRIX:GetPidOfService: OpenSCManager succeeded.",
                   "TAVRIX:GetPidOfService: OpenService succeeded.",
                   "TAVRIX:GetPidOfService: QueryServiceStatusEx succeeded.",
                   "TAVRIX:GetPidOfService: completed successfully. Process id is '0'",
                   "TAVRIX:Process for " + name + " is found. Process ID is '0'",
                   "TAVRIX:Property '" + name + "ProcessFound' is set.",
                   "TAVRIX:RememberServicePid completed successfully."}));

  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_EQ(StateAfter(service_, SERVICE_RUNNING), static_cast<DWORD>(SERVICE_RUNNING));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                   sizeof(status), &needed));
  ASSERT_NE(status.dwProcessId, 0u);
  DWORD pid = 0;
  EXPECT_EQ(GetPidOfService(session.handle(), kService, pid), 0u);
  EXPECT_EQ(pid, status.dwProcessId);
  session.TakeLines();
  ASSERT_TRUE(RememberServicePid(session.handle(), kService, data));
  EXPECT_EQ(data.values[kService + L"ProcessFound"], L"1");
  EXPECT_EQ(data.values[kService + L"ProcessId"], std::to_wstring(status.dwProcessId));
  EXPECT_EQ(data.values[kService + L"ProcessCreationTime"], std::to_wstring(ProcessCreationTime(status.dwProcessId)));
  EXPECT_NE(data.values[kService + L"ProcessCreationTime"], L"0");

  // A failed write of the first key stops before the second.
  MemoryData refusing;
  refusing.fail_on = kService + L"ProcessFound";
  EXPECT_FALSE(RememberServicePid(session.handle(), kService, refusing));
  EXPECT_TRUE(refusing.values.empty());

  session.TakeLines();
  MemoryData missing;
  ASSERT_TRUE(RememberServicePid(session.handle(), kService + L"-missing", missing));
  EXPECT_EQ(missing.values[kService + L"-missingProcessFound"], L"");
  EXPECT_EQ(missing.values[kService + L"-missingProcessId"], L"0");
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:RememberServicePid started for " + name + "-missing.",
                   "TAVRIX:GetPidOfService: started.",
                   "TAVRIX:GetPidOfService: OpenSCManager succeeded.",
                   "TAVRIX:GetPidOfService: OpenService failed with error '1060'.",
                   "TAVRIX:Process for " + name + "-missing is not found. Process ID is '0'",
                   "TAVRIX:Property '" + name + "-missingProcessFound' is set.",
                   "TAVRIX:RememberServicePid completed successfully."}));
}

// What the service configuration call received; refuse: the error it fails with.
struct ConfigCall {
  DWORD level = 0;
  BOOL delayed = 2;
};
std::vector<ConfigCall> g_config_calls;
DWORD g_refuse = 0;
BOOL WINAPI RecordConfig(SC_HANDLE, DWORD level, LPVOID info) {
  g_config_calls.push_back({level, static_cast<SERVICE_DELAYED_AUTO_START_INFO*>(info)->fDelayedAutostart});
  SetLastError(g_refuse);
  return g_refuse == 0;
}
bool g_new_windows = true;
bool FakeVersion(WORD major, WORD minor, WORD) { return g_new_windows && major == 6 && minor == 0; }

TEST_F(ServiceSuppTest, DelayedAutoStart) {
  Session session(Package(), {}, false);
  const std::string name(kService.begin(), kService.end());
  // The real call: success, or its error in the last line.
  const DWORD real = service_supp::SetDelayedAutoStart(session.handle(), kService, true);
  if (real != 0) {
    EXPECT_EQ(session.TakeLines().back(), "TAVRIX:service_supp::SetDelayedAutoStart: ChangeServiceConfig2W failed "
                                          "with error '" + std::to_string(real) + "'.");
  }

  native_testing::Override config(service_supp::detail::g_service_config_calls.change_service_config2,
                                  &RecordConfig);
  native_testing::Override version(service_supp::detail::g_service_config_calls.is_windows_version_or_greater,
                                   &FakeVersion);
  g_config_calls.clear();
  EXPECT_EQ(service_supp::SetDelayedAutoStart(session.handle(), kService, true), 0u);
  EXPECT_EQ(service_supp::SetDelayedAutoStart(session.handle(), kService, false), 0u);
  g_refuse = ERROR_ACCESS_DENIED;
  EXPECT_EQ(service_supp::SetDelayedAutoStart(session.handle(), kService, true), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  g_refuse = 0;
  ASSERT_EQ(g_config_calls.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_config_calls[i].level, static_cast<DWORD>(SERVICE_CONFIG_DELAYED_AUTO_START_INFO));
    EXPECT_EQ(g_config_calls[i].delayed, i == 1 ? FALSE : TRUE) << i;
  }
  session.TakeLines();
  EXPECT_EQ(service_supp::SetDelayedAutoStart(session.handle(), kService + L"-missing", true),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(session.TakeLines(),
            (Lines{"TAVRIX:service_supp::SetDelayedAutoStart: started with serviceName='" + name +
                       "-missing', value = 1.",
                   "TAVRIX:service_supp::SetDelayedAutoStart: OpenServiceW failed with error '1060'."}));
  // Before Windows 6.0 nothing is opened.
  g_new_windows = false;
  EXPECT_EQ(service_supp::SetDelayedAutoStart(session.handle(), kService + L"-missing", true), 0u);
  EXPECT_EQ(session.TakeLines().back(), "TAVRIX:service_supp::SetDelayedAutoStart: current Windows doesn't support "
                                        "'delayed auto start'. Skipped.");
  EXPECT_EQ(g_config_calls.size(), 3u);
}

// A child process of the test: process_holder sleeping for the given time.
struct Child {
  HANDLE process = nullptr;
  DWORD pid = 0;
  explicit Child(DWORD lifetime_ms) {
    process = frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe\" " +
                                std::to_wstring(lifetime_ms));
    EXPECT_NE(process, nullptr);
    pid = GetProcessId(process);
  }
  ~Child() {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
  }
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
  }
};

std::vector<DWORD> g_pauses;
HANDLE g_end_at_third_pause = nullptr;
void RecordPause(DWORD milliseconds) {
  g_pauses.push_back(milliseconds);
  if (g_end_at_third_pause != nullptr && g_pauses.size() == 3) {
    TerminateProcess(g_end_at_third_pause, 5);
    WaitForSingleObject(g_end_at_third_pause, 10000);
  }
}

class ProcessWaitTest : public testing::Test {
 protected:
  void SetUp() override {
    g_pauses.clear();
    g_end_at_third_pause = nullptr;
  }
  native_testing::Override<void (*)(DWORD)> pause_{Common::detail::g_pause, &RecordPause};
  Session session_{Package(), {}, false};
};

TEST_F(ProcessWaitTest, PidZeroAndAChildThatEnds) {
  EXPECT_EQ(WaitExitProcess(session_.handle(), 0, 1000), 0u);
  EXPECT_EQ(session_.TakeLines(),
            (Lines{"TAVRIX:WaitExitProcess: started for 0.", "TAVRIX:WaitExitProcess: Process ID is 0. Exit."}));

  Child child(200);
  EXPECT_EQ(WaitExitProcess(session_.handle(), child.pid, 30000), 0u);
  EXPECT_EQ(child.ExitCode(), 7u);
  const Lines lines = session_.TakeLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], "TAVRIX:WaitForSingleObject completed successfully.");
  EXPECT_EQ(lines.back(), "TAVRIX:WaitExitProcess: complete");
  EXPECT_TRUE(service_supp::WaitExitOrTerminateProcess(session_.handle(), child.pid, 1000));
  EXPECT_TRUE(g_pauses.empty());
}

TEST_F(ProcessWaitTest, SnapshotPollingEndsWhenTheProcessGoesOrAfterTwentyAttempts) {
  Child child(600000);
  EXPECT_EQ(WaitForTheProcessBySnapshots(session_.handle(), child.pid), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(g_pauses, std::vector<DWORD>(20, 5000));
  EXPECT_EQ(child.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));

  g_pauses.clear();
  g_end_at_third_pause = child.process;
  EXPECT_EQ(WaitForTheProcessBySnapshots(session_.handle(), child.pid), 0u);
  EXPECT_EQ(g_pauses.size(), 3u);

  // A process that cannot be opened (here: none has the id) is looked for in one snapshot.
  session_.TakeLines();
  EXPECT_EQ(WaitExitProcess(session_.handle(), kNoSuchPid, 1000), 0u);
  const Lines lines = session_.TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "TAVRIX:WaitExitProcess: WaitForTheProcessBySnapshots is finished with result 0.");
  EXPECT_EQ(g_pauses.size(), 3u);
}

TEST_F(ProcessWaitTest, AChildThatOutlivesTheWaitIsEnded) {
  Child child(600000);
  EXPECT_EQ(WaitExitProcess(session_.handle(), child.pid, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  session_.TakeLines();
  EXPECT_TRUE(service_supp::WaitExitOrTerminateProcess(session_.handle(), child.pid, 300));
  EXPECT_EQ(child.ExitCode(), 0u);
  const Lines lines = session_.TakeLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TAVRIX:Wait exit process failed. Terminating process."),
            lines.end());
  EXPECT_EQ(lines.back(), "TAVRIX:Process terminated successfully.");
  // Ending a process that cannot be opened fails with the error of opening it.
  EXPECT_EQ(TerminateServiceProcess(session_.handle(), kNoSuchPid, 100), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessWaitTest, AReusedPidIsLeftAlone) {
  Child child(600000);
  const std::uint64_t created = ProcessCreationTime(child.pid);
  ASSERT_NE(created, 0u);
  EXPECT_TRUE(service_supp::WaitExitOrTerminateProcess(session_.handle(), child.pid, 100, created + 1));
  EXPECT_EQ(TerminateServiceProcess(session_.handle(), child.pid, 100, created + 1), 0u);
  EXPECT_EQ(child.ExitCode(), static_cast<DWORD>(STILL_ACTIVE));
  // The remembered time of the same process ends it.
  EXPECT_EQ(TerminateServiceProcess(session_.handle(), child.pid, 5000, created), 0u);
  EXPECT_EQ(child.ExitCode(), 0u);
}

TEST_F(ProcessWaitTest, AccessIsTakenOverOnAChild) {
  Child child(600000);
  EXPECT_EQ(EnableTerminateProcessAccess(session_.handle(), child.pid), 0u);
  EXPECT_EQ(session_.TakeLines().back(), "TAVRIX:EnableTerminateProcessAccess: completed successfully.");
  EXPECT_EQ(EnableTerminateProcessAccess(session_.handle(), kNoSuchPid), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
