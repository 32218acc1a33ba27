// The service object's own logic on a scripted Service Control Manager: the status sequences it waits on
// (with a clock that the pauses move), dependents, the version gates, access masks and every error code.
// Wine's manager keeps no recovery policy, delayed start, launch protection or dependents list, and a real
// start cannot be held for 30 s in a test.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/error.h"
#include "inst_supp/service_supp/windows_service.h"
#include "testing/thrown.h"
#include "testing/override.h"

namespace {

using native_testing::WindowsErrorOf;
using ServiceSupp::ScmCalls;
using ServiceSupp::WindowsService;

struct FakeService {
  std::vector<SERVICE_STATUS_PROCESS> statuses;  // one per status query, the last one repeated
  std::size_t next = 0;
  std::vector<std::wstring> dependents;
  std::vector<SERVICE_STATUS_PROCESS> after_stop;  // the statuses once the stop control came
  std::vector<BYTE> config2;                       // what QueryServiceConfig2W answers, any level
};

// The fake manager: services by name, the calls made, the failing call and its error.
struct Fake {
  std::map<std::wstring, FakeService> services;
  std::vector<std::wstring> calls;
  std::vector<DWORD> sleeps;
  std::map<DWORD, std::vector<BYTE>> written2;  // level -> bytes of the info's first field, copied
  SERVICE_FAILURE_ACTIONSW failure_actions{};
  std::vector<SC_ACTION> actions;
  std::wstring command;
  bool command_null = false;
  std::wstring fail;  // the name of the call that fails
  DWORD fail_error = ERROR_ACCESS_DENIED;
  DWORD tick = 0;
  int open = 0;
  WORD major = 10, minor = 0;
  std::vector<DWORD> access;        // the masks of the opens, manager and service
  std::vector<std::wstring> names;  // the services by handle number
  std::wstring create_args;
};
Fake* fake = nullptr;

SC_HANDLE Handle(std::size_t number) {
  return reinterpret_cast<SC_HANDLE>(number + 16);
}
FakeService& Of(SC_HANDLE handle) {
  return fake->services[fake->names.at(reinterpret_cast<std::size_t>(handle) - 16)];
}
const std::wstring& NameOf(SC_HANDLE handle) {
  return fake->names.at(reinterpret_cast<std::size_t>(handle) - 16);
}
bool Fails(const wchar_t* call) {
  if (fake->fail != call) return false;
  SetLastError(fake->fail_error);
  return true;
}
std::wstring Str(const wchar_t* text) {
  return text == nullptr ? L"(null)" : L"'" + std::wstring(text) + L"'";
}

SC_HANDLE WINAPI OpenManager(LPCWSTR, LPCWSTR, DWORD access) {
  fake->access.push_back(access);
  if (Fails(L"OpenSCManagerW")) return nullptr;
  ++fake->open;
  fake->names.push_back(L"");
  return Handle(fake->names.size() - 1);
}
SC_HANDLE WINAPI Open(SC_HANDLE, LPCWSTR name, DWORD access) {
  fake->access.push_back(access);
  if (Fails(L"OpenServiceW")) return nullptr;
  if (fake->services.count(name) == 0) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  ++fake->open;
  fake->names.push_back(name);
  return Handle(fake->names.size() - 1);
}
BOOL WINAPI Close(SC_HANDLE) {
  --fake->open;
  return TRUE;
}
SC_HANDLE WINAPI Create(SC_HANDLE, LPCWSTR name, LPCWSTR display, DWORD access, DWORD type, DWORD start,
                        DWORD error_control, LPCWSTR binary, LPCWSTR group, LPDWORD tag, LPCWSTR dependencies,
                        LPCWSTR account, LPCWSTR password) {
  std::wstring deps = L"(null)";
  if (dependencies != nullptr) {
    deps.clear();
    for (const wchar_t* item = dependencies; *item != L'\0'; item += wcslen(item) + 1)
      deps += item + std::wstring(L"|");
  }
  fake->create_args = Str(name) + L" " + Str(display) + L" " + std::to_wstring(access) + L" " +
                      std::to_wstring(type) + L" " + std::to_wstring(start) + L" " +
                      std::to_wstring(error_control) + L" " + Str(binary) + L" " + Str(group) + L" " +
                      (tag == nullptr ? L"-" : L"tag") + L" " + deps + L" " + Str(account) + L" " +
                      Str(password);
  if (Fails(L"CreateServiceW")) return nullptr;
  ++fake->open;
  fake->names.push_back(name);
  return Handle(fake->names.size() - 1);
}
BOOL WINAPI ChangeConfig(SC_HANDLE, DWORD type, DWORD start, DWORD error_control, LPCWSTR binary,
                         LPCWSTR group, LPDWORD, LPCWSTR dependencies, LPCWSTR account, LPCWSTR password,
                         LPCWSTR display) {
  fake->create_args = std::to_wstring(type) + L" " + std::to_wstring(start) + L" " +
                      std::to_wstring(error_control) + L" " + Str(binary) + L" " + Str(group) + L" " +
                      Str(dependencies) + L" " + Str(account) + L" " + Str(password) + L" " + Str(display);
  return !Fails(L"ChangeServiceConfigW");
}
// The strings lie in the buffer behind the record, as the manager writes them.
BOOL WINAPI QueryConfig(SC_HANDLE, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed) {
  static const wchar_t kStrings[] = L"svc.exe\0one\0+group\0";
  const DWORD want = sizeof(QUERY_SERVICE_CONFIGW) + sizeof(kStrings);
  *needed = want;
  if (Fails(L"QueryServiceConfigW")) return FALSE;
  if (size < want) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (Fails(L"QueryServiceConfigW second")) return FALSE;
  *config = {};
  auto* strings = reinterpret_cast<wchar_t*>(config + 1);
  std::copy(std::begin(kStrings), std::end(kStrings), strings);
  config->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  config->dwStartType = SERVICE_DEMAND_START;
  config->dwErrorControl = SERVICE_ERROR_IGNORE;
  config->lpBinaryPathName = strings;
  config->lpDependencies = strings + 8;
  return TRUE;
}
BOOL WINAPI ChangeConfig2(SC_HANDLE service, DWORD level, LPVOID info) {
  fake->calls.push_back(L"config2 " + std::to_wstring(level) + L" " + NameOf(service));
  if (level == SERVICE_CONFIG_FAILURE_ACTIONS) {
    fake->failure_actions = *static_cast<SERVICE_FAILURE_ACTIONSW*>(info);
    fake->actions.assign(fake->failure_actions.lpsaActions,
                         fake->failure_actions.lpsaActions + fake->failure_actions.cActions);
    fake->command_null = fake->failure_actions.lpCommand == nullptr;
    if (!fake->command_null) fake->command = fake->failure_actions.lpCommand;
  } else {
    const auto* bytes = static_cast<const BYTE*>(info);
    fake->written2[level].assign(bytes, bytes + sizeof(DWORD));
  }
  return !Fails(L"ChangeServiceConfig2W");
}
BOOL WINAPI QueryConfig2(SC_HANDLE service, DWORD, LPBYTE buffer, DWORD size, LPDWORD needed) {
  const std::vector<BYTE>& answer = Of(service).config2;
  *needed = static_cast<DWORD>(answer.size());
  if (Fails(L"QueryServiceConfig2W")) return FALSE;
  if (size < answer.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(answer.begin(), answer.end(), buffer);
  return TRUE;
}
BOOL WINAPI Delete(SC_HANDLE service) {
  fake->calls.push_back(L"delete " + NameOf(service));
  return !Fails(L"DeleteService");
}
BOOL WINAPI Start(SC_HANDLE service, DWORD, LPCWSTR*) {
  fake->calls.push_back(L"start " + NameOf(service));
  return !Fails(L"StartServiceW");
}
BOOL WINAPI Control(SC_HANDLE service, DWORD control, LPSERVICE_STATUS) {
  fake->calls.push_back(L"control " + std::to_wstring(control) + L" " + NameOf(service));
  if (Fails(L"ControlService")) return FALSE;
  FakeService& target = Of(service);
  if (!target.after_stop.empty()) {
    target.statuses = target.after_stop;
    target.next = 0;
  }
  return TRUE;
}
BOOL WINAPI QueryStatus(SC_HANDLE service, SC_STATUS_TYPE, LPBYTE buffer, DWORD size, LPDWORD) {
  if (Fails(L"QueryServiceStatusEx")) return FALSE;
  FakeService& target = Of(service);
  if (size < sizeof(SERVICE_STATUS_PROCESS) || target.statuses.empty()) return FALSE;
  const std::size_t at = std::min(target.next++, target.statuses.size() - 1);
  *reinterpret_cast<SERVICE_STATUS_PROCESS*>(buffer) = target.statuses[at];
  return TRUE;
}
BOOL WINAPI EnumDependents(SC_HANDLE service, DWORD state, LPENUM_SERVICE_STATUSW services, DWORD size,
                           LPDWORD needed, LPDWORD count) {
  if (services == nullptr)
    fake->calls.push_back(L"dependents " + std::to_wstring(state) + L" " + NameOf(service));
  if (Fails(L"EnumDependentServicesW")) return FALSE;
  const std::vector<std::wstring>& names = Of(service).dependents;
  *count = 0;
  *needed = 0;
  if (names.empty()) return TRUE;
  *needed = static_cast<DWORD>(names.size() * sizeof(ENUM_SERVICE_STATUSW));
  if (size < *needed) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  for (const std::wstring& name : names) {
    services[*count] = {};
    services[*count].lpServiceName = const_cast<wchar_t*>(name.c_str());
    ++*count;
  }
  return TRUE;
}
// At most two services a call, from the resume index on, as many as the buffer holds (each entry counted
// twice, for its name's room; the names stay in the fake).
BOOL WINAPI EnumServices(SC_HANDLE, SC_ENUM_TYPE, DWORD, DWORD, LPBYTE buffer, DWORD size, LPDWORD needed,
                         LPDWORD count, LPDWORD resume, LPCWSTR) {
  fake->calls.push_back(L"list " + std::to_wstring(size / sizeof(ENUM_SERVICE_STATUS_PROCESSW)) + L" from " +
                        std::to_wstring(*resume));
  if (Fails(L"EnumServicesStatusExW")) return FALSE;
  static std::vector<std::wstring> names;
  names.clear();
  for (const auto& [name, service] : fake->services) names.push_back(name);
  auto* entries = reinterpret_cast<ENUM_SERVICE_STATUS_PROCESSW*>(buffer);
  const std::size_t fits = size / (2 * sizeof(ENUM_SERVICE_STATUS_PROCESSW));
  *count = 0;
  while (*resume < names.size() && *count < 2 && *count < fits) {
    entries[*count] = {};
    entries[*count].lpServiceName = const_cast<wchar_t*>(names[*resume].c_str());
    ++*count;
    ++*resume;
  }
  *needed = static_cast<DWORD>((names.size() - *resume) * 2 * sizeof(ENUM_SERVICE_STATUS_PROCESSW));
  if (*resume == names.size()) {
    *resume = 0;
    return TRUE;
  }
  SetLastError(ERROR_MORE_DATA);
  return FALSE;
}
DWORD WINAPI Tick() {
  return fake->tick;
}
void WINAPI Pause(DWORD ms) {
  fake->sleeps.push_back(ms);
  fake->tick += ms;
}
bool Version(WORD major, WORD minor, WORD) {
  return fake->major > major || (fake->major == major && fake->minor >= minor);
}

SERVICE_STATUS_PROCESS Status(DWORD state, DWORD checkpoint = 0, DWORD hint = 0, DWORD exit_code = 0) {
  SERVICE_STATUS_PROCESS status{};
  status.dwCurrentState = state;
  status.dwCheckPoint = checkpoint;
  status.dwWaitHint = hint;
  status.dwWin32ExitCode = exit_code;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwProcessId = state == SERVICE_RUNNING ? 77 : 0;
  return status;
}

class FakeScmTest : public testing::Test {
 protected:
  void SetUp() override {
    fake = &state_;
    ServiceSupp::detail::g_scm_calls = {
        &OpenManager,    &Open,         &Close,  &Create, &ChangeConfig, &QueryConfig,
        &ChangeConfig2,  &QueryConfig2, &Delete, &Start,  &Control,      &QueryStatus,
        &EnumDependents, &EnumServices, &Tick,   &Pause,  &Version};
    state_.services[L"svc"].statuses = {Status(SERVICE_RUNNING)};
  }
  void TearDown() override {
    EXPECT_EQ(state_.open, 0) << "a handle was left open";
    fake = nullptr;
  }
  DWORD Wait(std::vector<SERVICE_STATUS_PROCESS> statuses, DWORD pending, DWORD target) {
    state_.services[L"svc"].statuses = std::move(statuses);
    state_.services[L"svc"].next = 0;
    const SC_HANDLE handle = Open(nullptr, L"svc", 0);
    const DWORD result = service_.WaitForStatus(handle, pending, target);
    Close(handle);
    return result;
  }

  Fake state_;
  native_testing::Override<ScmCalls> saved_{ServiceSupp::detail::g_scm_calls};
  WindowsService service_{L"svc", L""};
};

TEST_F(FakeScmTest, WaitForStatusEndsAtTargetExitCodeOrTimeOut) {
  struct Case {
    const char* what;
    std::vector<SERVICE_STATUS_PROCESS> statuses;
    DWORD result;
    std::vector<DWORD> sleeps;
  };
  const SERVICE_STATUS_PROCESS stuck = Status(SERVICE_START_PENDING, 1, 2000);
  const std::vector<Case> cases = {
      {"target at once", {Status(SERVICE_RUNNING)}, 0, {}},
      {"exit code after pending", {stuck, Status(SERVICE_STOPPED, 0, 0, 3)}, 3, {2000}},
      {"exit code while pending is not the end",
       {Status(SERVICE_START_PENDING, 1, 500, 5), Status(SERVICE_RUNNING)},
       0,
       {1000}},
      {"no progress past the hint", {stuck}, ERROR_SERVICE_REQUEST_TIMEOUT, {2000, 2000}},
      {"progress keeps it going",
       {Status(SERVICE_START_PENDING, 1, 3000), Status(SERVICE_START_PENDING, 2, 3000),
        Status(SERVICE_START_PENDING, 3, 3000), Status(SERVICE_RUNNING)},
       0,
       {3000, 3000, 3000}},
      {"pause at most 10 s",
       {Status(SERVICE_START_PENDING, 1, 25000)},
       ERROR_SERVICE_REQUEST_TIMEOUT,
       {10000, 10000, 10000}},
  };
  for (const Case& c : cases) {
    state_.sleeps.clear();
    state_.tick = 0;
    EXPECT_EQ(Wait(c.statuses, SERVICE_START_PENDING, SERVICE_RUNNING), c.result) << c.what;
    EXPECT_EQ(state_.sleeps, c.sleeps) << c.what;
  }
  // Without a hint: 30 s without progress, in pauses of 1 s; stopped with exit code 0 ends the same way.
  for (DWORD state : {DWORD{SERVICE_START_PENDING}, DWORD{SERVICE_STOPPED}}) {
    state_.sleeps.clear();
    state_.tick = 0;
    EXPECT_EQ(Wait({Status(SERVICE_START_PENDING), Status(state)}, SERVICE_START_PENDING, SERVICE_RUNNING),
              DWORD{ERROR_SERVICE_REQUEST_TIMEOUT});
    EXPECT_EQ(state_.sleeps, std::vector<DWORD>(31, 1000));
  }
}

TEST_F(FakeScmTest, StartAndStopWaitsAndCodes) {
  // Already running: no wait.
  state_.fail = L"StartServiceW";
  state_.fail_error = ERROR_SERVICE_ALREADY_RUNNING;
  state_.services[L"svc"].statuses = {Status(SERVICE_START_PENDING, 1, 1000)};
  service_.Start();
  EXPECT_TRUE(state_.sleeps.empty());
  state_.fail_error = ERROR_ACCESS_DENIED;
  Common::Error error = native_testing::Thrown([&] { service_.Start(); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kStartErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to start service 'svc'.");
  EXPECT_EQ(WindowsErrorOf(error), 0x80070005u);
  state_.fail.clear();
  state_.services[L"svc"].statuses = {Status(SERVICE_START_PENDING, 1, 1000),
                                      Status(SERVICE_STOPPED, 0, 0, 3)};
  error = native_testing::Thrown([&] { service_.Start(); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kWaitStatusErrorCode);
  EXPECT_EQ(WindowsErrorOf(error), 0x80070003u);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to wait for the status change of service 'svc'.");
}

// The buffer grows to what the manager asks for; a list longer than a call gives comes in pieces, each call
// from where the last one stopped; a refused list throws with the Windows error.
TEST_F(FakeScmTest, ListServicesFollowsTheResumeHandle) {
  for (const wchar_t* name : {L"a", L"b", L"c", L"d"})
    state_.services[name].statuses = {Status(SERVICE_STOPPED)};
  EXPECT_EQ(ServiceSupp::ListServices(L""), (std::vector<std::wstring>{L"a", L"b", L"c", L"d", L"svc"}));
  EXPECT_EQ(state_.calls, (std::vector<std::wstring>{L"list 1 from 0", L"list 11 from 0", L"list 11 from 2",
                                                     L"list 11 from 4"}));
  state_.fail = L"EnumServicesStatusExW";
  const Common::Error error = native_testing::Thrown([] { ServiceSupp::ListServices(L"host"); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kListErrorCode);
  EXPECT_EQ(Common::Error::ToString(error), L"Failed to list the services on machine 'host'.");
  EXPECT_EQ(WindowsErrorOf(error), 0x80070005u);
}

TEST_F(FakeScmTest, StopTakesRunningDependentsFirst) {
  state_.services[L"svc"] = {{Status(SERVICE_RUNNING)}, 0, {L"mid", L"side"}, {Status(SERVICE_STOPPED)}};
  state_.services[L"mid"] = {{Status(SERVICE_RUNNING)},
                             0,
                             {L"leaf"},
                             {Status(SERVICE_STOP_PENDING, 1, 1000), Status(SERVICE_STOPPED)}};
  state_.services[L"leaf"] = {{Status(SERVICE_RUNNING)}, 0, {}, {Status(SERVICE_STOPPED)}};
  state_.services[L"side"] = {{Status(SERVICE_STOPPED)}, 0, {}, {}};
  service_.Stop();
  EXPECT_EQ(state_.calls,
            (std::vector<std::wstring>{L"dependents 1 svc", L"dependents 1 mid", L"dependents 1 leaf",
                                       L"control 1 leaf", L"control 1 mid", L"control 1 svc"}));
  EXPECT_EQ(state_.sleeps, std::vector<DWORD>{1000});  // mid's own wait

  // Stopped: nothing sent. Stop-pending: no dependents, the control still sent; refused, 0x2BE0009.
  state_.calls.clear();
  state_.services[L"svc"].statuses = {Status(SERVICE_STOPPED)};
  service_.Stop();
  EXPECT_TRUE(state_.calls.empty());
  state_.services[L"svc"] = {{Status(SERVICE_STOP_PENDING, 1, 1000)}, 0, {L"mid"}, {Status(SERVICE_STOPPED)}};
  service_.Stop();
  EXPECT_EQ(state_.calls, std::vector<std::wstring>{L"control 1 svc"});
  state_.services[L"svc"].statuses = {Status(SERVICE_STOP_PENDING, 1, 1000)};
  state_.services[L"svc"].next = 0;
  state_.fail = L"ControlService";
  state_.fail_error = ERROR_INVALID_SERVICE_CONTROL;
  const Common::Error error = native_testing::Thrown([&] { service_.Stop(); });
  EXPECT_EQ(Common::Error::GetCode(error), ServiceSupp::kStopErrorCode);
  EXPECT_EQ(WindowsErrorOf(error), 0x80070000u + ERROR_INVALID_SERVICE_CONTROL);

  // A dependent's failure ends the parent's stop before its control.
  state_.fail.clear();
  state_.calls.clear();
  state_.services[L"svc"] = {{Status(SERVICE_RUNNING)}, 0, {L"gone"}, {Status(SERVICE_STOPPED)}};
  EXPECT_EQ(Common::Error::GetCode(native_testing::Thrown([&] { service_.Stop(); })),
            ServiceSupp::kOpenServiceErrorCode);
  EXPECT_EQ(state_.calls, std::vector<std::wstring>{L"dependents 1 svc"});
}

TEST_F(FakeScmTest, RecoveryPolicyWrittenAndRead) {
  auto policy = std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
  policy->SetResetPeriod(86400);
  service_.SetRecoveryPolicy(policy);
  ASSERT_EQ(state_.actions.size(), 1u);
  EXPECT_EQ(state_.actions[0].Type, SC_ACTION_NONE);
  EXPECT_EQ(state_.actions[0].Delay, 0u);
  EXPECT_EQ(state_.failure_actions.dwResetPeriod, 86400u);
  EXPECT_FALSE(state_.command_null);  // given as "": removes a command set before
  EXPECT_EQ(state_.command, L"");
  EXPECT_EQ(state_.failure_actions.lpRebootMsg, nullptr);
  EXPECT_EQ(state_.written2[SERVICE_CONFIG_FAILURE_ACTIONS_FLAG], (std::vector<BYTE>{0, 0, 0, 0}));

  policy->AddAction(SC_ACTION_RESTART, 60000);
  policy->AddAction(SC_ACTION_RUN_COMMAND, 5);
  policy->SetCommand(L"fix.cmd");
  policy->SetFailureActionsOnNonCrashFailures(true);
  service_.SetRecoveryPolicy(policy);
  ASSERT_EQ(state_.actions.size(), 2u);
  EXPECT_EQ(state_.actions[1].Type, SC_ACTION_RUN_COMMAND);
  EXPECT_EQ(state_.command, L"fix.cmd");
  EXPECT_EQ(state_.written2[SERVICE_CONFIG_FAILURE_ACTIONS_FLAG], (std::vector<BYTE>{1, 0, 0, 0}));

  // Read back: the actions in order, the command; the flag from its own level (the fake answers one buffer
  // for every level, so the flag reads the reset period's first field here: non-zero).
  struct Answer {
    SERVICE_FAILURE_ACTIONSW info;
    SC_ACTION actions[2];
    wchar_t command[8];
  };
  std::vector<BYTE> bytes(sizeof(Answer));
  auto* answer = reinterpret_cast<Answer*>(bytes.data());
  answer->actions[0] = {SC_ACTION_RESTART, 1000};
  answer->actions[1] = {SC_ACTION_REBOOT, 2000};
  wcscpy(answer->command, L"run.cmd");
  answer->info = {7, nullptr, answer->command, 2, answer->actions};
  state_.services[L"svc"].config2 = bytes;
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> read = service_.GetRecoveryPolicy();
  EXPECT_EQ(read->GetResetPeriod(), 7u);
  EXPECT_EQ(read->GetCommand(), L"run.cmd");
  ASSERT_EQ(read->GetActionsCount(), 2u);
  EXPECT_EQ(read->GetActions()[1].type, static_cast<std::uint32_t>(SC_ACTION_REBOOT));
  EXPECT_EQ(read->GetActions()[1].delay_ms, 2000u);
  EXPECT_TRUE(read->GetFailureActionsOnNonCrashFailures());
  state_.major = 5;
  EXPECT_FALSE(service_.GetRecoveryPolicy()->GetFailureActionsOnNonCrashFailures());

  // Below 6.0 no flag is written.
  state_.written2.clear();
  service_.SetRecoveryPolicy(policy);
  EXPECT_EQ(state_.written2.count(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG), 0u);
}

TEST_F(FakeScmTest, VersionGatesOfDelayedStartAndLaunchProtection) {
  state_.services[L"svc"].config2 = {3, 0, 0, 0};
  state_.major = 6;
  state_.minor = 2;
  service_.SetLaunchProtected();
  EXPECT_FALSE(service_.IsLaunchProtected());
  service_.SetDelayedAutoStart(true);
  EXPECT_TRUE(service_.IsDelayedAutoStart());
  EXPECT_EQ(state_.calls, std::vector<std::wstring>{L"config2 3 svc"});
  EXPECT_EQ(state_.written2[SERVICE_CONFIG_DELAYED_AUTO_START_INFO], (std::vector<BYTE>{1, 0, 0, 0}));
  state_.minor = 3;
  service_.SetLaunchProtected();
  EXPECT_EQ(state_.written2[SERVICE_CONFIG_LAUNCH_PROTECTED], (std::vector<BYTE>{3, 0, 0, 0}));
  EXPECT_TRUE(service_.IsLaunchProtected());
  state_.services[L"svc"].config2 = {1, 0, 0, 0};  // another protection level
  EXPECT_FALSE(service_.IsLaunchProtected());
  state_.major = 5;
  state_.calls.clear();
  service_.SetDelayedAutoStart(true);
  EXPECT_FALSE(service_.IsDelayedAutoStart());
  EXPECT_TRUE(state_.calls.empty());
  const std::size_t opens = state_.access.size();
  service_.SetDescription(L"");
  service_.SetDelayedAutoStart(false);
  EXPECT_EQ(state_.access.size(), opens);
}

TEST_F(FakeScmTest, AccessMasksOfEachOperation) {
  state_.services[L"svc"].config2 = std::vector<BYTE>(sizeof(SERVICE_FAILURE_ACTIONSW));
  state_.services[L"svc"].statuses = {Status(SERVICE_STOPPED)};
  const DWORD read = GENERIC_READ, write = GENERIC_WRITE, run = GENERIC_READ | GENERIC_EXECUTE;
  struct Case {
    const char* what;
    std::function<void()> call;
    std::vector<DWORD> access;
  };
  const std::vector<Case> cases = {
      {"SetConfig", [&] { service_.SetConfig({}); }, {write, write}},
      {"GetConfig", [&] { service_.GetConfig(); }, {read, read}},
      {"SetDescription", [&] { service_.SetDescription(L"d"); }, {write, write}},
      {"GetDescription", [&] { service_.GetDescription(); }, {read, read}},
      {"SetRecoveryPolicy",
       [&] { service_.SetRecoveryPolicy(std::make_shared<ServiceSupp::ServiceRecoveryPolicy>()); },
       {write | GENERIC_EXECUTE, write | GENERIC_EXECUTE}},
      {"IsDelayedAutoStart", [&] { service_.IsDelayedAutoStart(); }, {read, read}},
      {"Delete", [&] { service_.Delete(); }, {GENERIC_ALL, DELETE}},
      {"Start", [&] { service_.Start(); }, {run, run}},
      {"Stop", [&] { service_.Stop(); }, {run, run}},
      {"IsStopped", [&] { service_.IsStopped(); }, {read, read}},
      {"Create", [&] { service_.Create({}); }, {write}},
  };
  state_.fail = L"StartServiceW";
  state_.fail_error = ERROR_SERVICE_ALREADY_RUNNING;
  for (const Case& c : cases) {
    state_.access.clear();
    c.call();
    EXPECT_EQ(state_.access, c.access) << c.what;
  }
}

TEST_F(FakeScmTest, CreateAndSetConfigTranslateTheRecord) {
  ServiceSupp::ServiceParameters record;
  record.ServiceName = L"new";
  record.BinaryPathName = L"x.exe";
  service_.Create(record);
  EXPECT_EQ(state_.create_args, L"'new' '' 983551 16 2 1 'x.exe' '' - (null) (null) ''");
  record.ServiceType = SERVICE_KERNEL_DRIVER;
  record.StartType = SERVICE_DISABLED;
  record.ErrorControl = SERVICE_ERROR_CRITICAL;
  record.Dependencies = {L"a", L"+grp"};
  record.ServiceStartName = L"domain\\user";
  record.Password = L"pw";
  record.DisplayName = L"New";
  record.LoadOrderGroup = L"g";
  service_.Create(record);
  EXPECT_EQ(state_.create_args, L"'new' 'New' 983551 1 4 3 'x.exe' 'g' - a|+grp| 'domain\\user' 'pw'");
  // An empty item ("a//+grp" split at "/") leaves the list whole; only empty items give no list.
  record.Dependencies = {L"a", L"", L"+grp", L""};
  service_.Create(record);
  EXPECT_EQ(state_.create_args, L"'new' 'New' 983551 1 4 3 'x.exe' 'g' - a|+grp| 'domain\\user' 'pw'");
  record.Dependencies = {L""};
  service_.Create(record);
  EXPECT_EQ(state_.create_args, L"'new' 'New' 983551 1 4 3 'x.exe' 'g' - (null) 'domain\\user' 'pw'");
  record.Dependencies = {L"a", L"+grp"};

  service_.SetConfig({});
  EXPECT_EQ(state_.create_args,
            L"4294967295 4294967295 4294967295 (null) (null) (null) (null) (null) (null)");
  service_.SetConfig(record);
  EXPECT_EQ(state_.create_args, L"1 4 3 'x.exe' 'g' 'a' 'domain\\user' 'pw' 'New'");

  const ServiceSupp::ServiceParameters config = service_.GetConfig();
  EXPECT_EQ(config.ServiceName, L"svc");
  EXPECT_EQ(config.StartType, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
  EXPECT_EQ(config.ErrorControl, 0u);
  EXPECT_EQ(config.BinaryPathName, L"svc.exe");
  EXPECT_EQ(config.Dependencies, (std::vector<std::wstring>{L"one", L"+group"}));
  EXPECT_EQ(config.LoadOrderGroup, L"");
  EXPECT_EQ(config.Password, L"");
}

TEST_F(FakeScmTest, EveryCodeWithItsMessageAndWindowsError) {
  state_.services[L"svc"].dependents = {L"dep"};
  state_.services[L"dep"].statuses = {Status(SERVICE_STOPPED)};
  struct Case {
    const wchar_t* failing;
    std::function<void()> call;
    std::uint32_t code;
    const wchar_t* text;
  };
  const std::vector<Case> cases = {
      {L"OpenSCManagerW", [&] { service_.IsStopped(); }, 0x2BE0001,
       L"Failed to open Service Control Manager on machine ''."},
      {L"OpenServiceW", [&] { service_.IsStopped(); }, 0x2BE0002, L"Failed to open service 'svc'."},
      {L"QueryServiceStatusEx", [&] { service_.GetProcessId(); }, 0x2BE0003,
       L"Failed to query the status of service 'svc'."},
      {L"CreateServiceW", [&] { service_.Create({}); }, 0x2BE0004, L"Failed to create service 'svc'."},
      {L"DeleteService", [&] { service_.Delete(); }, 0x2BE0005, L"Failed to delete service 'svc'."},
      {L"StartServiceW", [&] { service_.Start(); }, 0x2BE0006, L"Failed to start service 'svc'."},
      {L"EnumDependentServicesW", [&] { service_.Stop(); }, 0x2BE0008,
       L"Failed to retreive the dependent services of service 'svc'."},
      {L"ControlService", [&] { WindowsService(L"dep", L"").Stop(); }, 0, nullptr},  // stopped: no control
      {L"QueryServiceConfigW", [&] { service_.GetConfig(); }, 0x2BE000A,
       L"Failed to retreive the configuration of service 'svc'."},
      {L"QueryServiceConfigW second", [&] { service_.GetConfig(); }, 0x2BE000A,
       L"Failed to retreive the configuration of service 'svc'."},
      {L"QueryServiceConfig2W", [&] { service_.GetDescription(); }, 0x2BE000A,
       L"Failed to retreive the configuration of service 'svc'."},
      {L"ChangeServiceConfigW", [&] { service_.SetConfig({}); }, 0x2BE000B,
       L"Failed to change the configuration of service 'svc'."},
      {L"ChangeServiceConfig2W", [&] { service_.SetDescription(L"x"); }, 0x2BE000B,
       L"Failed to change the configuration of service 'svc'."},
  };
  for (const Case& c : cases) {
    state_.fail = c.failing;
    const Common::Error error = native_testing::Thrown(c.call);
    EXPECT_EQ(Common::Error::GetCode(error), c.code) << c.failing;
    if (c.text == nullptr) continue;
    EXPECT_EQ(Common::Error::ToString(error), c.text) << c.failing;
    EXPECT_EQ(WindowsErrorOf(error), 0x80070005u) << c.failing;
  }
  // A missing service: 1060; IsExist swallows that and a manager that cannot be opened.
  state_.fail.clear();
  EXPECT_EQ(WindowsErrorOf(native_testing::Thrown([] { WindowsService(L"none", L"").IsStopped(); })),
            0x80070000u + ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(WindowsService(L"none", L"").IsExist());
  EXPECT_TRUE(service_.IsExist());
  state_.fail = L"OpenSCManagerW";
  EXPECT_FALSE(service_.IsExist());
}

TEST(ServiceParametersTest, AccountFormsEqualNamesExact) {
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  ServiceSupp::ServiceParameters a, b;
  a.ServiceStartName = L".\\svcuser";
  for (const std::wstring& other :
       {std::wstring(L"svcuser"), std::wstring(computer) + L"\\SvcUser", std::wstring(L".\\SVCUSER")}) {
    b.ServiceStartName = other;
    EXPECT_FALSE(a != b) << std::string(other.begin(), other.end());
  }
  b.ServiceStartName = L"otherdomain\\svcuser";
  EXPECT_TRUE(a != b);
  b = a;
  b.ServiceName = L"Svc";
  a.ServiceName = L"svc";
  EXPECT_TRUE(a != b);
  b.ServiceName = L"svc";
  b.Dependencies = {L"x"};
  EXPECT_TRUE(a != b);
  b.Dependencies.clear();
  b.Password = L"p";
  EXPECT_TRUE(a != b);
}

}  // namespace
