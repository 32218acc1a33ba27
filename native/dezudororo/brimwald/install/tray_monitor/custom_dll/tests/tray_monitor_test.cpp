// The tray monitor component in installer sessions: its path from TRAYMONITORDIR, the first start and the
// restart of a real test monitor (BrimwaldMonitor.exe with a window of the monitor's class, which records its
// arguments), the stop by WM_CLOSE, the machine's Run values, and through fakes of the component's table the
// LocalSystem start in every active session and the 40-second end of a monitor without a window.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dezudororo/brimwald/install/tray_monitor/custom_dll/tray_monitor.h"
#include "inst_supp/msi_supp/ca_data.h"
#include "testing/folders.h"
#include "testing/msi/session.h"
#include "testing/override.h"

namespace {

using inst_supp_test::Session;
using Lines = std::vector<std::string>;
using TrayMonitor::detail::g_tray_calls;

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kName[] = L"BrimwaldMonitor.exe";
const wchar_t kOldName[] = L"TrayMonitor.exe";

std::wstring Package() {
  return native_testing::ProgramFolder() + L"\\security_custom_dll.msi";
}

bool Contains(const Lines& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(text) != line.npos; });
}

std::wstring RunValue(HKEY root, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return L"<none>";
  wchar_t data[600] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  const LONG status = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(data) : L"<none>";
}

void SetRunValue(HKEY root, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(root, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void DeleteRunValues() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) continue;
    RegDeleteValueW(key, kName);
    RegDeleteValueW(key, kOldName);
    RegCloseKey(key);
  }
}

std::wstring Stored(MSIHANDLE install) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, TrayMonitor::kFamily));
  std::wstring value = L"<none>";
  if (data) data->GetProperty(TrayMonitor::kPathKey, value);
  return value;
}

void Store(MSIHANDLE install, const std::wstring& path) {
  std::unique_ptr<CustomActionData> data(CustomActionData::Open(install, TrayMonitor::kFamily));
  ASSERT_TRUE(data && data->SetProperty(TrayMonitor::kPathKey, path));
}

// Waits (bounded) for the real monitor's window to come or go.
bool WindowIs(bool present) {
  for (int i = 0; i < 200; ++i) {
    if ((FindWindowA(TrayMonitor::kWindowClass, nullptr) != nullptr) == present) return true;
    Sleep(50);
  }
  return false;
}

class TrayMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = native_testing::TempFolder() + L"\\dirlink-tray";
    CreateDirectoryW(folder_.c_str(), nullptr);
    monitor_ = folder_ + L"\\" + kName;
    ASSERT_TRUE(CopyFileW((native_testing::ProgramFolder() + L"\\tray_monitor_test_monitor.exe").c_str(),
                          monitor_.c_str(), FALSE));
    DeleteFileW((monitor_ + L".args").c_str());
    DeleteRunValues();
  }
  void TearDown() override {
    if (HWND window = FindWindowA(TrayMonitor::kWindowClass, nullptr)) PostMessageA(window, WM_CLOSE, 0, 0);
    WindowIs(false);
    DeleteRunValues();
  }
  std::vector<std::wstring> Arguments() const {
    std::vector<std::wstring> lines;
    std::wifstream in((monitor_ + L".args").c_str());
    for (std::wstring line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::wstring folder_;
  std::wstring monitor_;
};

TEST_F(TrayMonitorTest, ThePathComesFromTheFolderWithOrWithoutItsBackslash) {
  for (const wchar_t* folder : {L"C:\\P\\", L"C:\\P"}) {
    Session session(Package(), {{L"TRAYMONITORDIR", folder}}, false);
    EXPECT_EQ(TrayMonitor::Prepn(session.handle()), 0u);
    EXPECT_EQ(Stored(session.handle()), L"C:\\P\\BrimwaldMonitor.exe");
  }
  Session session(Package(), {}, false);
  EXPECT_EQ(TrayMonitor::Prepn(session.handle()), 1603u);
  EXPECT_TRUE(
      Contains(session.TakeLines(), "TAVRIX:MsiTrayMonitorPrepn: Failed to get TRAYMONITORDIR property."));
}

TEST_F(TrayMonitorTest, StartsOnceStopsByItsWindowAndRestartsWithoutTheFirstStartArgument) {
  Session session(Package(), {}, false);
  Store(session.handle(), monitor_);
  EXPECT_EQ(TrayMonitor::Start(session.handle()), 0u);
  ASSERT_TRUE(WindowIs(true));
  // Quoted: a path with spaces is one program, not a shorter one and its arguments.
  EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kName), L"\"" + monitor_ + L"\"");

  session.TakeLines();
  EXPECT_EQ(TrayMonitor::Start(session.handle()), 0u);
  EXPECT_TRUE(
      Contains(session.TakeLines(), "TAVRIX:StartMonitorInCurrentSession: TrayMonitor already started."));

  SetRunValue(HKEY_LOCAL_MACHINE, kOldName, monitor_);
  EXPECT_EQ(TrayMonitor::Stop(session.handle()), 0u);
  EXPECT_TRUE(WindowIs(false));
  EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kName), L"<none>");
  EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kOldName), L"<none>");
  EXPECT_EQ(Stored(session.handle()), monitor_);

  EXPECT_EQ(TrayMonitor::StopRollback(session.handle()), 0u);
  ASSERT_TRUE(WindowIs(true));
  EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kName), L"\"" + monitor_ + L"\"");
  EXPECT_EQ(Arguments(), (std::vector<std::wstring>{L"/ShowOnStart", L""}));
}

TEST_F(TrayMonitorTest, WithoutAWindowEveryProcessOfTheRegisteredProgramGetsFortySeconds) {
  SetRunValue(HKEY_LOCAL_MACHINE, kName, monitor_);
  std::wstring command = L"\"" + monitor_ + L"\" /NoWindow";
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  for (int i = 0; i < 200 && Arguments().empty(); ++i) Sleep(50);  // running, the module loaded

  static std::vector<std::pair<DWORD, DWORD>> waits;
  waits.clear();
  native_testing::Override wait(g_tray_calls.wait_exit_or_terminate, [](MSIHANDLE, DWORD pid, DWORD timeout) {
    waits.emplace_back(pid, timeout);
    return true;
  });
  Session session(Package(), {}, false);
  EXPECT_EQ(TrayMonitor::StartRollback(session.handle()), 0u);
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "TAVRIX:MsiTrayMonitorStop: failed to find monitor window by class name."));
  EXPECT_TRUE(
      Contains(lines, "TAVRIX:MsiTrayMonitorStop: FindProcesses has found 1 processes that lock files."));
  EXPECT_EQ(waits, (std::vector<std::pair<DWORD, DWORD>>{{process.dwProcessId, 40000}}));
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);

  EXPECT_EQ(TrayMonitor::Stop(session.handle()), 0u);
  EXPECT_TRUE(Contains(session.TakeLines(), "TAVRIX:MsiTrayMonitorStop: cannot get monitor path."));
}

TEST_F(TrayMonitorTest, TheRegisteredPathIsTheMachinesAndNamesTheMonitor) {
  Session session(Package(), {}, false);
  SetRunValue(HKEY_CURRENT_USER, kName, monitor_);
  EXPECT_EQ(GetMonitorPathFromRegistry(session.handle()), L"");
  SetRunValue(HKEY_LOCAL_MACHINE, kName, L"C:\\windows\\system32\\cmd.exe");
  EXPECT_EQ(GetMonitorPathFromRegistry(session.handle()), L"");
  SetRunValue(HKEY_LOCAL_MACHINE, kOldName, L"C:\\Old\\TrayMonitor.exe");
  EXPECT_EQ(GetMonitorPathFromRegistry(session.handle()), L"C:\\Old\\TrayMonitor.exe");
  // Written unquoted by an older version, or quoted as now: the same program.
  SetRunValue(HKEY_LOCAL_MACHINE, kName, monitor_);
  EXPECT_EQ(GetMonitorPathFromRegistry(session.handle()), monitor_);
  SetRunValue(HKEY_LOCAL_MACHINE, kName, L"\"" + monitor_ + L"\"");
  EXPECT_EQ(GetMonitorPathFromRegistry(session.handle()), monitor_);
}

TEST_F(TrayMonitorTest, DisableDeletesBothNamesEvenWhenOnlyTheOldOneIsThere) {
  Session session(Package(), {}, false);
  SetRunValue(HKEY_LOCAL_MACHINE, kOldName, L"C:\\Old\\TrayMonitor.exe");
  session.TakeLines();
  EXPECT_EQ(EnableAutoStartMonitor(session.handle(), false), 0u);
  const Lines lines = session.TakeLines();
  EXPECT_EQ(RunValue(HKEY_LOCAL_MACHINE, kOldName), L"<none>");
  EXPECT_TRUE(Contains(lines, "Successfully delete registry value 'BrimwaldMonitor.exe'"));
  EXPECT_TRUE(Contains(lines, "Successfully delete registry value 'TrayMonitor.exe'"));
}

TEST_F(TrayMonitorTest, AsLocalSystemTheMonitorStartsInEveryActiveSessionUnderItsUser) {
  static std::vector<std::wstring> commands;
  static std::vector<DWORD> flags;
  commands.clear();
  flags.clear();
  native_testing::Override system(g_tray_calls.is_local_system, [](MSIHANDLE) { return true; });
  native_testing::Override sessions(g_tray_calls.enumerate_sessions,
                                    [](HANDLE, DWORD, DWORD, PWTS_SESSION_INFOA* list, DWORD* count) -> BOOL {
                                      static WTS_SESSION_INFOA table[] = {
                                          {1, const_cast<char*>("Console"), WTSActive},
                                          {2, const_cast<char*>("RDP-1"), WTSDisconnected},
                                          {3, const_cast<char*>("RDP-2"), WTSActive},
                                      };
                                      *list = table;
                                      *count = 3;
                                      return TRUE;
                                    });
  native_testing::Override free_memory(g_tray_calls.free_memory, [](PVOID) {});
  native_testing::Override token(g_tray_calls.query_user_token, [](ULONG, PHANDLE out) -> BOOL {
    return OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, out);
  });
  native_testing::Override impersonate(g_tray_calls.impersonate, [](HANDLE) -> BOOL { return TRUE; });
  native_testing::Override revert(g_tray_calls.revert, []() -> BOOL { return TRUE; });
  native_testing::Override environment(g_tray_calls.create_environment,
                                       [](LPVOID* out, HANDLE, BOOL) -> BOOL {
                                         static char block[4] = {};
                                         *out = block;
                                         return TRUE;
                                       });
  native_testing::Override destroy(g_tray_calls.destroy_environment, [](LPVOID) -> BOOL { return TRUE; });
  native_testing::Override create(
      g_tray_calls.create_process_as_user,
      [](HANDLE, LPCWSTR, LPWSTR line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD flag, LPVOID,
         LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) -> BOOL {
        commands.emplace_back(line);
        flags.push_back(flag);
        return TRUE;
      });

  Session session(Package(), {}, false);
  Store(session.handle(), monitor_);
  EXPECT_EQ(TrayMonitor::Start(session.handle()), 0u);
  const std::wstring expected = L"\"" + monitor_ + L"\" /ShowOnStart";
  EXPECT_EQ(commands, (std::vector<std::wstring>{expected, expected}));
  EXPECT_EQ(flags, (std::vector<DWORD>{0x428, 0x428}));
  const Lines lines = session.TakeLines();
  EXPECT_TRUE(Contains(lines, "Operation started for session with id = 1"));
  EXPECT_TRUE(Contains(lines, "Operation started for session with id = 3"));
  EXPECT_FALSE(Contains(lines, "Operation started for session with id = 2"));
}

}  // namespace
