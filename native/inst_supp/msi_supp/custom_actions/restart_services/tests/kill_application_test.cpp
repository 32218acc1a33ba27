// Ending the console's copies: a test program copied under the console's file name (and under other names)
// runs in several processes; the process manager is the real one, with the order of its calls recorded.
#include "inst_supp/msi_supp/custom_actions/restart_services/kill_application.h"

#include <algorithm>

#include "inst_supp/msi_supp/custom_actions/restart_services/tests/command_support.h"
#include "testing/folders.h"

namespace {

using namespace service_command_test;

// The real manager, each call recorded first.
class OrderedProcesses final : public ProcessManager {
 public:
  explicit OrderedProcesses(CustomActionFramework::TracerPtr tracer) : real_(std::move(tracer)) {}
  void WaitExitOrTerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override {
    real_.WaitExitOrTerminateProcess(pid, timeout_ms);
  }
  void TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override {
    terminated.push_back(pid);
    EXPECT_EQ(timeout_ms, 20000u);
    real_.TerminateProcess(pid, timeout_ms);
  }
  std::vector<std::uint32_t> terminated;

 private:
  WindowsProcessManager real_;
};

// Refuses the first termination, ends the others.
class RefusingFirst final : public ProcessManager {
 public:
  explicit RefusingFirst(CustomActionFramework::TracerPtr tracer) : real_(std::move(tracer)) {}
  void WaitExitOrTerminateProcess(std::uint32_t, std::uint32_t) override {}
  void TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override {
    asked.push_back(pid);
    if (asked.size() == 1) throw Common::MakeError(COMMON_ERROR_SITE, 0x22F0003);
    real_.TerminateProcess(pid, timeout_ms);
  }
  std::vector<std::uint32_t> asked;

 private:
  WindowsProcessManager real_;
};

struct Child {
  PROCESS_INFORMATION info{};
  ~Child() {
    if (info.hProcess == nullptr) return;
    TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  bool Running() const { return WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT; }
};

// A copy of the holder under that file name, in a folder of its own.
std::wstring Copy(const std::wstring& folder, const std::wstring& file) {
  const std::wstring dir = native_testing::TempFolder() + L"\\kill_application_" + folder;
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring path = dir + L"\\" + file;
  EXPECT_TRUE(CopyFileW((native_testing::ProgramFolder() + L"\\inst_supp_process_holder.exe").c_str(),
                        path.c_str(), FALSE))
      << GetLastError();
  return path;
}

void Start(const std::wstring& path, Child& child) {
  std::wstring command = L"\"" + path + L"\" 60000";
  STARTUPINFOW startup{sizeof(startup)};
  ASSERT_TRUE(CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &child.info))
      << GetLastError();
}

TEST_F(Commands, EveryCopyOfTheConsoleEndsInIdOrderOthersStay) {
  const std::wstring console = Copy(L"a", kConsoleFileName);
  const std::wstring upper = Copy(L"b", L"TOLLVANISCONSOLE.EXE");
  const std::wstring longer = Copy(L"c", L"MyTollvanisConsole.exe");
  Child children[4];
  Start(console, children[0]);
  Start(console, children[1]);
  Start(upper, children[2]);
  Start(longer, children[3]);

  auto processes = std::make_shared<OrderedProcesses>(tracer_);
  KillApplication(tracer_, kConsoleFileName, processes).Execute();

  std::vector<std::uint32_t> expected = {children[0].info.dwProcessId, children[1].info.dwProcessId,
                                         children[2].info.dwProcessId};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(processes->terminated, expected);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(children[i].Running()) << i;
  EXPECT_TRUE(children[3].Running());
  EXPECT_TRUE(Logged(L"KillApplication::Execute: AppName = TollvanisConsole.exe"));
  EXPECT_TRUE(Logged(L"Process found, pid = " + std::to_wstring(expected[0])));
  EXPECT_TRUE(Logged(L"Closing snapshot, process iteration finished with error code 18"));

  // A copy that cannot be ended is logged; the next one is still ended.
  Child again[2];
  Start(console, again[0]);
  Start(console, again[1]);
  auto refusing = std::make_shared<RefusingFirst>(tracer_);
  KillApplication(tracer_, kConsoleFileName, refusing).Execute();
  ASSERT_EQ(refusing->asked.size(), 2u);
  EXPECT_TRUE(Logged(L"0x22f0003"));
  const int first = refusing->asked[0] == again[0].info.dwProcessId ? 0 : 1;
  EXPECT_TRUE(again[first].Running());
  EXPECT_FALSE(again[1 - first].Running());
  TerminateProcess(again[first].info.hProcess, 1);
  WaitForSingleObject(again[first].info.hProcess, 5000);

  // Nothing running: nothing ended, the command still ends normally.
  processes->terminated.clear();
  KillApplication(tracer_, kConsoleFileName, processes).Execute();
  EXPECT_TRUE(processes->terminated.empty());
}

}  // namespace
