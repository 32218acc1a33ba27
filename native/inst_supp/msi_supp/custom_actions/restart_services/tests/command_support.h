// Test helpers of the service commands: a scripted service manager whose services record every call and
// throw the failures a test queues, a process manager that records its waits, and the installer's run mode.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/tests/service_data_support.h"
#include "testing/msi/forwarding_win_api.h"

namespace service_command_test {

using namespace service_data_test;

struct MachineService {
  bool exists = true;
  ServiceSupp::ServiceParameters config;
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> policy = std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
  std::uint32_t pid = 0;
};

// The services' state, the calls made ("Start", "SetConfig 4": the start type written) and queued failures
// per call name.
struct Machine {
  std::map<std::wstring, MachineService> services;
  std::vector<std::wstring> calls;
  std::map<std::wstring, std::deque<Common::Error>> failures;
  std::vector<std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy>> policies;  // as written

  void Fail(const std::wstring& call, std::uint32_t code, std::int32_t windows_error = 0) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, code);
    if (windows_error != 0) Common::Error::AddWindowsError(error, windows_error);
    failures[call].push_back(error);
  }
};

class ScriptedService final : public ServiceSupp::Service {
 public:
  ScriptedService(Machine& machine, std::wstring name) : machine_(machine), name_(std::move(name)) {}
  void Create(const ServiceSupp::ServiceParameters& parameters) override {
    Call(L"Create");
    machine_.services[name_].config = parameters;
    machine_.services[name_].exists = true;
  }
  void SetConfig(const ServiceSupp::ServiceParameters& parameters) override {
    Call(L"SetConfig " + std::to_wstring(parameters.StartType));
    State().config = parameters;
  }
  ServiceSupp::ServiceParameters GetConfig() override {
    Call(L"GetConfig");
    return State().config;
  }
  void SetDescription(const std::wstring&) override { Call(L"SetDescription"); }
  std::wstring GetDescription() override { return L""; }
  void SetRecoveryPolicy(const std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy>& policy) override {
    Call(L"SetRecoveryPolicy " + std::to_wstring(policy->GetActionsCount()));
    machine_.policies.push_back(policy);
    State().policy = policy;
  }
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> GetRecoveryPolicy() override {
    Call(L"GetRecoveryPolicy");
    return State().policy;
  }
  void SetDelayedAutoStart(bool) override { Call(L"SetDelayedAutoStart"); }
  bool IsDelayedAutoStart() override { return false; }
  void SetLaunchProtected() override { Call(L"SetLaunchProtected"); }
  bool IsLaunchProtected() override { return false; }
  void Delete() override {
    Call(L"Delete");
    State().exists = false;
  }
  void Start() override { Call(L"Start"); }
  void Stop() override { Call(L"Stop"); }
  bool IsExist() override {
    Call(L"IsExist");
    const auto found = machine_.services.find(name_);
    return found != machine_.services.end() && found->second.exists;
  }
  bool IsStopped() override { return true; }
  bool IsStoppable() override { return false; }
  std::uint32_t GetProcessId() override {
    Call(L"GetProcessId");
    return State().pid;
  }

 private:
  void Call(const std::wstring& call) {
    machine_.calls.push_back(call);
    const std::wstring name = call.substr(0, call.find(L' '));
    auto& queue = machine_.failures[name];
    if (queue.empty()) return;
    const Common::Error error = queue.front();
    queue.pop_front();
    throw error;
  }
  MachineService& State() {
    const auto found = machine_.services.find(name_);
    if (found == machine_.services.end() || !found->second.exists)
      throw Common::MakeError(COMMON_ERROR_SITE, 0x2BE0002);
    return found->second;
  }
  Machine& machine_;
  std::wstring name_;
};

class ScriptedManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceSupp::Service> CreateServiceAPI(const std::wstring& name) override {
    return std::make_unique<ScriptedService>(machine, name);
  }
  Machine machine;
};

// Records the waits and terminations ("wait 42 120000").
class RecordingProcesses final : public ProcessManager {
 public:
  void WaitExitOrTerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override {
    calls.push_back(L"wait " + std::to_wstring(pid) + L" " + std::to_wstring(timeout_ms));
    if (also != nullptr) also->push_back(calls.back());
  }
  void TerminateProcess(std::uint32_t pid, std::uint32_t timeout_ms) override {
    calls.push_back(L"terminate " + std::to_wstring(pid) + L" " + std::to_wstring(timeout_ms));
  }
  std::vector<std::wstring> calls;
  std::vector<std::wstring>* also = nullptr;  // a list that gets the waits too, to show their order
};

// The installer's run mode: rollback or not.
class RunMode final : public inst_supp_test::ForwardingWinApi {
 public:
  bool GetMode(MSIHANDLE, MSIRUNMODE mode) override { return mode == MSIRUNMODE_ROLLBACK && rollback; }
  bool rollback = false;
};

// The storage, machine and installer of one service's commands.
class Commands : public ServiceStorage {
 protected:
  // The service "Svc" stored with the flags; an own-process, automatic service by default.
  ServiceProperties Prepare(const std::vector<const wchar_t*>& flags, ServiceProperties record = Record()) {
    storage_->AddService(L"Svc");
    storage_->SetProperties(L"Svc", record);
    for (const wchar_t* flag : flags) storage_->SetFlag(L"Svc", flag);
    return record;
  }
  static ServiceProperties Record() {
    ServiceProperties record;
    record.ServiceName = L"Svc";
    record.DisplayName = L"Service Display";
    record.ServiceType = 0x10;
    record.StartType = 2;
    record.BinaryPathName = L"\"C:\\svc\\svc.exe\" --run";
    record.ExecutablePathWithoutOptions = L"C:\\svc\\svc.exe";
    return record;
  }
  bool Logged(const std::wstring& text) const {
    for (const std::wstring& line : tracer_->lines) {
      if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
  }
  std::vector<std::wstring>& Made() { return manager_->machine.calls; }

  std::shared_ptr<CADServicePropertiesStorage> storage_ = Make();
  std::shared_ptr<ScriptedManager> manager_ = std::make_shared<ScriptedManager>();
  std::shared_ptr<RunMode> installer_ = std::make_shared<RunMode>();
};

}  // namespace service_command_test
