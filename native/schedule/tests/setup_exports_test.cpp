// The ScheduleSetup* exports on Wine's service manager and registry, with copies of the test service program
// standing in for the scheduler service and its helper at paths with blanks; sc.exe and reg.exe read back
// what they wrote. Wine keeps failure actions without running them; the machine-script branch of old systems
// runs with the version test answering "before 6.0" and a recording group-policy object.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/assert.h"
#include "frame/tests/support.h"
#include "schedule/lib/process_search.h"
#include "schedule/lib/service_control.h"
#include "schedule/lib/service_setup.h"
#include "schedule/lib/system_scenarios.h"
#include "schedule/schedule_setup_api.h"
#include "schedule_test_support.h"
#include "setup_test_support.h"

namespace {

using namespace SchedulerVer3;
using namespace setup_testing;

const std::wstring kService = L"QnlTbk2Svc";
const std::wstring kDisplay = L"Ostrivane Telbrik2 Service";
const std::wstring kFolder = L"C:\\Program Files\\Dirlink Scheduler\\";
const std::wstring kProgram = kFolder + L"telbrik2.exe";
const std::wstring kHelper = kFolder + L"gravmoth.exe";
const std::wstring kOtherProgram = kFolder + L"other\\telbrik2.exe";
const wchar_t kSchedulerKey[] = L"Software\\Quenlor\\Scheduler";

std::wstring RunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return L"<no key>";
  wchar_t data[600] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  const LONG status =
      RegQueryValueExW(key, kDisplay.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? std::wstring(data) : L"<none>";
}

void SetRunValue(const std::wstring& value) {
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                  nullptr);
  RegSetValueExW(key, kDisplay.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

bool KeyExists(const wchar_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::string ServiceKey() {
  return RunOutput(L"reg query \"HKLM\\SYSTEM\\CurrentControlSet\\Services\\QnlTbk2Svc\"");
}

// The failure actions the setup hands to the manager (which here keeps none); every other configuration call
// goes on to the manager.
struct FailureRecord {
  int calls = 0;
  DWORD reset_period = 0;
  std::vector<SC_ACTION> actions;
  bool has_command = false;
  bool has_reboot_message = false;
};
FailureRecord g_failure;
decltype(ServiceManagerCalls::ChangeServiceConfig2W) g_real_change = nullptr;

BOOL WINAPI RecordFailureActions(SC_HANDLE service, DWORD level, LPVOID info) {
  if (level != SERVICE_CONFIG_FAILURE_ACTIONS) return g_real_change(service, level, info);
  const auto* failure = static_cast<const SERVICE_FAILURE_ACTIONSW*>(info);
  ++g_failure.calls;
  g_failure.reset_period = failure->dwResetPeriod;
  g_failure.actions.assign(failure->lpsaActions, failure->lpsaActions + failure->cActions);
  g_failure.has_command = failure->lpCommand != nullptr;
  g_failure.has_reboot_message = failure->lpRebootMsg != nullptr;
  return TRUE;
}

void ClearFailureActions() {
  g_failure = {};
}

DWORD PreshutdownTimeout() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, kService.c_str(), SERVICE_QUERY_CONFIG);
  SERVICE_PRESHUTDOWN_INFO info{};
  DWORD needed = 0;
  if (service == nullptr || !QueryServiceConfig2W(service, SERVICE_CONFIG_PRESHUTDOWN_INFO,
                                                  reinterpret_cast<BYTE*>(&info), sizeof info, &needed))
    info.dwPreshutdownTimeout = 0;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return info.dwPreshutdownTimeout;
}

bool InPreshutdownOrderFirst() {
  const std::vector<std::wstring> order = ReadPreshutdownOrder();
  return !order.empty() && order.front() == kService;
}

// The setup's trace lines.
class TraceRecorder final : public Common::TraceSink {
 public:
  std::wstring lines;
  void Message(void*, int, std::uint32_t tag, std::uint32_t point, const Common::WideChar* text) override {
    lines += std::to_wstring(tag) + L"/" + std::to_wstring(point) + L" " + text + L"\n";
  }
  void Failure(void*, int level, const Common::Error& error) override {
    lines +=
        L"error " + std::to_wstring(level) + L" " + std::to_wstring(Common::Error::GetCode(error)) + L"\n";
  }
};

// Every case starts and ends with no scheduler service, Run value, scheduler keys or order entry.
class ScheduleSetupExports : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    CopyTestProgram(kProgram);
    CopyTestProgram(kHelper);
    CopyTestProgram(kOtherProgram);
  }
  void SetUp() override {
    Clean();
    g_failure = {};
    g_real_change = detail::g_service_manager_calls.ChangeServiceConfig2W;
    detail::g_service_manager_calls.ChangeServiceConfig2W = RecordFailureActions;
  }
  void TearDown() override {
    Common::SetTraceSink(nullptr);
    Clean();
  }
  static void Clean() {
    ScheduleSetupSetNeedEraseAllTasks(0);
    DeleteTestService(kService);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, kDisplay.c_str());
      RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSchedulerKey);
    RemoveFromPreshutdownOrder(kService.c_str());
  }
  int Install(const std::wstring& program = kProgram) {
    ScheduleErrorInfo error{};
    const int result = ScheduleSetupInstall(program.c_str(), kHelper.c_str(), &error, nullptr);
    EXPECT_EQ(error.data, nullptr);
    return result;
  }
  SeamsRestored restored_;
};

TEST_F(ScheduleSetupExports, InstallRegistersTheServiceTheRunValueOrderAndFailureActions) {
  EXPECT_EQ(ScheduleSetupCheckAccess(), 1);
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 1), 0);
  ASSERT_EQ(Install(), 1);

  const std::string key = ServiceKey();
  EXPECT_NE(key.find("\"C:\\Program Files\\Dirlink Scheduler\\telbrik2.exe\""), std::string::npos) << key;
  EXPECT_NE(key.find("RpcSs"), std::string::npos) << key;
  EXPECT_NE(key.find("Provides scheduling for tasks of Quenlor components."), std::string::npos) << key;
  EXPECT_NE(key.find("Ostrivane Telbrik2 Service"), std::string::npos) << key;
  ServiceConfigBlock config;
  ASSERT_EQ(Windows::GetServiceConfig(kService.c_str(), config, nullptr), 0u);
  EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_NE(key.find("DependOnService"), std::string::npos) << key;

  EXPECT_EQ(RunValue(), L"\"" + kHelper + L"\"");
  const std::string run =
      RunOutput(L"reg query \"HKLM\\" + std::wstring(kRunKey) + L"\" /v \"" + kDisplay + L"\"");
  EXPECT_NE(run.find("REG_SZ"), std::string::npos) << run;
  EXPECT_TRUE(InPreshutdownOrderFirst());
  EXPECT_EQ(PreshutdownTimeout(), 0x7FFFFFFFu);
  EXPECT_EQ(g_failure.calls, 1);
  EXPECT_EQ(g_failure.reset_period, 86400u);
  EXPECT_FALSE(g_failure.has_command);
  EXPECT_FALSE(g_failure.has_reboot_message);
  const std::vector<SC_ACTION>& actions = g_failure.actions;
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].Type, SC_ACTION_RESTART);
  EXPECT_EQ(actions[0].Delay, 0u);
  EXPECT_EQ(actions[1].Type, SC_ACTION_RESTART);
  EXPECT_EQ(actions[1].Delay, 0u);
  EXPECT_EQ(actions[2].Type, SC_ACTION_RESTART);
  EXPECT_EQ(actions[2].Delay, 60000u);

  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 0), 1);
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 1), 1);
}

TEST_F(ScheduleSetupExports, InstallOverAnotherPathReconfiguresOverTheSameCreatesNothing) {
  ASSERT_EQ(Install(kOtherProgram), 1);
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 0), 0) << "another path";
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 1), 1);
  ASSERT_EQ(Install(), 1);
  EXPECT_NE(ServiceKey().find("\"C:\\Program Files\\Dirlink Scheduler\\telbrik2.exe\""), std::string::npos);

  // Identical: no creation and no Run value written, but the order and the failure actions again.
  ClearFailureActions();
  RemoveFromPreshutdownOrder(kService.c_str());
  TraceRecorder trace;
  Common::SetTraceSink(&trace);
  ASSERT_EQ(Install(), 1);
  Common::SetTraceSink(nullptr);
  EXPECT_EQ(trace.lines.find(L"nt_service_setup::Install in"), std::wstring::npos) << trace.lines;
  EXPECT_EQ(trace.lines.find(L"InstallInReg in"), std::wstring::npos) << trace.lines;
  EXPECT_NE(trace.lines.find(L"9/1 global_service_setup::Install in"), std::wstring::npos) << trace.lines;
  EXPECT_NE(trace.lines.find(L"9/4 global_service_setup::Install out"), std::wstring::npos) << trace.lines;
  EXPECT_TRUE(InPreshutdownOrderFirst());
  EXPECT_EQ(g_failure.calls, 1);
  EXPECT_EQ(g_failure.actions.size(), 3u);

  // A Run value that names another helper: strict no, relaxed yes; an install writes it back.
  SetRunValue(L"C:\\elsewhere\\gravmoth.exe");
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 0), 0);
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 1), 1);
  ASSERT_EQ(Install(), 1);
  EXPECT_EQ(RunValue(), L"\"" + kHelper + L"\"");
}

TEST_F(ScheduleSetupExports, StartedByTheServiceOrOnlyByTheHelper) {
  ASSERT_EQ(Install(), 1);
  ScheduleErrorInfo error{};
  ASSERT_EQ(ScheduleSetupStart(&error), 1);
  EXPECT_EQ(ScheduleSetupStart(&error), 1) << "already running";
  EXPECT_TRUE(KeyExists(kSchedulerKey));
  EXPECT_TRUE(KeyExists(L"Software\\Quenlor\\Scheduler\\RepStart"));
  EXPECT_NE(RunOutput(L"sc query QnlTbk2Svc").find("RUNNING"), std::string::npos);
  EXPECT_EQ(ScheduleSetupIsStarted(1), 1);
  ASSERT_EQ(ScheduleSetupStop(&error), 1);
  EXPECT_NE(RunOutput(L"sc query QnlTbk2Svc").find("STOPPED"), std::string::npos);
  EXPECT_EQ(ScheduleSetupStop(&error), 1) << "a stopped service";
  EXPECT_EQ(ScheduleSetupIsStarted(0), 0);

  ReadImagesThroughTheSystem();
  HANDLE helper = frame_test::Start(L"\"" + kHelper + L"\" --helper");
  int started = 0;
  for (int i = 0; i < 50 && started == 0; ++i) {
    started = ScheduleSetupIsStarted(0);
    if (started == 0) Sleep(100);
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ScheduleSetupIsStarted(1), 0);
  TerminateProcess(helper, 0);
  WaitForSingleObject(helper, 10000);
  CloseHandle(helper);
}

TEST_F(ScheduleSetupExports, UninstallKeepsOrErasesTheTasksAndCopesWithAVanishedService) {
  ASSERT_EQ(Install(), 1);
  ScheduleErrorInfo error{};
  ASSERT_EQ(ScheduleSetupStart(&error), 1);
  ASSERT_EQ(ScheduleSetupStop(&error), 1);
  ASSERT_EQ(ScheduleSetupUninstall(&error), 1);
  EXPECT_EQ(error.data, nullptr);
  EXPECT_EQ(RunValue(), L"<none>");
  EXPECT_EQ(RunOutput(L"sc query QnlTbk2Svc").find("RUNNING"), std::string::npos);
  EXPECT_EQ(ScheduleSetupIsInstalled(kProgram.c_str(), kHelper.c_str(), nullptr, 1), 0);
  EXPECT_TRUE(KeyExists(kSchedulerKey)) << "the tasks stay without the erase flag";
  EXPECT_FALSE(InPreshutdownOrderFirst());

  // With the flag the tasks' key tree and the helper's logs go too.
  ASSERT_EQ(Install(), 1);
  HKEY task = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Quenlor\\Scheduler\\Tasks\\1", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &task, nullptr);
  RegCloseKey(task);
  CreateDirectoryW((kFolder + L"Logs").c_str(), nullptr);
  CloseHandle(CreateFileW((kFolder + L"Logs\\gravmoth.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          0, nullptr));
  ScheduleSetupSetNeedEraseAllTasks(1);
  ASSERT_EQ(ScheduleSetupUninstall(&error), 1);
  EXPECT_FALSE(KeyExists(kSchedulerKey));
  EXPECT_EQ(GetFileAttributesW((kFolder + L"Logs").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(kHelper.c_str()), INVALID_FILE_ATTRIBUTES) << "only the logs";

  // A service already gone: the Run value, the keys and the order entry still go.
  SetRunValue(L"\"" + kHelper + L"\"");
  AddToPreshutdownOrder(kService.c_str());
  HKEY scheduler = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSchedulerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &scheduler,
                  nullptr);
  RegCloseKey(scheduler);
  ASSERT_EQ(ScheduleSetupUninstall(&error), 1);
  EXPECT_EQ(RunValue(), L"<none>");
  EXPECT_FALSE(KeyExists(kSchedulerKey));
  EXPECT_FALSE(InPreshutdownOrderFirst());
}

TEST_F(ScheduleSetupExports, AFailingStepIsTheSetupErrorWithItsWindowsError) {
  ScheduleErrorInfo error{};
  EXPECT_EQ(ScheduleSetupStop(&error), 0);
  Common::Error chain = schedule_testing::TakeError(error);
  EXPECT_EQ(Common::Error::GetCode(chain), 0x901F9u);
  EXPECT_EQ(schedule_testing::WindowsErrorOf(chain), 0x80070424u);  // the service does not exist
  EXPECT_STREQ(chain.Record()->location.function, "SchedulerVer3::ScheduleSetupStop");
  EXPECT_EQ(Common::Error::ToString(chain).find(L"Failed to perform the scheduler service setup operation."),
            0u);
  EXPECT_EQ(ScheduleSetupStart(&error), 0);
  EXPECT_EQ(Common::Error::GetCode(schedule_testing::TakeError(error)), 0x901F9u);
  EXPECT_EQ(ScheduleSetupIsStarted(0), 0);
}

// On systems before 6.0 the helper is a machine shut-down script instead of the pre-shutdown settings.
HRESULT NoGroupPolicyEngine(void**) {
  return REGDB_E_CLASSNOTREG;
}

TEST_F(ScheduleSetupExports, BeforeVersionSixTheHelperIsAShutdownScript) {
  SchedulerVer3::detail::g_setup_calls.IsVersion6OrLater = [] { return false; };
  detail::g_group_policy_calls.CreateObject =
      NoGroupPolicyEngine;  // the engine's refusal is traced, not failed
  TraceRecorder trace;
  Common::SetTraceSink(&trace);
  ASSERT_EQ(Install(), 1);
  EXPECT_FALSE(InPreshutdownOrderFirst());
  wchar_t value[600] = {};
  const std::wstring scripts = ScriptsFolder() + L"scripts.ini";
  GetPrivateProfileStringW(L"Shutdown", L"0CmdLine", L"", value, 600, scripts.c_str());
  EXPECT_EQ(std::wstring(value), kHelper);
  EXPECT_NE(trace.lines.find(L"error 4 " + std::to_wstring(kScriptErrorCode)), std::wstring::npos)
      << trace.lines;

  ScheduleErrorInfo error{};
  ASSERT_EQ(ScheduleSetupUninstall(&error), 1);
  GetPrivateProfileStringW(L"Shutdown", L"0CmdLine", L"<none>", value, 600, scripts.c_str());
  EXPECT_EQ(std::wstring(value), L"<none>") << "the entry the Run value names is taken out";
  SetFileAttributesW(scripts.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(scripts.c_str());
}

}  // namespace
