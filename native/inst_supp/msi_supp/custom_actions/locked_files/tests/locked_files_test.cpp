// The locked-files parts in-process: the version and name rules over test DLLs with chosen version
// resources, the process manager and lock detector on children of this program that hold DLLs of a temporary
// folder, the Explorer restart over a fake process manager and window table, and the two commands over fakes
// of the installer's properties, CustomActionData and question (their terminations are real).
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/format.h"
#include "frame/tests/support.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/file_explorer.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/files_collector.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/locked_files_actions.h"
#include "inst_supp/msi_supp/custom_actions/locked_files/process_manager.h"
#include "testing/msi/lines_tracer.h"
#include "testing/override.h"
#include "testing/thrown.h"

namespace {

using inst_supp_test::Lines;
using inst_supp_test::LinesTracer;
using native_testing::Thrown;

std::wstring Program(const wchar_t* name) { return frame_test::ProgramFolder() + L"\\" + name; }

// A fresh folder below the temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"locked_files_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(GetTickCount64());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  // A copy of the file under the name given.
  std::wstring Copy(const std::wstring& source, const std::wstring& name) {
    const std::wstring target = path_ + L"\\" + name;
    EXPECT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << GetLastError();
    files_.push_back(target);
    return target;
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

// The holder program under a name and folder of its own, so that other tests' searches for the holder's file
// never meet these children.
const std::wstring& HolderProgram() {
  static TempFolder folder;
  static const std::wstring path = folder.Copy(Program(L"inst_supp_process_holder.exe"), L"locked_files_holder.exe");
  return path;
}

// A child that loads the DLLs and lives until it is ended; started with its modules loaded.
class Holder {
 public:
  explicit Holder(const std::vector<std::wstring>& dlls, const std::wstring& program = HolderProgram()) {
    std::wstring line = L"\"" + program + L"\" 600000";
    for (const std::wstring& dll : dlls) line += L" \"" + dll + L"\"";
    process_ = frame_test::Start(line);
    EXPECT_NE(process_, nullptr);
    pid_ = GetProcessId(process_);
    LockedFiles::ProcessManagerImpl processes(std::make_shared<LinesTracer>());
    for (int i = 0; i < 200 && !dlls.empty() && !Holds(processes, dlls.back()); ++i) Sleep(50);
  }
  ~Holder() {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 10000);
    CloseHandle(process_);
  }
  std::uint32_t pid() const { return pid_; }
  // The exit code once it has ended, STILL_ACTIVE before.
  DWORD ExitCode(DWORD timeout_ms = 0) const { return frame_test::Wait(process_, timeout_ms); }

 private:
  bool Holds(LockedFiles::ProcessManagerImpl& processes, const std::wstring& dll) const {
    for (const std::wstring& module : processes.GetProcessModules(pid_)) {
      if (Common::ToLower(module) == Common::ToLower(dll)) return true;
    }
    return false;
  }
  HANDLE process_ = nullptr;
  std::uint32_t pid_ = 0;
};

// ---- The rules of the collector

TEST(Rules, VersionsComponentNamesAndFileTexts) {
  const std::pair<const wchar_t*, std::uint64_t> versions[] = {
      {L"1.2.3", 0x0001000200030000ull},     {L"1.2.3.0", 0x0001000200030000ull}, {L"1.2", 0x0001000200000000ull},
      {L"65535.1.0.7", 0xFFFF000100000007ull}, {L"", 0},                           {L"2.x", 0x0002000000000000ull}};
  for (const auto& [text, value] : versions) EXPECT_EQ(LockedFiles::ParseVersion(text), value) << text;

  EXPECT_EQ(LockedFiles::LongFileName(L"SHORT~1.EXE|LongName.exe"), L"LongName.exe");
  EXPECT_EQ(LockedFiles::LongFileName(L"name.dll|"), L"name.dll|");
  EXPECT_EQ(LockedFiles::LongFileName(L"plain.txt"), L"plain.txt");

  const std::pair<const wchar_t*, bool> components[] = {
      {L"05F0B5F5_44A8_3793_976B_A4F17AECF92C", true},
      {L"vcrt.63E949F6_03BC_5C40_FF1F_C8B3B9A1E18E", true},
      {L"05f0b5f5_44a8_3793_976b_a4f17aecf92c", false},  // compared exactly
      {L"5F0B5F5_44A8_3793_976B_A4F17AECF92C", false},   // 35 characters
      {L"05F0B5F5_44A8_3793_976B_A4F17AECF92C.x", false},
      {L"Main", false}};
  for (const auto& [name, excluded] : components) EXPECT_EQ(LockedFiles::IsExcludedComponent(name), excluded) << name;

  EXPECT_TRUE(LockedFiles::IsExcludedFile(L"c:\\app\\quistel.dll"));
  EXPECT_TRUE(LockedFiles::IsExcludedFile(L"c:\\app\\quistel.dll.old\\x.txt"));
  EXPECT_FALSE(LockedFiles::IsExcludedFile(L"c:\\app\\quistel\\x.dll"));
}

TEST(Rules, ToLowerMapsOnlyLettersBelow0x100AndEachWiderUnitAlone) {
  EXPECT_EQ(Common::ToLower(std::wstring(L"C:\\Program Files\\APP.DLL")), L"c:\\program files\\app.dll");
  // Latin-1 capitals stay as the classic locale leaves them; Cyrillic and Greek are lowered by the system.
  EXPECT_EQ(Common::ToLower(std::wstring(L"\u00C4\u0416\u03A9\uFFFF")), L"\u00C4\u0436\u03C9\uFFFF");
}

TEST(Rules, WillReplaceFileComparesTheDiskVersionUnderTheModeLetters) {
  TempFolder folder;
  const std::wstring v1230 = folder.Copy(Program(L"locked_files_v1230.dll"), L"v1230.dll");
  const std::wstring v2 = folder.Copy(Program(L"locked_files_v2.dll"), L"v2.dll");
  const std::wstring plain = folder.Copy(Program(L"locked_files_plain.dll"), L"plain.dll");
  struct Case {
    std::wstring path;
    const wchar_t* version;
    const wchar_t* mode;
    bool replaced;
  };
  const Case cases[] = {
      {folder.path() + L"\\missing.dll", L"1.0", L"amus", false},  // nothing on disk to replace
      {plain, L"1.0", L"", true},                                   // no version resource
      {v2, L"1.0.0.0", L"", false},                                 // newer on disk under "omus"
      {v2, L"1.0.0.0", L"amus", true},
      {v2, L"1.0.0.0", L"AMUS", true},
      {v2, L"1.0.0.0", L"dmus", true},
      {v2, L"3.0", L"", true},  // older on disk: "o"
      {v2, L"3.0", L"emus", true},
      {v2, L"3.0", L"mus", false},
      {v1230, L"1.2.3", L"omus", false},  // equal
      {v1230, L"1.2.3", L"emus", true},
      {v1230, L"1.2.4", L"omus", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LockedFiles::WillReplaceFile(c.path, c.version, c.mode), c.replaced)
        << c.path << " " << c.version << " " << c.mode;
  }
}

// ---- The process manager and the lock detector

TEST(Processes, LocksOfAChildKeepTheModulesOwnCase) {
  TempFolder folder;
  const std::wstring first = folder.Copy(Program(L"locked_files_plain.dll"), L"Locked_Library.DLL");
  const std::wstring second = folder.Copy(Program(L"locked_files_v2.dll"), L"Second.dll");
  Holder holder({first, second});
  auto tracer = std::make_shared<LinesTracer>();
  auto processes = std::make_shared<LockedFiles::ProcessManagerImpl>(tracer);
  LockedFiles::LocksDetectorImpl detector(tracer, processes);

  const std::vector<LockedFiles::FileLock> locks =
      detector.GetLockedFiles({Common::ToLower(first), Common::ToLower(second), L"c:\\not\\loaded.dll"});
  ASSERT_EQ(locks.size(), 2u);
  for (const LockedFiles::FileLock& lock : locks) {
    EXPECT_EQ(lock.pid, holder.pid());
    EXPECT_EQ(Common::ToLower(lock.image), L"locked_files_holder.exe");
  }
  // As the module snapshot gives the path: the letters of the file's own name kept.
  EXPECT_NE(locks[0].file.find(L"Locked_Library.DLL"), std::wstring::npos) << locks[0].file;
  EXPECT_EQ(Common::ToLower(locks[0].file), Common::ToLower(first));
  const std::wstring scope = L"LocksDetectorImpl::GetLockedFiles: ";
  EXPECT_TRUE(tracer->Has(scope + L"image = " + locks[0].image + L", pid = " + std::to_wstring(holder.pid())));

  // No files: every process is still walked and logged, and nothing is locked.
  tracer->Take();
  EXPECT_TRUE(detector.GetLockedFiles({}).empty());
  EXPECT_TRUE(tracer->Has(scope + L"image = " + locks[0].image + L", pid = " + std::to_wstring(holder.pid())));
  EXPECT_TRUE(tracer->Has(scope + L"ProcessManagerImpl::EnablePrivileges: completed."));
}

TEST(Processes, WaitThreadAndTermination) {
  auto tracer = std::make_shared<LinesTracer>();
  LockedFiles::ProcessManagerImpl processes(tracer);
  // Processes that cannot be opened are not waited for.
  EXPECT_TRUE(processes.Wait({0x7FFFFFF0u, 0x7FFFFFF4u}, 60000));
  Lines lines = tracer->Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with(L"Failed to open process '2147483632' with error '")) << lines[0];
  EXPECT_EQ(processes.GetProcessThreadId(0x7FFFFFF0u), 0u);
  EXPECT_EQ(tracer->Take(), (Lines{L"No threads are found for process '2147483632'"}));

  Holder holder({});
  EXPECT_NE(processes.GetProcessThreadId(holder.pid()), 0u);
  EXPECT_FALSE(processes.Wait({holder.pid()}, 100));
  // One wait takes at most 64 processes.
  const Common::Error error = Thrown([&] { processes.Wait(std::vector<std::uint32_t>(65, holder.pid()), 100); });
  EXPECT_EQ(Common::Error::GetCode(error), LockedFiles::kWaitErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to wait for processes.");
  EXPECT_NE(native_testing::WindowsErrorOf(error), 0u);

  EXPECT_TRUE(processes.Terminate(holder.pid()));
  EXPECT_TRUE(processes.Wait({holder.pid()}, 10000));
  EXPECT_EQ(holder.ExitCode(), 0u);
  EXPECT_FALSE(processes.Terminate(0x7FFFFFF0u));
}

TEST(Processes, AnExplorerIsFoundByItsExactName) {
  TempFolder folder;
  Holder other({}, folder.Copy(Program(L"inst_supp_process_holder.exe"), L"myexplorer.exe"));
  LockedFiles::ProcessManagerImpl processes(std::make_shared<LinesTracer>());
  const auto has = [&](const std::wstring& pattern) {
    for (const LockedFiles::ProcessEntry& entry : processes.GetProcesses(pattern)) {
      if (entry.pid == other.pid()) return true;
    }
    return false;
  };
  EXPECT_FALSE(has(L"explorer.exe"));
  EXPECT_TRUE(has(L"myexplorer.exe"));
  EXPECT_FALSE(has(L"MyExplorer.exe"));  // the pattern is not lowered
  EXPECT_TRUE(has(L""));
}

HANDLE(WINAPI* g_real_snapshot)(DWORD, DWORD) = nullptr;
int g_refusals = 0;
DWORD g_refusal_error = 0;
int g_module_calls = 0;

HANDLE WINAPI RefusingSnapshot(DWORD flags, DWORD pid) {
  if ((flags & TH32CS_SNAPMODULE) != 0) {
    ++g_module_calls;
    if (g_refusals > 0) {
      --g_refusals;
      SetLastError(g_refusal_error);
      return INVALID_HANDLE_VALUE;
    }
  }
  return g_real_snapshot(flags, pid);
}

TEST(Processes, AModuleSnapshotRefusedWithBadLengthIsTakenAgain) {
  native_testing::Override refusing(LockedFiles::detail::g_snapshot_calls.create_snapshot, &RefusingSnapshot);
  g_real_snapshot = refusing.saved();
  auto tracer = std::make_shared<LinesTracer>();
  LockedFiles::ProcessManagerImpl processes(tracer);
  g_refusals = 2, g_refusal_error = ERROR_BAD_LENGTH, g_module_calls = 0;
  const std::size_t modules = processes.GetProcessModules(GetCurrentProcessId()).size();
  EXPECT_GT(modules, 1u);
  EXPECT_EQ(g_module_calls, 3);
  EXPECT_EQ(tracer->Take(), (Lines{L"modulesCount = " + std::to_wstring(modules)}));

  g_refusals = 1, g_refusal_error = ERROR_ACCESS_DENIED, g_module_calls = 0;
  EXPECT_TRUE(processes.GetProcessModules(GetCurrentProcessId()).empty());
  EXPECT_EQ(g_module_calls, 1);
  EXPECT_EQ(tracer->Take(), (Lines{L"CreateToolhelp32Snapshot failed with code 5"}));
}

// ---- The Explorer restart over fakes

class FakeProcessManager final : public LockedFiles::ProcessManager {
 public:
  void EnablePrivileges() override {}
  std::vector<LockedFiles::ProcessEntry> GetProcesses(const std::wstring& pattern) override {
    patterns.push_back(pattern);
    return explorers;
  }
  std::vector<std::wstring> GetProcessModules(std::uint32_t) override { return {}; }
  std::uint32_t GetProcessThreadId(std::uint32_t pid) override { return threads.contains(pid) ? threads[pid] : 0; }
  bool Wait(const std::vector<std::uint32_t>& pids, std::uint32_t timeout_ms) override {
    waits.emplace_back(pids, timeout_ms);
    const bool result = wait_results.empty() ? true : wait_results.front();
    if (!wait_results.empty()) wait_results.pop_front();
    return result;
  }
  bool Terminate(std::uint32_t pid) override {
    terminated.push_back(pid);
    return pid % 2 == 0;
  }

  std::vector<LockedFiles::ProcessEntry> explorers;
  std::map<std::uint32_t, std::uint32_t> threads;
  std::deque<bool> wait_results;
  std::vector<std::wstring> patterns;
  std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>> waits;
  std::vector<std::uint32_t> terminated;
};

// The window table: windows with their processes, sessions of processes, and what was posted and launched.
struct FakeShell {
  std::vector<std::pair<HWND, DWORD>> windows;
  std::map<DWORD, DWORD> sessions;
  std::vector<std::wstring> posts;
  std::vector<std::wstring> launches;
};
FakeShell* g_shell = nullptr;

class ShellFake {
 public:
  explicit ShellFake(FakeShell& shell) {
    g_shell = &shell;
    shell.sessions[GetCurrentProcessId()] = 1;
    LockedFiles::detail::g_shell_calls = {
        [](WNDENUMPROC callback, LPARAM context) -> BOOL {
          for (const auto& [window, pid] : g_shell->windows) {
            if (!callback(window, context)) break;
          }
          return TRUE;
        },
        [](HWND window, LPDWORD pid) -> DWORD {
          for (const auto& [w, owner] : g_shell->windows) {
            if (w == window) *pid = owner;
          }
          return 1;
        },
        [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> BOOL {
          g_shell->posts.push_back(L"window " + std::to_wstring(reinterpret_cast<UINT_PTR>(window)) + L" " +
                                   std::to_wstring(message) + L" " + std::to_wstring(wparam) + L" " +
                                   std::to_wstring(lparam));
          return TRUE;
        },
        [](DWORD thread, UINT message, WPARAM wparam, LPARAM lparam) -> BOOL {
          g_shell->posts.push_back(L"thread " + std::to_wstring(thread) + L" " + std::to_wstring(message) + L" " +
                                   std::to_wstring(wparam) + L" " + std::to_wstring(lparam));
          return TRUE;
        },
        [](HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder, INT show) -> HINSTANCE {
          g_shell->launches.push_back(std::wstring(verb) + L" " + file + L" " +
                                      (parameters == nullptr && folder == nullptr ? L"-" : L"?") + L" " +
                                      std::to_wstring(show));
          return reinterpret_cast<HINSTANCE>(42);
        },
        [](DWORD pid, DWORD* session) -> BOOL {
          if (!g_shell->sessions.contains(pid)) return FALSE;
          *session = g_shell->sessions[pid];
          return TRUE;
        }};
  }
  ~ShellFake() { g_shell = nullptr; }

 private:
  native_testing::Override<LockedFiles::ShellCalls> saved_{LockedFiles::detail::g_shell_calls};
};

HWND Window(UINT_PTR value) { return reinterpret_cast<HWND>(value); }

TEST(Explorer, ClosesWaitsTerminatesAndLeavesARunningShell) {
  FakeShell shell;
  shell.windows = {{Window(11), 100}, {Window(12), 100}, {Window(13), 300}, {Window(14), 200}};
  shell.sessions[100] = 1;
  shell.sessions[200] = 2;  // another user's Explorer
  ShellFake fake(shell);
  auto processes = std::make_shared<FakeProcessManager>();
  processes->explorers = {{100, L"explorer.exe"}, {200, L"EXPLORER.EXE"}};
  processes->threads[100] = 7001;
  processes->wait_results = {false, false};
  auto tracer = std::make_shared<LinesTracer>();
  LockedFiles::FileExplorerImpl(tracer, processes).Restart();

  EXPECT_EQ(shell.posts, (Lines{L"window 11 22 0 1", L"window 12 22 0 1", L"window 11 18 0 0", L"window 12 18 0 0",
                                L"thread 7001 18 0 0"}));
  using Waits = std::vector<std::pair<std::vector<std::uint32_t>, std::uint32_t>>;
  EXPECT_EQ(processes->waits, (Waits{{{100}, 30000}, {{100}, 3000}}));
  EXPECT_EQ(processes->terminated, (std::vector<std::uint32_t>{100}));
  EXPECT_EQ(processes->patterns, (Lines{L"explorer.exe", L"explorer.exe"}));
  EXPECT_TRUE(shell.launches.empty());  // window 11 still belongs to an Explorer
  const std::wstring scope = L"FileExplorerImpl::Restart: ";
  EXPECT_TRUE(tracer->Has(scope + L"Not all processes are completed. Terminate the processes..."));
  EXPECT_TRUE(tracer->Has(scope + L"pid = 100, result = 1"));
}

TEST(Explorer, WithoutExplorerTheShellIsLaunched) {
  FakeShell shell;
  shell.windows = {{Window(13), 300}};
  ShellFake fake(shell);
  auto processes = std::make_shared<FakeProcessManager>();
  auto tracer = std::make_shared<LinesTracer>();
  LockedFiles::FileExplorerImpl(tracer, processes).Restart();
  EXPECT_TRUE(shell.posts.empty());
  EXPECT_EQ(shell.launches, (Lines{L"open explorer - 1"}));
  const std::wstring scope = L"FileExplorerImpl::Restart: ";
  EXPECT_EQ(tracer->Take(),
            (Lines{scope + L"started.", scope + L"Close all folders windows...",
                   scope + L"Close task bar and exit from process of the main explorer...",
                   scope + L"Exit from process of the folders explorer...", scope + L"Wait for processes to complete...",
                   scope + L"Find explorers running in current session...",
                   scope + L"There are no any explorers running in current session. Launch explorer...",
                   scope + L"completed."}));
}

TEST(Explorer, AnUnknownOwnSessionRestartsNone) {
  FakeShell shell;
  shell.windows = {{Window(11), 100}};
  ShellFake fake(shell);
  shell.sessions.erase(GetCurrentProcessId());
  shell.sessions[100] = 2;
  auto processes = std::make_shared<FakeProcessManager>();
  processes->explorers = {{100, L"explorer.exe"}};
  auto tracer = std::make_shared<LinesTracer>();
  LockedFiles::FileExplorerImpl(tracer, processes).Restart();
  EXPECT_TRUE(shell.posts.empty());
  EXPECT_TRUE(shell.launches.empty());
  EXPECT_TRUE(processes->terminated.empty());
  const std::wstring scope = L"FileExplorerImpl::Restart: ";
  EXPECT_EQ(tracer->Take(),
            (Lines{scope + L"started.",
                   scope + L"The session of this process is unknown: Windows Explorer is not restarted.",
                   scope + L"completed."}));
}

// ---- The commands over fakes

class FakeProperties final : public CustomActionFramework::PropertyStorageApi {
 public:
  bool GetProperty(const std::wstring& name, std::wstring& value) override {
    if (refused.contains(name)) return false;
    value = values.contains(name) ? values[name] : L"";
    return true;
  }
  bool SetProperty(const std::wstring&, const std::wstring&) override { return false; }
  std::map<std::wstring, std::wstring> values;
  std::set<std::wstring> refused;
};

class FakeInput final : public CustomActionFramework::CADataInput {
 public:
  void RememberInputProperty(const std::wstring&) override {}
  void SetProperty(const std::wstring& name, const std::wstring& value) override { written[name] = value; }
  std::map<std::wstring, std::wstring> written;
};

class FakeOutput final : public CustomActionFramework::CADataOutput {
 public:
  std::wstring GetProperty(const std::wstring& name) override {
    if (!values.contains(name)) {
      throw CustomActionFramework::MakeFrameworkError(COMMON_ERROR_SITE, CustomActionFramework::kGetPropertyErrorCode,
                                                      name);
    }
    return values[name];
  }
  std::map<std::wstring, std::wstring> values;
};

class FakeCollector final : public LockedFiles::FilesCollector {
 public:
  void GetFilesOfActiveInstallation(const std::wstring& mode, LockedFiles::FileSet& check,
                                    LockedFiles::FileSet& added) override {
    calls.push_back(L"active " + mode);
    check.insert(L"c:\\app\\a.dll");
    added.insert(L"c:\\app\\b.dll");
    if (active_fails) throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x22D0007, L"no view");
  }
  void GetFilesOfUpgradableProducts(LockedFiles::FileSet& check, const LockedFiles::FileSet& added) override {
    calls.push_back(L"upgraded " + std::to_wstring(added.size()));
    check.insert(L"c:\\old\\z.exe");
    if (upgraded_fails) throw Common::MakeErrorWithMessage(COMMON_ERROR_SITE, 0x22D0007, L"no upgrade table");
  }
  Lines calls;
  bool active_fails = false;
  bool upgraded_fails = false;
};

struct Prepared {
  Lines calls;
  std::map<std::wstring, std::wstring> written;
  Common::Error error;
  Lines lines;
};

Prepared Prepare(const std::wstring& upgrade_mode, bool active_fails = false, bool upgraded_fails = false,
                 const std::set<std::wstring>& refused = {}) {
  auto tracer = std::make_shared<LinesTracer>();
  auto properties = std::make_shared<FakeProperties>();
  properties->values = {{L"REINSTALLMODE", L"amus"}, {L"UPGRADE_MODE", upgrade_mode}};
  properties->refused = refused;
  auto input = std::make_shared<FakeInput>();
  auto collector = std::make_shared<FakeCollector>();
  collector->active_fails = active_fails;
  collector->upgraded_fails = upgraded_fails;
  LockedFiles::PrepareToDetectLockedFilesCommand command(tracer, properties, input, collector);
  Prepared prepared;
  prepared.error = Thrown([&] { command.Execute(); });
  prepared.calls = collector->calls;
  prepared.written = input->written;
  prepared.lines = tracer->Take();
  return prepared;
}

TEST(Prepare, OnlyTheExactUpgradeModeOneReadsTheUpgradedProducts) {
  const Prepared upgrading = Prepare(L"1");
  EXPECT_FALSE(upgrading.error);
  EXPECT_EQ(upgrading.calls, (Lines{L"active amus", L"upgraded 1"}));
  EXPECT_EQ(upgrading.written.at(L"FILES_TO_CHECK"), L"c:\\app\\a.dll;c:\\old\\z.exe");
  const std::wstring scope = L"PrepareToDetectLockedFilesCommand::Execute: ";
  EXPECT_EQ(upgrading.lines, (Lines{scope + L"started.", scope + L"reinstallMode = amus", scope + L"upgradeMode = 1",
                                    scope + L"completed."}));
  for (const wchar_t* mode : {L"01", L"1 ", L"true", L""}) {
    const Prepared other = Prepare(mode);
    EXPECT_EQ(other.calls, (Lines{L"active amus"})) << mode;
    EXPECT_EQ(other.written.at(L"FILES_TO_CHECK"), L"c:\\app\\a.dll") << mode;
  }
}

TEST(Prepare, CollectionErrorsAreLoggedAndWhatRemainsIsWritten) {
  const std::wstring scope = L"PrepareToDetectLockedFilesCommand::Execute: ";
  // The active installation's failure empties both sets; the upgraded products are still read.
  const Prepared active = Prepare(L"1", true);
  EXPECT_FALSE(active.error);
  EXPECT_EQ(active.calls, (Lines{L"active amus", L"upgraded 0"}));
  EXPECT_EQ(active.written.at(L"FILES_TO_CHECK"), L"c:\\old\\z.exe");
  EXPECT_NE(std::find(active.lines.begin(), active.lines.end(),
                      scope + L"Failed to get a list of the files of active installation"),
            active.lines.end());
  // The upgraded products' failure keeps what is there.
  const Prepared upgraded = Prepare(L"1", false, true);
  EXPECT_EQ(upgraded.written.at(L"FILES_TO_CHECK"), L"c:\\app\\a.dll;c:\\old\\z.exe");
  EXPECT_NE(std::find(upgraded.lines.begin(), upgraded.lines.end(),
                      scope + L"Failed to get a list of the files of upgraded products"),
            upgraded.lines.end());
  // Nothing collected: an empty value.
  EXPECT_EQ(Prepare(L"", true).written.at(L"FILES_TO_CHECK"), L"");

  for (const wchar_t* name : {L"REINSTALLMODE", L"UPGRADE_MODE"}) {
    const Prepared refused = Prepare(L"1", false, false, {name});
    EXPECT_EQ(Common::Error::GetCode(refused.error), CustomActionFramework::kGetPropertyErrorCode);
    EXPECT_EQ(Common::Error::ToString(refused.error), L"Failed to get property '" + std::wstring(name) + L"'.");
    EXPECT_TRUE(refused.written.empty());
  }
}

class FakeInformer final : public CustomActionFramework::Informer {
 public:
  void SendMessage(const std::wstring&) override {}
  void ReportError(const Common::Error&) override {}
  void ReportFatalError(const Common::Error&) override {}
  void ReportMessage(const std::wstring&) override {}
  void ReportFilesInUse(const std::wstring& text) override {
    questions.push_back(text);
    last = answers.empty() ? -1 : answers.front();
    if (!answers.empty()) answers.pop_front();
  }
  void ReportRequiredServices(const std::wstring&) override {}
  void AskUser(const std::wstring&, const std::wstring&, std::int32_t) override {}
  std::int32_t GetLastResult() override { return last; }
  bool IsEnabled() override { return enabled; }

  bool enabled = true;
  std::deque<std::int32_t> answers;
  Lines questions;
  std::int32_t last = -1;
};

// Each search gives the next list (the last one again when they run out).
class FakeDetector final : public LockedFiles::LocksDetector {
 public:
  std::vector<LockedFiles::FileLock> GetLockedFiles(const std::set<std::wstring>& files) override {
    searches.push_back(files);
    if (results.size() > 1) {
      auto next = results.front();
      results.pop_front();
      return next;
    }
    return results.empty() ? std::vector<LockedFiles::FileLock>{} : results.front();
  }
  std::deque<std::vector<LockedFiles::FileLock>> results;
  std::vector<std::set<std::wstring>> searches;
};

class FakeExplorer final : public LockedFiles::FileExplorer {
 public:
  void Restart() override { ++restarts; }
  int restarts = 0;
};

struct Detection {
  std::shared_ptr<LinesTracer> tracer = std::make_shared<LinesTracer>();
  std::shared_ptr<FakeInformer> informer = std::make_shared<FakeInformer>();
  std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>();
  std::shared_ptr<FakeDetector> detector = std::make_shared<FakeDetector>();
  std::shared_ptr<FakeExplorer> explorer = std::make_shared<FakeExplorer>();

  Common::Error Run() {
    LockedFiles::DetectLockedFilesCommand command(tracer, informer, output, detector, explorer);
    return Thrown([&] { command.Execute(); });
  }
};

const std::wstring kDetect = L"DetectLockedFilesCommand::Execute: ";
const std::wstring kTerminate = kDetect + L"DetectLockedFilesCommand::TerminateProcesses: ";

TEST(Detect, NothingLockedAndAMissingList) {
  Detection run;
  run.output->values[L"FILES_TO_CHECK"] = L"c:\\a.dll;c:\\b.dll";
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.detector->searches, (std::vector<std::set<std::wstring>>{{L"c:\\a.dll", L"c:\\b.dll"}}));
  EXPECT_EQ(run.tracer->Take(),
            (Lines{kDetect + L"started.", kDetect + L"Locked files are not found", kDetect + L"completed."}));

  Detection missing;
  const Common::Error error = missing.Run();
  EXPECT_EQ(Common::Error::GetCode(error), CustomActionFramework::kGetPropertyErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to get property 'FILES_TO_CHECK'.");
  EXPECT_TRUE(missing.detector->searches.empty());
}

TEST(Detect, TwoFilesOfOneProcessAreOneQuestionAndOneTermination) {
  Holder holder({});
  const std::wstring pid = std::to_wstring(holder.pid());
  constexpr std::uint32_t kGone = 0x7FFFFFF0u;  // a process that ended before its termination
  Detection run;
  run.output->values[L"FILES_TO_CHECK"] = L"";
  run.detector->results = {{{holder.pid(), L"holder.exe", L"C:\\App\\One.dll"},
                            {holder.pid(), L"holder.exe", L"C:\\App\\Two.dll"},
                            {kGone, L"gone.exe", L"C:\\App\\One.dll"}}};
  run.informer->answers = {11};
  EXPECT_FALSE(run.Run());
  EXPECT_EQ(run.informer->questions, (Lines{L"\nholder.exe (" + pid + L")\ngone.exe (2147483632)"}));
  EXPECT_EQ(holder.ExitCode(20000), 0u);
  const Lines lines = run.tracer->Take();
  const Lines expected = {kDetect + L"started.", kDetect + L"3 locks of files are found:",
                          kDetect + L"holder.exe(" + pid + L") locks file 'C:\\App\\One.dll'",
                          kDetect + L"holder.exe(" + pid + L") locks file 'C:\\App\\Two.dll'",
                          kDetect + L"gone.exe(2147483632) locks file 'C:\\App\\One.dll'",
                          kDetect + L"Offer a choice to an user", kDetect + L"User chose 'Continue'",
                          kTerminate + L"started.", kTerminate + L"processesCount = 2",
                          kTerminate + L"pid = " + pid + L", timeout = 20000",
                          kTerminate + L"pid = 2147483632, timeout = 20000", kTerminate + L"Failed"};
  ASSERT_GT(lines.size(), expected.size());
  EXPECT_EQ(Lines(lines.begin(), lines.begin() + expected.size()), expected);
  EXPECT_NE(lines[expected.size()].find(L"Failed to open the process with PID '2147483632'."), std::wstring::npos)
      << lines[expected.size()];
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{kTerminate + L"completed.", kDetect + L"completed."}));
  EXPECT_EQ(run.detector->searches.size(), 1u);
}

TEST(Detect, UnattendedEndsEachProcessOnceInAscendingOrderWithoutASecondSearch) {
  Holder first({});
  Holder second({});
  const std::uint32_t low = std::min(first.pid(), second.pid());
  const std::uint32_t high = std::max(first.pid(), second.pid());
  Detection run;
  run.output->values[L"FILES_TO_CHECK"] = L"c:\\a.dll";
  run.informer->enabled = false;
  run.detector->results = {{{high, L"h.exe", L"c:\\a.dll"}, {low, L"h.exe", L"c:\\a.dll"}, {high, L"h.exe", L"c:\\a.dll"}}};
  EXPECT_FALSE(run.Run());
  EXPECT_TRUE(run.informer->questions.empty());
  EXPECT_EQ(run.detector->searches.size(), 1u);
  EXPECT_EQ(first.ExitCode(20000), 0u);
  EXPECT_EQ(second.ExitCode(20000), 0u);
  const Lines lines = run.tracer->Take();
  const Lines tail = {kDetect + L"Unattended mode. Terminate all processes that lock our files",
                      kTerminate + L"started.", kTerminate + L"processesCount = 2",
                      kTerminate + L"pid = " + std::to_wstring(low) + L", timeout = 20000",
                      kTerminate + L"pid = " + std::to_wstring(high) + L", timeout = 20000", kTerminate + L"completed.",
                      kDetect + L"completed."};
  ASSERT_GE(lines.size(), tail.size());
  EXPECT_EQ(Lines(lines.end() - tail.size(), lines.end()), tail);
}

TEST(Detect, TheAnswersLoop) {
  const std::vector<LockedFiles::FileLock> locked = {{0x7FFFFFF0u, L"held.exe", L"c:\\a.dll"}};
  struct Case {
    std::deque<std::int32_t> answers;
    int searches;
    int restarts;
    std::uint32_t code;
    std::wstring last_line;
  };
  const Case cases[] = {
      {{4, 4, 1, 0}, 4, 1, 0, kDetect + L"Unexpected answer from user: 0"},
      {{1, -1}, 2, 1, 0, kDetect + L"Unexpected answer from user: -1"},
      {{4, 2}, 2, 0, CustomActionFramework::kUserCancelledErrorCode, kDetect + L"User chose 'Cancel'"},
  };
  for (const Case& c : cases) {
    Detection run;
    run.output->values[L"FILES_TO_CHECK"] = L"c:\\a.dll";
    run.detector->results = {locked};
    run.informer->answers = c.answers;
    const Common::Error error = run.Run();
    EXPECT_EQ(Common::Error::GetCode(error), c.code);
    EXPECT_EQ(static_cast<int>(run.detector->searches.size()), c.searches);
    EXPECT_EQ(static_cast<int>(run.informer->questions.size()), c.searches);
    EXPECT_EQ(run.explorer->restarts, c.restarts);
    const Lines lines = run.tracer->Take();
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.last_line) != lines.end()) << c.last_line;
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), kTerminate + L"started.") == lines.end());
    if (c.code != 0) {
      EXPECT_EQ(Common::Error::ToString(error), L"The installation has been canceled by user.");
    }
  }
  // Restart, then the locks are gone: the next search ends the action.
  Detection restart;
  restart.output->values[L"FILES_TO_CHECK"] = L"c:\\a.dll";
  restart.detector->results = {locked, {}};
  restart.informer->answers = {1};
  EXPECT_FALSE(restart.Run());
  EXPECT_EQ(restart.explorer->restarts, 1);
  EXPECT_EQ(restart.tracer->Take().rbegin()[1], kDetect + L"Locked files are not found");
}

}  // namespace
