// The identifier change end to end in this process: Wine's sc against three test services, the registry, the
// registration file read back by PyYAML, the cache tree; taskkill and pordask are tool_peer.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend_peer.h"
#include "golvane/change_machine.h"
#include "golvane/identity_stores.h"
#include "golvane/zarn_error.h"
#include "testing/override.h"

namespace {

namespace fs = std::filesystem;
using namespace ChangeMachine;

const wchar_t* const kServices[] = {L"ovmera", L"brimwald", L"tuvrek-kestrune"};
const char kOldMachine[] = "11111111-1111-4111-8111-111111111111";
const char kOldInstance[] = "22222222-2222-4222-8222-222222222222";

fs::path TestFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path).parent_path();
}

std::wstring PeerOrSystem(const std::wstring& name) {
  return name == L"taskkill" ? (TestFolder() / L"tool_peer.exe").wstring() : detail::SystemProgram(name);
}

DWORD State(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  QueryServiceStatus(service, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return status.dwCurrentState;
}

// The service's state once a start or stop that sc asked for has ended (sc returns while it is pending), or
// the pending state after a minute.
DWORD SettledState(const wchar_t* name) {
  DWORD state = State(name);
  for (int i = 0; i < 600 && (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING); ++i) {
    Sleep(100);
    state = State(name);
  }
  return state;
}

void Start(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  StartServiceW(service, 0, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  for (int i = 0; i < 600 && State(name) != SERVICE_RUNNING; ++i) Sleep(100);
}

// The service's program, as a quoted path.
void SetBinary(const wchar_t* name, const std::wstring& binary) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, binary.c_str(), nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

void Stop(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  for (int i = 0; i < 600 && State(name) != SERVICE_STOPPED; ++i) Sleep(100);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class IdentifierChange : public ::testing::Test {
 protected:
  static std::wstring Binary() { return L"\"" + (TestFolder() / L"frame_service.exe").wstring() + L"\""; }
  static void SetUpTestSuite() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const std::wstring binary = Binary();
    for (const wchar_t* name : kServices) {
      SC_HANDLE service = CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(), nullptr,
                                         nullptr, nullptr, nullptr, nullptr);
      if (service != nullptr) CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    HMODULE zarn = LoadLibraryA("zarn.dll");
    auto set_home = reinterpret_cast<zarn_error* (*)(const char*)>(
        reinterpret_cast<void*>(GetProcAddress(zarn, "zarn_set_home")));
    Zarn::ThrowIfZarnError(set_home(BackendPeer::WinePath(BackendPeer::Folder() + "/core-home").c_str()));
    // No agent core runs here: each look-up of a unit's folder fails its connect at once and falls back to
    // the default folder, which is what the cases check. The library's own 15 s of retries would only wait.
    auto set_policy = reinterpret_cast<zarn_error* (*)(std::uint32_t, zarn_reconnection_callback, void*)>(
        reinterpret_cast<void*>(GetProcAddress(zarn, "zarn_set_reconnection_policy")));
    Zarn::ThrowIfZarnError(set_policy(1, nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    for (const wchar_t* name : kServices) {
      Stop(name);
      SC_HANDLE service = OpenServiceW(manager, name, DELETE);
      DeleteService(service);
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }

  void SetUp() override {
    target_ = fs::temp_directory_path() / ("golvane_target_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(target_ / L"Tollvanis");
    fs::copy_file(TestFolder() / L"tool_peer.exe", target_ / L"Tollvanis" / L"pordask.exe",
                  fs::copy_options::overwrite_existing);
    dml_ = target_ / L"dml&1.db";
    std::ofstream(dml_) << "db";
    log_ = target_ / L"log.txt";
    SetEnvironmentVariableW(L"GOLVANE_PEER_LOG", log_.wstring().c_str());
    SetEnvironmentVariableW(L"GOLVANE_PEER_EXIT", nullptr);
    const std::wstring settings = RegistryUtil::ProductSettingsKey();
    BackendPeer::WriteRegistryText(RegistryUtil::EstravikKey().c_str(), L"BrimwaldCurrentMachineID",
                                   L"11111111-1111-4111-8111-111111111111");
    BackendPeer::WriteRegistryText(RegistryUtil::EstravikKey().c_str(), L"InstanceID",
                                   L"22222222-2222-4222-8222-222222222222");
    BackendPeer::WriteRegistryText(RegistryUtil::InstallerKey().c_str(), L"TargetDir", target_.wstring());
    BackendPeer::WriteRegistryText(settings.c_str(), L"BrimwaldDmlDbProtocol",
                                   L"sqlite://" + dml_.wstring() + L"#wal");
    OvmeraConfigPatcher().SetMachineId("old-file-machine");
    OvmeraConfigPatcher().SetInstanceId("old-file-instance");
    for (const wchar_t* name : kServices) Start(name);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"GOLVANE_PEER_LOG", nullptr);
    SetEnvironmentVariableW(L"GOLVANE_PEER_EXIT", nullptr);
    fs::remove_all(target_);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RegistryUtil::EstravikKey().c_str());
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, RegistryUtil::InstallerKey().c_str());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, RegistryUtil::ProductSettingsKey().c_str(), 0, KEY_SET_VALUE,
                      &key) == 0) {
      RegDeleteValueW(key, L"BrimwaldDmlDbProtocol");
      RegCloseKey(key);
    }
  }

  int Change(const std::string& machine, const std::string& instance) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = ChangeMachineId({machine, instance});
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return status;
  }
  static Json::Value RegistrationFile() {
    return BackendPeer::ReadYaml(BackendPeer::Folder() + "/core-home/var/ovmera/reg.yml");
  }

  native_testing::Override<detail::ProgramResolver> resolver_{detail::g_program_calls.resolve_program,
                                                              PeerOrSystem};
  fs::path target_, dml_, log_;
  std::string out_, err_;
};

TEST_F(IdentifierChange, NewIdentifiersEverywhere) {
  ASSERT_EQ(Change("new", "new"), 0) << out_ << err_;
  RegistryUtil registry;
  const std::string machine = registry.GetMachineId(), instance = registry.GetInstanceId();
  EXPECT_TRUE(IsIdentifierText(machine));
  EXPECT_TRUE(IsIdentifierText(instance));
  EXPECT_NE(machine, instance);
  std::string lower = machine;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(RegistrationFile()["id"].asString(), lower);

  const std::string dml = "Deleting file: \"" + dml_.string() + "\"";
  std::string deleting = dml;
  deleting.replace(deleting.find('&'), 1, "&&");
  const std::vector<std::string> expected = {
      "ovmera is dead, try to resolve default working directory for 'dransk-agent' service...",
      "ovmera is dead, try to resolve default working directory for 'kestrune' service...",
      "Stopping Kestrune service...",
      "Execute command: sc stop tuvrek-kestrune",
      "Done.",
      "Stopping Brimwald service...",
      "Execute command: sc stop brimwald",
      "Done.",
      "Stopping Ovmera service...",
      "Execute command: sc stop ovmera",
      "Done.",
      "Removing archives cache..."};
  const std::vector<std::string> lines = Lines(out_);
  ASSERT_GE(lines.size(), expected.size()) << out_;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected) << out_;
  EXPECT_NE(out_.find(deleting + "\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Machine ID has changed from '" + std::string(kOldMachine) + "' to '" + machine +
                      "'\n"
                      "Instance ID has changed from '" +
                      std::string(kOldInstance) + "' to '" + instance +
                      "'\n"
                      "Starting Ovmera service...\nExecute command: sc start ovmera\nDone.\n"
                      "Starting Brimwald service...\nExecute command: sc start brimwald\nDone.\n"
                      "Starting Kestrune service...\nExecute command: sc start tuvrek-kestrune\nDone.\n"
                      "Successfully finished.\n"),
            std::string::npos)
      << out_;
  EXPECT_FALSE(fs::exists(dml_));
  std::ifstream log(log_);
  std::string first, second;
  std::getline(log, first);
  std::getline(log, second);
  EXPECT_EQ(first, "taskkill /FI \"IMAGENAME eq hollmarn.exe\" /F /T");
  EXPECT_EQ(second, "\"" + (target_ / "Tollvanis" / "pordask").string() + "\" task zap");
  for (const wchar_t* name : kServices) EXPECT_EQ(SettledState(name), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(IdentifierChange, AServiceNotRunningIsStartedAtTheEnd) {
  Stop(L"tuvrek-kestrune");
  ASSERT_EQ(Change("0a1b2c3d-0000-4000-8000-00000000abcd", "{0a1b2c3d-0000-4000-8000-00000000abce}"), 0)
      << err_;
  EXPECT_EQ(out_.find("Stopping Kestrune"), std::string::npos);
  EXPECT_NE(out_.find("Starting Kestrune service...\n"), std::string::npos);
  EXPECT_EQ(RegistryUtil().GetInstanceId(), "{0A1B2C3D-0000-4000-8000-00000000ABCE}");
  EXPECT_EQ(RegistrationFile()["resource"].asString(), "{0a1b2c3d-0000-4000-8000-00000000abce}");
  EXPECT_EQ(SettledState(L"tuvrek-kestrune"), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(IdentifierChange, AFailedHostKillPutsTheStoppedServicesBack) {
  SetEnvironmentVariableW(L"GOLVANE_PEER_EXIT", L"1");
  EXPECT_EQ(Change("new", "new"), 6);
  EXPECT_EQ(err_.rfind("Change machine ID error: Can't stop brimwald", 0),
            std::string::npos);  // the kill's own
  EXPECT_EQ(
      err_.rfind("Change machine ID error: Command 'taskkill /FI \"IMAGENAME eq hollmarn.exe\" /F /T' failed",
                 0),
      0u)
      << err_;
  EXPECT_EQ(RegistryUtil().GetMachineId(), kOldMachine);
  EXPECT_EQ(RegistrationFile()["id"].asString(), "old-file-machine");
  EXPECT_NE(out_.find("Starting Brimwald service...\nExecute command: sc start brimwald\nDone.\n"
                      "Starting Kestrune service...\n"),
            std::string::npos)
      << out_;
  EXPECT_EQ(out_.find("Starting Ovmera"), std::string::npos);
  for (const wchar_t* name : kServices)
    EXPECT_EQ(SettledState(name), static_cast<DWORD>(SERVICE_RUNNING)) << name;
}

// The agent core's start fails after both stores were written: the change stands, the other two services are
// started again, and standard error says so.
TEST_F(IdentifierChange, AFailedStartKeepsTheNewIdentifiers) {
  SetBinary(L"ovmera", L"\"" + (target_ / L"missing.exe").wstring() + L"\"");
  const int status = Change("0a1b2c3d-0000-4000-8000-00000000abcd", "0a1b2c3d-0000-4000-8000-00000000abce");
  SetBinary(L"ovmera", Binary());
  EXPECT_EQ(status, 6) << out_ << err_;
  EXPECT_EQ(err_.rfind("Change machine ID error: Can't start ovmera service with error: ", 0), 0u) << err_;
  EXPECT_NE(err_.find("\nThe new machine and instance identifiers are kept; starting the services that are "
                      "stopped.\n"),
            std::string::npos)
      << err_;
  EXPECT_NE(err_.find("Cannot restore the services: Can't start ovmera service"), std::string::npos) << err_;
  EXPECT_EQ(RegistryUtil().GetMachineId(), "0A1B2C3D-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(RegistryUtil().GetInstanceId(), "0A1B2C3D-0000-4000-8000-00000000ABCE");
  EXPECT_EQ(RegistrationFile()["id"].asString(), "0a1b2c3d-0000-4000-8000-00000000abcd");
  EXPECT_EQ(RegistrationFile()["resource"].asString(), "0a1b2c3d-0000-4000-8000-00000000abce");
  EXPECT_EQ(out_.find("Successfully finished."), std::string::npos) << out_;
  for (const wchar_t* name : {L"brimwald", L"tuvrek-kestrune"}) {
    EXPECT_EQ(SettledState(name), static_cast<DWORD>(SERVICE_RUNNING)) << name;
  }
  EXPECT_EQ(SettledState(L"ovmera"), static_cast<DWORD>(SERVICE_STOPPED));
}

}  // namespace
