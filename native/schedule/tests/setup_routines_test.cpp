// The service-control, registry, SID and process routines on Wine's service manager, registry and processes;
// the waits on a clock that runs as fast as the test wants, the account-rights and service-DACL calls and the
// reads of other processes' memory through stand-ins.
#include <windows.h>

#include <psapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/tests/support.h"
#include "schedule/lib/process_search.h"
#include "schedule/lib/security_routines.h"
#include "schedule/lib/service_control.h"
#include "setup_test_support.h"

namespace {

using namespace SchedulerVer3;
using namespace setup_testing;

const std::wstring kProbe = L"dirlink-sched-probe";
const std::wstring kDependent = L"dirlink-sched-dependent";

// The wait's clock: each pause moves it on by the pause and lets 40 ms of real time pass.
DWORD g_fake_now = 0;
DWORD FakeTicks() {
  return g_fake_now;
}
void FakeSleep(DWORD milliseconds) {
  g_fake_now += milliseconds;
  Sleep(40);
}

std::wstring ProbeLine(const wchar_t* option) {
  return L"\"" + TestFolder() + L"schedule_test_service.exe\" " + option;
}

// The dependents the manager would list (this one lists none): the dependent test service for the probe,
// which is told from the others by its process.
DWORD g_probe_process = 0;
BOOL WINAPI ProbeDependents(SC_HANDLE service, DWORD, LPENUM_SERVICE_STATUSW out, DWORD size, LPDWORD needed,
                            LPDWORD returned) {
  SERVICE_STATUS_PROCESS status{};
  DWORD length = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                       &length);
  *returned = 0;
  *needed = 0;
  if (status.dwProcessId == 0 || status.dwProcessId != g_probe_process) return TRUE;
  *needed = static_cast<DWORD>(sizeof(ENUM_SERVICE_STATUSW) + (kDependent.size() + 1) * sizeof(wchar_t));
  if (size < *needed) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  auto* name = reinterpret_cast<wchar_t*>(out + 1);
  kDependent.copy(name, kDependent.size());
  name[kDependent.size()] = 0;
  *out = {name, name, {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0}};
  *returned = 1;
  return TRUE;
}

DWORD ProcessOf(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD length = 0;
  QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                       &length);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwProcessId;
}

class ScheduleServiceRoutines : public testing::Test {
 protected:
  void TearDown() override {
    DeleteTestService(kDependent);
    DeleteTestService(kProbe);
  }
  SeamsRestored restored_;
};

SC_HANDLE OpenProbe(SC_HANDLE manager, DWORD access) {
  return OpenServiceW(manager, kProbe.c_str(), access);
}

// Stops the probe through the control and waits on the fake clock for it to leave stop pending.
DWORD StopAndWait(const wchar_t* option) {
  EXPECT_TRUE(CreateTestService(kProbe, ProbeLine(option)));
  EXPECT_EQ(StartServiceAndWait(kProbe.c_str(), nullptr), 0u);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenProbe(manager, SERVICE_STOP | SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
  detail::g_service_wait_calls = {FakeTicks, FakeSleep};
  g_fake_now = 0;
  const DWORD result = WaitServiceState(service, SERVICE_STOP_PENDING, SERVICE_STOPPED);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

TEST_F(ScheduleServiceRoutines, WaitGivesUpAfterThirtySecondsWithoutProgress) {
  EXPECT_EQ(StopAndWait(L"--stuck-stop"), static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
  EXPECT_GT(g_fake_now, 30000u);
  EXPECT_LE(g_fake_now, 32000u);
}

TEST_F(ScheduleServiceRoutines, WaitGoesOnWhileTheCheckPointMoves) {
  EXPECT_EQ(StopAndWait(L"--slow-stop"), 0u);
  EXPECT_GT(g_fake_now, 30000u) << "longer than the time-out without progress";
}

TEST_F(ScheduleServiceRoutines, StartTwiceAndStopTheTreeWithItsDependent) {
  ASSERT_TRUE(CreateTestService(kProbe, ProbeLine(L"")));
  const std::wstring dependencies = kProbe + L'\0' + L'\0';
  ASSERT_TRUE(CreateTestService(kDependent, ProbeLine(L""), dependencies.c_str()));
  EXPECT_EQ(StartServiceAndWait(kProbe.c_str(), nullptr), 0u);
  EXPECT_EQ(StartServiceAndWait(kProbe.c_str(), nullptr), 0u) << "already running is success";
  EXPECT_EQ(StartServiceAndWait(kDependent.c_str(), nullptr), 0u);
  bool running = false;
  EXPECT_EQ(IsServiceRunning(kDependent.c_str(), running, nullptr), 0u);
  EXPECT_TRUE(running);

  detail::g_service_manager_calls.EnumDependentServicesW = ProbeDependents;
  g_probe_process = ProcessOf(kProbe);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  std::vector<std::wstring> names{L"kept"};
  EXPECT_EQ(EnumerateDependentServices(manager, kProbe.c_str(), names, SERVICE_ACTIVE), 0u);
  CloseServiceHandle(manager);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", kDependent}));

  EXPECT_EQ(StopServiceTree(kProbe.c_str(), 0, nullptr), 0u);
  EXPECT_EQ(ServiceState(kProbe), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(ServiceState(kDependent), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(StopServiceTree(kProbe.c_str(), 0, nullptr), 0u) << "a stopped service at once";
  std::wstring display;
  EXPECT_EQ(ServiceDisplayName(kProbe.c_str(), display, nullptr), 0u);
  EXPECT_EQ(display, kProbe);
  EXPECT_EQ(StopServiceTree(L"dirlink-no-such-service", 0, nullptr),
            static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ScheduleServiceRoutines, StopOfAStopPendingServiceSendsTheStopAgainAndWaits) {
  ASSERT_TRUE(CreateTestService(kProbe, ProbeLine(L"--stuck-stop")));
  ASSERT_EQ(StartServiceAndWait(kProbe.c_str(), nullptr), 0u);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenProbe(manager, SERVICE_STOP);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  ASSERT_EQ(ServiceState(kProbe), static_cast<DWORD>(SERVICE_STOP_PENDING));
  EXPECT_EQ(StopServiceTree(kProbe.c_str(), 1, nullptr), 0u);
  EXPECT_EQ(ServiceState(kProbe), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(ScheduleProgramPath, OfCommandLines) {
  struct Case {
    const wchar_t* line;
    DWORD error;
    const wchar_t* program;
  };
  const Case cases[] = {
      {L"\"C:\\Program Files\\Quenlor\\telbrik2.exe\" -service", 0,
       L"C:\\Program Files\\Quenlor\\telbrik2.exe"},
      {L"C:\\Tools\\gravmoth.exe shutdown now", 0, L"C:\\Tools\\gravmoth.exe"},
      {L"C:\\Tools\\gravmoth.exe", 0, L"C:\\Tools\\gravmoth.exe"},
      {L"\"C:\\Program Files\\unclosed.exe -x", ERROR_INVALID_PARAMETER, L""},
      {L"", 0, L""},
  };
  for (const Case& c : cases) {
    std::wstring program = L"old";
    EXPECT_EQ(ProgramPathOfCommandLine(c.line, program), c.error) << c.line;
    EXPECT_EQ(program, c.program) << c.line;
  }
}

std::wstring TextOf(PSID sid) {
  wchar_t text[Windows::kSidTextCapacity];
  return SidToText(text, sid) ? std::wstring(text) : L"<invalid>";
}

TEST(ScheduleSid, TextBothWays) {
  PSID system = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-18", &system));
  EXPECT_EQ(TextOf(system), L"S-1-5-18");
  EXPECT_FALSE(AccountNameOfSid(system).empty());
  LocalFree(system);

  struct Case {
    const wchar_t* text;
    const wchar_t* result;  // null: refused with 87
  };
  const Case cases[] = {
      {L"S-1-5-32-544", L"S-1-5-32-544"},
      {L"S-1-0x010000000005-7", L"S-1-0x010000000005-7"},  // a top authority byte: the hexadecimal form
      {L"S-1-5-0x20-010", L"S-1-5-32-8"},                  // hexadecimal and octal numbers
      {L"S-2-5-18", nullptr},
      {L"S-1", nullptr},
      {L"X-1-5-18", nullptr},
      {L"", nullptr},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    PSID sid = TextToSid(c.text);
    if (c.result == nullptr) {
      EXPECT_EQ(sid, nullptr) << (c.text ? c.text : L"null");
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    } else {
      ASSERT_NE(sid, nullptr) << c.text;
      EXPECT_EQ(TextOf(sid), c.result);
      FreeSid(sid);
    }
  }
  wchar_t text[Windows::kSidTextCapacity];
  SetLastError(0);
  EXPECT_FALSE(SidToText(text, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The PreshutdownOrder value as it was, written back afterwards.
class SchedulePreshutdownOrder : public testing::Test {
 protected:
  void SetUp() override { saved_ = ReadPreshutdownOrder(); }
  void TearDown() override {
    RemoveFromPreshutdownOrder(L"dirlink-first");
    RemoveFromPreshutdownOrder(L"dirlink-second");
  }
  std::vector<std::wstring> saved_;
};

TEST_F(SchedulePreshutdownOrder, AddTwiceKeepsOneAtTheFrontRemoveOfAnAbsentNameChangesNothing) {
  ASSERT_TRUE(AddToPreshutdownOrder(L"dirlink-second"));
  ASSERT_TRUE(AddToPreshutdownOrder(L"dirlink-first"));
  ASSERT_TRUE(AddToPreshutdownOrder(L"dirlink-first"));
  std::vector<std::wstring> expected = saved_;
  expected.insert(expected.begin(), {L"dirlink-first", L"dirlink-second"});
  EXPECT_EQ(ReadPreshutdownOrder(), expected);
  ASSERT_TRUE(RemoveFromPreshutdownOrder(L"dirlink-absent"));
  EXPECT_EQ(ReadPreshutdownOrder(), expected);
  EXPECT_FALSE(AddToPreshutdownOrder(nullptr));
  const std::string output =
      RunOutput(L"reg query \"HKLM\\SYSTEM\\CurrentControlSet\\Control\" /v PreshutdownOrder");
  EXPECT_NE(output.find("REG_MULTI_SZ"), std::string::npos) << output;
  EXPECT_NE(output.find("dirlink-first"), std::string::npos) << output;
}

TEST(ScheduleProcessSearch, FindsTheHelperByItsImagePath) {
  SeamsRestored restored;
  ReadImagesThroughTheSystem();
  bool read = false;
  bool debug_before = true;
  ASSERT_TRUE(SetPrivilege("SeDebugPrivilege", nullptr, false));
  const std::wstring helper = CopyTestProgram(L"C:\\Program Files\\Dirlink Probe\\probe helper.exe");
  HANDLE process = frame_test::Start(L"\"" + helper + L"\" --helper");
  DWORD found = 0;
  for (int i = 0; i < 50 && found == 0; ++i) {
    EXPECT_EQ(FindProcessByImagePath(L"c:\\program files\\dirlink probe\\PROBE HELPER.EXE", found), 0u);
    if (found == 0) Sleep(100);
  }
  EXPECT_EQ(found, GetProcessId(process));
  Windows::TokenHasPrivilege("SeDebugPrivilege", nullptr, &read, &debug_before);
  EXPECT_FALSE(debug_before) << "the search puts the privilege back as it was";
  TerminateProcess(process, 0);
  WaitForSingleObject(process, 10000);
  CloseHandle(process);
  EXPECT_EQ(FindProcessByImagePath(helper.c_str(), found), 0u);
  EXPECT_EQ(found, 0u) << "none: success and no id";

  std::wstring own;
  EXPECT_EQ(ProcessImagePath(GetCurrentProcess(), &own), 0u);
  EXPECT_NE(own.find(L"schedule_setup_test.exe"), std::wstring::npos);
  EXPECT_EQ(ProcessImagePath(GetCurrentProcess(), nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SystemInformationBlock list;
  EXPECT_EQ(QuerySystemInformationAlloc(5, &list), 0u);
  EXPECT_NE(list, nullptr);
}

// The machine's policy and service DACLs as the account calls would keep them.
struct FakeSecurity {
  std::wstring right;
  std::wstring account_sid;
  bool policy_closed = false;
  PACL written = nullptr;
  PSECURITY_DESCRIPTOR stored = nullptr;  // the service's descriptor
};
FakeSecurity* g_security = nullptr;

NTSTATUS WINAPI FakeOpenPolicy(PLSA_UNICODE_STRING, PLSA_OBJECT_ATTRIBUTES, ACCESS_MASK, PLSA_HANDLE handle) {
  *handle = reinterpret_cast<LSA_HANDLE>(0x1234);
  return 0;
}
NTSTATUS WINAPI FakeAddRights(LSA_HANDLE, PSID sid, PLSA_UNICODE_STRING rights, ULONG count) {
  if (count != 1) return static_cast<NTSTATUS>(0xC000000DL);
  g_security->right.assign(rights->Buffer, rights->Length / sizeof(wchar_t));
  wchar_t text[Windows::kSidTextCapacity];
  SidToText(text, sid);
  g_security->account_sid = text;
  return 0;
}
NTSTATUS WINAPI FakeClose(LSA_HANDLE) {
  g_security->policy_closed = true;
  return 0;
}
DWORD WINAPI FakeGetNamed(LPCWSTR, SE_OBJECT_TYPE type, SECURITY_INFORMATION, PSID*, PSID*, PACL* dacl, PACL*,
                          PSECURITY_DESCRIPTOR* descriptor) {
  if (type != SE_SERVICE) return ERROR_INVALID_PARAMETER;
  PSECURITY_DESCRIPTOR copy = nullptr;
  ULONG length = 0;
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(g_security->stored, SDDL_REVISION_1,
                                                       DACL_SECURITY_INFORMATION, &text, &length);
  ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &copy, nullptr);
  LocalFree(text);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  GetSecurityDescriptorDacl(copy, &present, dacl, &defaulted);
  *descriptor = copy;
  return 0;
}
DWORD WINAPI FakeSetNamed(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL dacl, PACL) {
  g_security->written = dacl;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    GetAce(dacl, i, &ace);
    if (static_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask == 0xA0000000u) return 0;
  }
  return ERROR_INVALID_ACL;
}

TEST(ScheduleAccountSecurity, RightsAndServiceDaclThroughTheSystemCalls) {
  SeamsRestored restored;
  FakeSecurity security;
  g_security = &security;
  // SYSTEM may do everything; Administrators nothing yet.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GA;;;SY)", SDDL_REVISION_1,
                                                                   &security.stored, nullptr));
  detail::g_account_security_calls.LsaOpenPolicy = FakeOpenPolicy;
  detail::g_account_security_calls.LsaAddAccountRights = FakeAddRights;
  detail::g_account_security_calls.LsaClose = FakeClose;
  detail::g_account_security_calls.GetNamedSecurityInfoW = FakeGetNamed;
  detail::g_account_security_calls.SetNamedSecurityInfoW = FakeSetNamed;

  EXPECT_EQ(GrantServiceLogonRight(L"SeServiceLogonRight", L".\\Administrators", nullptr), 0u);
  EXPECT_EQ(security.right, L"SeServiceLogonRight");
  EXPECT_EQ(security.account_sid, L"S-1-5-32-544");
  EXPECT_TRUE(security.policy_closed);

  bool found = true;
  EXPECT_EQ(HasAllowedAceForAccount(L"QnlTbk2Svc", L"Administrators", found, nullptr), 0u);
  EXPECT_FALSE(found);
  EXPECT_EQ(HasAllowedAceForAccount(L"QnlTbk2Svc", L"SYSTEM", found, nullptr), 0u);
  EXPECT_TRUE(found);
  EXPECT_EQ(GrantServiceReadExecute(L"QnlTbk2Svc", L".\\Administrators", nullptr), 0u);
  EXPECT_NE(security.written, nullptr);

  detail::g_account_security_calls.LsaOpenPolicy = nullptr;
  EXPECT_EQ(GrantServiceLogonRight(L"SeServiceLogonRight", L"Administrators", nullptr),
            static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  LocalFree(security.stored);
}

}  // namespace
