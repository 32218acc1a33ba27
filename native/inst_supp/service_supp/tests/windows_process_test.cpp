// The process object on real child processes of this program, and on fakes of the process calls for what a
// child cannot show (a failed open watched through snapshots, abandoned and failed waits, refused
// privileges).
#include "inst_supp/service_supp/windows_process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "testing/thrown.h"
#include "testing/override.h"

namespace {

using native_testing::WindowsErrorOf;
using ServiceSupp::WindowsProcess;

HANDLE Child(DWORD lifetime_ms) {
  return frame_test::Start(L"\"" + frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe\" " +
                           std::to_wstring(lifetime_ms));
}

TEST(WindowsProcessTest, WaitsForAndTerminatesRealChildren) {
  EXPECT_TRUE(WindowsProcess(0).WaitForExit(0));
  EXPECT_TRUE(WindowsProcess(0).Terminate(0));

  HANDLE quick = Child(200);
  ASSERT_NE(quick, nullptr);
  EXPECT_TRUE(WindowsProcess(GetProcessId(quick)).WaitForExit(20000));
  EXPECT_EQ(frame_test::Wait(quick, 0), 7u);
  CloseHandle(quick);

  HANDLE slow = Child(60000);
  ASSERT_NE(slow, nullptr);
  const DWORD pid = GetProcessId(slow);
  WindowsProcess process(pid);
  EXPECT_FALSE(process.WaitForExit(300));
  EXPECT_TRUE(process.IsExistInSnapshot());
  EXPECT_EQ(frame_test::Wait(slow, 0), static_cast<DWORD>(STILL_ACTIVE));  // left running
  EXPECT_TRUE(process.Terminate(10000));
  EXPECT_EQ(frame_test::Wait(slow, 0), 0u);  // exit code 0
  CloseHandle(slow);
  for (int i = 0; i < 50 && process.IsExistInSnapshot(); ++i) Sleep(100);
  EXPECT_FALSE(process.IsExistInSnapshot());

  // No such process (an id no process has; an ended child's id can still open for a while): the termination
  // cannot open it, the wait answers at once from the snapshot.
  WindowsProcess gone(0xFFFFFFF0u);
  const Common::Error error = native_testing::Thrown([&] { gone.Terminate(1000); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kOpenProcessErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to open the process with PID '4294967280'.");
  EXPECT_NE(WindowsErrorOf(error), 0u);
  EXPECT_TRUE(gone.WaitForExit(5000));
}

// The fakes: the open fails, the snapshot lists the process for a given number of walks.
struct FakeState {
  int listed_walks = 0;
  std::vector<DWORD> sleeps;
  DWORD wait_result = WAIT_OBJECT_0;
  DWORD walk_error = ERROR_NO_MORE_FILES;
  bool privileges = true;
  bool open = false;
  std::vector<std::string> privileges_asked;
};
FakeState* state = nullptr;
constexpr DWORD kPid = 4242;
const HANDLE kProcess = reinterpret_cast<HANDLE>(0x44);
const HANDLE kSnapshot = reinterpret_cast<HANDLE>(0x48);

HANDLE WINAPI FakeOpen(DWORD, BOOL, DWORD) {
  if (state->open) return kProcess;
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}
BOOL WINAPI FakeTerminate(HANDLE, UINT) {
  return TRUE;
}
DWORD WINAPI FakeWait(HANDLE, DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return state->wait_result;
}
BOOL WINAPI FakeClose(HANDLE) {
  return TRUE;
}
HANDLE WINAPI FakeSnapshot(DWORD, DWORD) {
  return kSnapshot;
}
BOOL WINAPI FakeFirst(HANDLE, LPPROCESSENTRY32 entry) {
  entry->th32ProcessID = state->listed_walks > 0 ? kPid : 1;
  if (state->listed_walks > 0) --state->listed_walks;
  return TRUE;
}
BOOL WINAPI FakeNext(HANDLE, LPPROCESSENTRY32) {
  SetLastError(state->walk_error);
  return FALSE;
}
void WINAPI FakeSleep(DWORD ms) {
  state->sleeps.push_back(ms);
}
bool FakePrivilege(const char* name) {
  state->privileges_asked.push_back(name);
  SetLastError(ERROR_NOT_ALL_ASSIGNED);
  return state->privileges;
}

class FakeProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    state = &state_;
    ServiceSupp::detail::g_process_calls = {&FakeOpen,  &FakeTerminate, &FakeWait,
                                            &FakeClose, &FakeSnapshot,  &FakeFirst,
                                            &FakeNext,  &FakeSleep,     &FakePrivilege};
  }
  void TearDown() override {
    state = nullptr;
  }
  FakeState state_;
  native_testing::Override<ServiceSupp::ProcessCalls> saved_{ServiceSupp::detail::g_process_calls};
};

TEST_F(FakeProcessTest, SnapshotPollingWhenTheOpenFails) {
  struct Case {
    int listed;
    std::uint32_t timeout;
    bool result;
    std::size_t sleeps;
  };
  for (const Case& c : {Case{0, 5000, true, 0}, Case{2, 5000, true, 2}, Case{10, 3000, false, 3},
                        Case{10, 0, false, 1}, Case{10, 2500, false, 3}}) {
    state_.listed_walks = c.listed;
    state_.sleeps.clear();
    EXPECT_EQ(WindowsProcess(kPid).WaitForExit(c.timeout), c.result) << c.listed << " " << c.timeout;
    EXPECT_EQ(state_.sleeps, std::vector<DWORD>(c.sleeps, 1000)) << c.listed << " " << c.timeout;
  }
  state_.listed_walks = 0;
  state_.walk_error = ERROR_ACCESS_DENIED;
  const Common::Error error = native_testing::Thrown([] { WindowsProcess(kPid).IsExistInSnapshot(); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kEnumerateProcessesErrorCode);
  EXPECT_EQ(WindowsErrorOf(error), 0x80070005u);
}

TEST_F(FakeProcessTest, WaitResults) {
  state_.open = true;
  struct Case {
    DWORD wait;
    bool result;
    std::uint32_t code;
    const wchar_t* text;
  };
  for (const Case& c :
       {Case{WAIT_OBJECT_0, true, 0, L""}, Case{WAIT_ABANDONED, false, 0, L""},
        Case{WAIT_TIMEOUT, false, 0, L""},
        Case{WAIT_FAILED, false, ServiceSupp::kWaitProcessErrorCode,
             L"Failed to wait for the completion of the process with PID '4242'."},
        Case{WAIT_OBJECT_0 + 1, false, ServiceSupp::kWaitProcessResultErrorCode,
             L"Failed to wait for the completion of the process with PID '4242'. Error: 1"}}) {
    state_.wait_result = c.wait;
    bool result = false;
    const Common::Error error = native_testing::Thrown([&] { result = WindowsProcess(kPid).Terminate(10); });
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.wait;
    if (c.code == 0) {
      EXPECT_EQ(result, c.result) << c.wait;
    } else {
      EXPECT_EQ(Common::Error::ToString(error), c.text);
    }
  }
  // The failed wait carries its Windows error, the odd result none.
  state_.wait_result = WAIT_FAILED;
  EXPECT_EQ(WindowsErrorOf(native_testing::Thrown([] { WindowsProcess(kPid).WaitForExit(10); })),
            0x80070006u);
  state_.wait_result = WAIT_OBJECT_0 + 1;
  EXPECT_EQ(WindowsErrorOf(native_testing::Thrown([] { WindowsProcess(kPid).WaitForExit(10); })), 0u);
}

TEST_F(FakeProcessTest, RefusedPrivilegesReachOnlyTheTerminationError) {
  state_.privileges = false;
  const Common::Error elevated = WindowsProcess(kPid).ElevatePrivileges();
  EXPECT_EQ(Common::Error::GetCode(elevated), ServiceSupp::kElevateErrorCode);
  EXPECT_EQ(Common::Error::ToString(elevated),
            L"Failed to enable termination privileges for the current process.");
  const Common::Error cause = Common::Error::GetInner(elevated);
  EXPECT_EQ(Common::Error::GetCode(cause), ServiceSupp::kPrivilegeErrorCode);
  EXPECT_EQ(Common::Error::ToString(cause),
            L"Failed to enable privilege 'SeDebugPrivilege' for the current process.");
  EXPECT_EQ(WindowsErrorOf(cause), 0x80070000u + ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(state_.privileges_asked,
            (std::vector<std::string>{"SeTakeOwnershipPrivilege", "SeDebugPrivilege"}));

  // A wait goes on regardless; a termination that cannot open carries the preparation's error.
  state_.open = true;
  EXPECT_TRUE(WindowsProcess(kPid).WaitForExit(10));
  state_.open = false;
  const Common::Error error = native_testing::Thrown([] { WindowsProcess(kPid).Terminate(10); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kOpenProcessErrorCode);
  EXPECT_TRUE(Common::Error::Find(error, ServiceSupp::kPrivilegeErrorCode));
  state_.privileges = true;
  EXPECT_FALSE(WindowsProcess(kPid).ElevatePrivileges());
  EXPECT_EQ(Common::Error::GetCode(WindowsProcess(kPid).ElevatePrivileges()), 0u);
}

}  // namespace
