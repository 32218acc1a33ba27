// The processes holding files: a child of this program with a test DLL loaded, the module snapshot's
// ERROR_BAD_LENGTH retry through a fake of the snapshot call, and the multi-string splitter.
#include "fennik/process_files.h"

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pause.h"
#include "frame/tests/support.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::Session;

std::wstring Package() { return frame_test::ProgramFolder() + L"\\inst_supp_queries.msi"; }
std::wstring Dll() { return frame_test::ProgramFolder() + L"\\inst_supp_test_actions.dll"; }
std::wstring Holder() { return frame_test::ProgramFolder() + L"\\inst_supp_process_holder.exe"; }

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

bool Holds(DWORD pid, const std::wstring& path) {
  std::vector<std::wstring> modules;
  if (!GetProcessModulesBySnapshot(0, pid, modules)) return false;
  for (const std::wstring& module : modules) {
    if (MakeLowerCasePath(module) == MakeLowerCasePath(path)) return true;
  }
  return false;
}

class ProcessFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    child_ = frame_test::Start(L"\"" + Holder() + L"\" 600000 \"" + Dll() + L"\"");
    ASSERT_NE(child_, nullptr);
    pid_ = GetProcessId(child_);
    for (int i = 0; i < 200 && !Holds(pid_, Dll()); ++i) Sleep(50);
    ASSERT_TRUE(Holds(pid_, Dll()));
  }
  void TearDown() override {
    TerminateProcess(child_, 1);
    WaitForSingleObject(child_, 10000);
    CloseHandle(child_);
  }
  std::size_t Count(const std::vector<ProcessRecord>& records) const {
    std::size_t count = 0;
    for (const ProcessRecord& record : records) count += record.pid == pid_ ? 1 : 0;
    return count;
  }
  Session session_{Package(), {}, false};
  HANDLE child_ = nullptr;
  DWORD pid_ = 0;
};

TEST_F(ProcessFilesTest, AChildHoldingTheFilesIsFoundOnceWhateverTheLetterCase) {
  std::vector<ProcessRecord> found{{4242, L"kept.exe"}};
  ASSERT_FALSE(FindProcesses(session_.handle(), {Upper(Dll()), Holder()}, found));
  ASSERT_EQ(Count(found), 1u);
  EXPECT_EQ(found.front().pid, 4242u);
  EXPECT_EQ(found.front().name, L"kept.exe");
  EXPECT_EQ(MakeLowerCasePath(found.back().name), L"inst_supp_process_holder.exe");
  const std::vector<std::string> lines = session_.TakeLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "TAVRIX:FindProcesses: started");
  EXPECT_EQ(lines.back(), "TAVRIX:FindProcesses: completed successfully, " + std::to_string(found.size()) +
                              " processes that lock files were found");
}

TEST_F(ProcessFilesTest, TheEmptySetWalksEveryProcessAndFindsNone) {
  std::vector<ProcessRecord> all;
  ASSERT_FALSE(GetProcessesBySnapshot(session_.handle(), all));
  session_.TakeLines();
  std::vector<ProcessRecord> found;
  ASSERT_FALSE(FindProcesses(session_.handle(), {}, found));
  EXPECT_TRUE(found.empty());
  std::size_t module_walks = 0;
  for (const std::string& line : session_.TakeLines()) {
    module_walks += line.find("TAVRIX:GetProcessModulesBySnapshot: ") == 0 ||
                    line.find("TAVRIX:FindProcesses: failed to enumerate modules") == 0;
  }
  EXPECT_GE(module_walks, all.size());
  EXPECT_GT(all.size(), 1u);
}

// The module snapshot's fake: ERROR_BAD_LENGTH for the first bad_lengths calls, then the real call.
int g_bad_lengths = 0;
int g_calls = 0;
std::vector<DWORD> g_pauses;
HANDLE WINAPI FlakySnapshot(DWORD flags, DWORD pid) {
  if (g_calls++ < g_bad_lengths) {
    SetLastError(ERROR_BAD_LENGTH);
    return INVALID_HANDLE_VALUE;
  }
  return CreateToolhelp32Snapshot(flags, pid);
}
void RecordPause(DWORD milliseconds) { g_pauses.push_back(milliseconds); }

TEST_F(ProcessFilesTest, BadLengthIsRetriedUpToTenTimes) {
  native_testing::Override snapshot(process_files::detail::g_process_file_calls.create_module_snapshot,
                                    &FlakySnapshot);
  native_testing::Override pause(Common::detail::g_pause, &RecordPause);
  std::vector<std::wstring> modules;
  struct Case {
    int bad_lengths;
    bool result;
    int calls;
    std::size_t pauses;
  };
  for (const Case& c : {Case{3, true, 4, 3}, Case{9, true, 10, 9}, Case{10, false, 10, 9}}) {
    g_bad_lengths = c.bad_lengths;
    g_calls = 0;
    g_pauses.clear();
    EXPECT_EQ(GetProcessModulesBySnapshot(session_.handle(), pid_, modules), c.result) << c.bad_lengths;
    EXPECT_EQ(g_calls, c.calls) << c.bad_lengths;
    EXPECT_EQ(g_pauses, std::vector<DWORD>(c.pauses, 1000)) << c.bad_lengths;
    EXPECT_EQ(modules.empty(), !c.result);
  }
  EXPECT_EQ(session_.TakeLines().back(),
            "TAVRIX:GetProcessModulesBySnapshot: CreateToolhelp32Snapshot (to get modules for process id " +
                std::to_string(pid_) + ") modules failed with error code 24");
  // Any other error ends the attempts at once.
  g_bad_lengths = 0;
  g_calls = 0;
  EXPECT_FALSE(GetProcessModulesBySnapshot(session_.handle(), 0xFFFFFFF0u, modules));
  EXPECT_EQ(g_calls, 1);
}

TEST(AppendMultiString, TwoStringsAndTheEmptyOne) {
  std::vector<std::string> list{"kept"};
  AppendMultiString(list, "PCI\\VEN_8086\0PCI\\VEN_10DE&DEV_1\0");
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "PCI\\VEN_8086", "PCI\\VEN_10DE&DEV_1"}));
  AppendMultiString(list, "\0ignored\0");
  EXPECT_EQ(list.size(), 3u);
}

std::vector<HDEVINFO> g_destroyed;
BOOL WINAPI RecordDestroy(HDEVINFO set) {
  g_destroyed.push_back(set);
  return SetupDiDestroyDeviceInfoList(set);
}

TEST(DeviceInfoListGuard, DestroysItsSetOnce) {
  native_testing::Override destroy(process_files::detail::g_process_file_calls.destroy_device_info_list,
                                   &RecordDestroy);
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  ASSERT_NE(set, INVALID_HANDLE_VALUE) << GetLastError();
  {
    DeviceInfoListGuard guard(set);
    EXPECT_TRUE(g_destroyed.empty());
  }
  EXPECT_EQ(g_destroyed, std::vector<HDEVINFO>{set});
}

}  // namespace
