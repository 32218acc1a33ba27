// Stopping, starting and protecting a service over a scripted service manager and process manager, the
// stored flags and a scripted installer run mode.
#include "inst_supp/msi_supp/custom_actions/restart_services/service_control.h"

#include "inst_supp/msi_supp/custom_actions/restart_services/tests/command_support.h"

namespace {

using namespace service_command_test;
using Calls = std::vector<std::wstring>;

class ServiceControl : public Commands {
 protected:
  void SetUp() override { manager_->machine.services[L"Svc"].pid = 42; }
  void Stop() { StopService(tracer_, L"Svc", manager_, storage_, processes_, installer_, 0).Execute(); }
  void Start() { RestartServices::StartServiceA(tracer_, L"Svc", manager_, storage_, installer_, 0).Execute(); }
  void Protect() { ProtectService(tracer_, L"Svc", manager_, storage_, installer_, 0).Execute(); }
  void Reset() {
    data_->values.clear();
    tracer_->lines.clear();
    Made().clear();
    processes_->calls.clear();
  }

  std::shared_ptr<RecordingProcesses> processes_ = std::make_shared<RecordingProcesses>();
};

TEST_F(ServiceControl, StopDisablesOnlyAServiceThatTheRunStartsAgainOrRemoves) {
  const Calls suspended = {L"GetRecoveryPolicy", L"SetRecoveryPolicy 0"};
  const struct {
    std::vector<const wchar_t*> flags;
    bool rollback;
    bool disabled;
  } cases[] = {
      {{kWillBeStopped, kWillBeStarted}, false, true},
      {{kWillBeStopped, kWillBeUninstalled}, false, true},
      {{kWillBeStopped}, false, false},
      {{kWillBeStarted, kWillBeStopped}, true, true},
      {{kWillBeStarted}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rollback << c.flags.size());
    Reset();
    installer_->rollback = c.rollback;
    manager_->machine.services[L"Svc"].config.StartType = 2;
    manager_->machine.services[L"Svc"].policy = std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
    manager_->machine.services[L"Svc"].policy->AddAction(1, 0);
    Prepare(c.flags);
    processes_->also = &Made();
    Stop();
    processes_->also = nullptr;
    Calls expected = suspended;
    if (c.disabled) expected.insert(expected.end(), {L"GetConfig", L"SetConfig 4"});
    // The policy comes back after the process has gone.
    expected.insert(expected.end(), {L"GetProcessId", L"Stop", L"wait 42 120000", L"SetRecoveryPolicy 1"});
    EXPECT_EQ(Made(), expected);
    EXPECT_EQ(processes_->calls, Calls{L"wait 42 120000"});
    EXPECT_TRUE(Logged(L"(Svc) StopService::Execute: servicePID = 42")) << testing::PrintToString(tracer_->lines);
    EXPECT_EQ(manager_->machine.services[L"Svc"].config.StartType, c.disabled ? 4u : 2u);
  }
}

TEST_F(ServiceControl, StopWritesThePolicyBackAndWaitsForTheProcessWhateverHappens) {
  auto policy = std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
  policy->AddAction(1, 0);
  manager_->machine.services[L"Svc"].policy = policy;
  Prepare({kWillBeStopped, kWillBeStarted});
  manager_->machine.Fail(L"SetConfig", 0x2BE000B);
  manager_->machine.Fail(L"Stop", 0x2BE0009);
  EXPECT_NO_THROW(Stop());
  EXPECT_EQ(Made(), (Calls{L"GetRecoveryPolicy", L"SetRecoveryPolicy 0", L"GetConfig", L"SetConfig 4",
                           L"GetProcessId", L"Stop", L"SetRecoveryPolicy 1"}));
  EXPECT_EQ(manager_->machine.services[L"Svc"].policy, policy);
  EXPECT_EQ(processes_->calls, Calls{L"wait 42 120000"});
  EXPECT_TRUE(Logged(L"0x2be0009"));

  // Protected: no policy or start type touched, the process still waited for; stopped: nothing to wait for;
  // a driver: only Stop.
  const struct {
    const char* kind;
    std::uint32_t type;
    std::set<std::wstring> attributes;
    std::uint32_t pid;
    Calls calls;
    Calls waits;
  } cases[] = {
      {"protected", 0x10, {L"protected"}, 42, {L"GetProcessId", L"Stop"}, {L"wait 42 120000"}},
      {"stopped", 0x10, {L"protected"}, 0, {L"GetProcessId", L"Stop"}, {}},
      {"driver", 1, {}, 42, {L"Stop"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Reset();
    manager_->machine.services[L"Svc"].pid = c.pid;
    ServiceProperties record = Record();
    record.ServiceType = c.type;
    record.Attributes = c.attributes;
    Prepare({kWillBeStopped, kWillBeStarted}, record);
    Stop();
    EXPECT_EQ(Made(), c.calls);
    EXPECT_EQ(processes_->calls, c.waits);
  }
  Reset();
  Prepare({kWillBeStarted});
  Stop();
  EXPECT_TRUE(Logged(L"The service will not be stopped."));
  EXPECT_EQ(Made(), Calls{});
}

TEST_F(ServiceControl, StartWritesTheRecordsSettingsAndRetriesOnlyTimeOuts) {
  // Demand start: policy and start type only.
  ServiceProperties demand = Record();
  demand.StartType = 3;
  Prepare({kWillBeStarted}, demand);
  Start();
  EXPECT_EQ(Made(), (Calls{L"SetRecoveryPolicy 3", L"GetConfig", L"SetConfig 3"}));
  EXPECT_TRUE(Logged(L"The service will not be started. Startup type is not 'Automatic'."));

  // Three time-outs, then silence; another error is tried once; protected keeps its start type.
  const struct {
    int timeouts;
    bool other;
    std::set<std::wstring> attributes;
    int starts;
  } cases[] = {{0, false, {}, 1}, {2, false, {}, 3}, {3, false, {}, 3}, {4, false, {}, 3}, {0, true, {L"protected"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeouts << c.other);
    Reset();
    manager_->machine.failures.clear();
    for (int i = 0; i < c.timeouts; ++i) manager_->machine.Fail(L"Start", 0x2BE0006, ERROR_SERVICE_REQUEST_TIMEOUT);
    if (c.other) manager_->machine.Fail(L"Start", 0x2BE0006, ERROR_ACCESS_DENIED);
    ServiceProperties record = Record();
    record.Attributes = c.attributes;
    Prepare({kWillBeStarted}, record);
    EXPECT_NO_THROW(Start());
    EXPECT_EQ(std::count(Made().begin(), Made().end(), L"Start"), c.starts);
    EXPECT_EQ(std::count(Made().begin(), Made().end(), L"SetConfig 2"), c.attributes.empty() ? 1 : 0);
    EXPECT_TRUE(Logged(L"(Svc) StartServiceA::Execute: attempt = " + std::to_wstring(c.starts)));
    EXPECT_FALSE(Logged(L"attempt = " + std::to_wstring(c.starts + 1)));
  }

  // Rollback: the stopped services start again.
  for (const bool stopped : {true, false}) {
    Reset();
    installer_->rollback = true;
    Prepare({stopped ? kWillBeStopped : kWillBeStarted});
    Start();
    EXPECT_EQ(std::count(Made().begin(), Made().end(), L"Start"), stopped ? 1 : 0);
    EXPECT_EQ(Logged(L"The service will not be started in rollback."), !stopped);
  }
}

TEST_F(ServiceControl, ProtectionFollowsTheAttributeAndTheRun) {
  const struct {
    std::set<std::wstring> attributes;
    std::vector<const wchar_t*> flags;
    bool rollback;
    const wchar_t* line;
  } cases[] = {
      {{}, {kInstalled}, false, L"The service is not protected. Skipped."},
      {{L"protected"}, {}, false, L"Protect the service."},
      {{L"protected"}, {kWillBeUninstalled}, false, L"It is not needed to protect the service. Skipped."},
      {{L"protected"}, {kWillBeDeleted}, false, L"It is not needed to protect the service. Skipped."},
      {{L"protected"}, {kWillBeInstalled}, true, L"It is not needed to protect the service in rollback. Skipped."},
      {{L"protected"}, {kInstalled}, true, L"Protect the service."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Reset();
    installer_->rollback = c.rollback;
    ServiceProperties record = Record();
    record.Attributes = c.attributes;
    Prepare(c.flags, record);
    Protect();
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Made(), std::wstring(c.line) == L"Protect the service." ? Calls{L"SetLaunchProtected"} : Calls{});
  }
}

}  // namespace
