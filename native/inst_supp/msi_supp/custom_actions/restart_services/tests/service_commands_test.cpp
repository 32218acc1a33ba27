// The commands that create, update, re-create and delete a service, over a scripted service manager, the
// stored flags, a scripted installer run mode and Windows Firewall scripted behind its COM calls.
#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"

#include "core/tests/com_fakes.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/elam.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/tests/command_support.h"
#include "testing/override.h"

namespace {

using namespace service_command_test;
using Calls = std::vector<std::wstring>;

const Calls kCreate = {L"Create", L"SetDescription", L"SetDelayedAutoStart", L"SetRecoveryPolicy 3"};

class ServiceCommands : public Commands {
 protected:
  void Install() { InstallService(tracer_, L"Svc", manager_, storage_, installer_, 0).Execute(); }
  void Uninstall() { UninstallService(tracer_, L"Svc", manager_, storage_, installer_, 0).Execute(); }
  void Restore() { RestoreService(tracer_, L"Svc", manager_, storage_).Execute(); }
  void Delete() { RestartServices::DeleteService(tracer_, L"Svc", manager_, storage_, 0).Execute(); }

  winex_test::FakeFirewall firewall_;
};

TEST_F(ServiceCommands, InstallAndUninstallActOnTheirFlagsInNormalAndRollbackRuns) {
  const struct {
    bool install;
    bool rollback;
    std::vector<const wchar_t*> flags;
    Calls calls;
    const wchar_t* line;
  } cases[] = {
      {true, false, {kWillBeInstalled}, kCreate, L"Create the service."},
      {true, false, {kWillBeUpdated, kWillBeInstalled}, {}, L"The service will be updated."},
      {true, false, {kWillBeUninstalled}, {}, L"The service will not be installed."},
      {true, true, {kWillBeUninstalled}, kCreate, L"Create the service."},
      {true, true, {kWillBeInstalled, kWillBeUpdated}, {}, L"The service will not be installed in rollback."},
      {false, false, {kWillBeUninstalled}, {L"Delete"}, L"Remove the server from firewall exceptions."},
      {false, false, {kWillBeInstalled}, {}, L"The service will not be uninstalled."},
      {false, true, {kWillBeInstalled}, {L"Delete"}, L"Delete the server."},
      {false, true, {kWillBeUpdated, kWillBeInstalled}, {}, L"The service will be updated in rollback."},
      {false, true, {kWillBeUninstalled}, {}, L"The service will not be uninstalled in rollback."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.install << c.rollback << c.flags.size());
    data_->values.clear();
    tracer_->lines.clear();
    Made().clear();
    firewall_.rules.clear();
    installer_->rollback = c.rollback;
    const ServiceProperties record = Prepare(c.flags);
    // An update with nothing changed (the existing record equals the new one).
    storage_->SetExistingProperties(L"Svc", record);
    manager_->machine.services[L"Svc"].exists = !c.calls.empty() && c.calls[0] == L"Delete";
    c.install ? Install() : Uninstall();
    EXPECT_EQ(Made(), c.calls);
    EXPECT_TRUE(Logged(c.line)) << testing::PrintToString(tracer_->lines);
    EXPECT_TRUE(Logged(L"Name = Svc"));
    if (c.calls == kCreate) {
      ASSERT_EQ(firewall_.rules.size(), 1u);
      EXPECT_EQ(firewall_.rules[0].name, L"Service Display");
      EXPECT_EQ(firewall_.rules[0].application, L"C:\\svc\\svc.exe");
      EXPECT_EQ(firewall_.rules[0].direction, NET_FW_RULE_DIR_IN);
      EXPECT_TRUE(Logged(L"fwAppAddResult = 0"));
    }
  }
}

TEST_F(ServiceCommands, AnUpdateWritesOnlyWhatChanged) {
  const struct {
    const char* change;
    void (*edit)(ServiceProperties&);
    Calls calls;
    const wchar_t* policy;  // written by the update, then by its rollback
  } cases[] = {
      {"attributes and health URL only",
       [](ServiceProperties& r) {
         r.Attributes = {L"protected"};
         r.HealthCheck = L"x";
       },
       {}, nullptr},
      {"description", [](ServiceProperties& r) { r.Description = L"new"; },
       {L"SetConfig 2", L"SetDescription", L"SetDelayedAutoStart"}, nullptr},
      {"restarts count", [](ServiceProperties& r) { r.RestartsCount = 5; },
       {L"SetConfig 2", L"SetDescription", L"SetDelayedAutoStart"}, L"SetRecoveryPolicy 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    data_->values.clear();
    Made().clear();
    installer_->rollback = false;
    ServiceProperties record = Record();
    c.edit(record);
    Prepare({kWillBeUpdated}, record);
    storage_->SetExistingProperties(L"Svc", Record());
    manager_->machine.services[L"Svc"].exists = true;
    Install();
    Calls expected = c.calls;
    if (c.policy != nullptr) expected.push_back(c.policy);
    EXPECT_EQ(Made(), expected);
    // The rollback puts the existing record back the same way.
    Made().clear();
    installer_->rollback = true;
    Uninstall();
    if (c.policy != nullptr) expected.back() = L"SetRecoveryPolicy 3";
    EXPECT_EQ(Made(), expected);
  }
  EXPECT_TRUE(firewall_.rules.empty());
}

TEST_F(ServiceCommands, DriversGetNoPolicyOrRuleAndEarlyLaunchDriversTheirCertificateStep) {
  native_testing::Override elam(
      RestartServices::detail::g_elam_calls.find_install_elam,
      +[]() -> RestartServices::detail::InstallElamFunction { return nullptr; });
  for (const wchar_t* group : {L"Early-Launch", L"base"}) {
    data_->values.clear();
    tracer_->lines.clear();
    Made().clear();
    ServiceProperties record = Record();
    record.ServiceType = 1;
    record.LoadOrderGroup = group;
    Prepare({kWillBeInstalled}, record);
    Install();
    EXPECT_EQ(Made(), (std::vector<std::wstring>{L"Create", L"SetDescription", L"SetDelayedAutoStart"}));
    EXPECT_EQ(Logged(L"ELAM certificate information is not supported on this system (function "
                     L"InstallELAMCertificateInfo is not found). Skipped."),
              group[0] == L'E');
    EXPECT_TRUE(firewall_.rules.empty());
  }
  EXPECT_TRUE(IsElamDriver(L"xEARLY-launchy"));
  EXPECT_FALSE(IsElamDriver(L"early launch"));
}

TEST_F(ServiceCommands, ARefusedCreationOrUpdateEndsTheActionOtherFailuresOnlyTheService) {
  Prepare({kWillBeInstalled});
  manager_->machine.Fail(L"Create", 0x2BE0004, ERROR_ACCESS_DENIED);
  EXPECT_THROW(Install(), Common::Error);

  manager_->machine.Fail(L"SetDescription", 0x2BE000B);
  EXPECT_NO_THROW(Install());
  EXPECT_TRUE(Logged(L"0x2be000b")) << testing::PrintToString(tracer_->lines);
  EXPECT_TRUE(firewall_.rules.empty());

  data_->values.clear();
  ServiceProperties changed = Prepare({kWillBeUpdated});
  changed.DisplayName = L"Other";
  storage_->SetExistingProperties(L"Svc", changed);
  manager_->machine.Fail(L"SetConfig", 0x2BE000B);
  EXPECT_THROW(Install(), Common::Error);
}

TEST_F(ServiceCommands, RestoreCreatesOnlyAnUpdatedServiceThatIsGone) {
  Prepare({});
  Restore();
  EXPECT_EQ(Made(), Calls{});  // existence not asked without the flag
  EXPECT_TRUE(Logged(L"The service is not needed to be restored."));

  data_->values.clear();
  Prepare({kWillBeUpdated});
  manager_->machine.services[L"Svc"].exists = true;
  Restore();
  EXPECT_EQ(Made(), Calls{L"IsExist"});

  Made().clear();
  manager_->machine.services[L"Svc"].exists = false;
  Restore();
  EXPECT_EQ(Made(), (Calls{L"IsExist", L"Create", L"SetDescription", L"SetDelayedAutoStart", L"SetRecoveryPolicy 3"}));
  EXPECT_TRUE(Logged(L"The service was deleted by the updated product and needed to be restored."));
  EXPECT_EQ(firewall_.rules.size(), 1u);
}

TEST_F(ServiceCommands, DeleteSkipsAMissingServiceAndAsksForARebootWhenRefused) {
  std::vector<bool> reboots;
  static std::vector<bool>* requests = nullptr;
  requests = &reboots;
  native_testing::Override reboot(
      RestartServices::detail::g_reboot_calls.request_reboot,
      +[](MSIHANDLE, bool set) { requests->push_back(set); });

  Prepare({});
  Delete();
  EXPECT_TRUE(Logged(L"The service will not be deleted."));
  EXPECT_EQ(Made(), Calls{});

  data_->values.clear();
  Prepare({kWillBeDeleted});
  Delete();  // no such service
  EXPECT_TRUE(Logged(L"Cannot get config the service now. Skipped. ")) << testing::PrintToString(tracer_->lines);
  EXPECT_TRUE(firewall_.calls.empty());

  // A refused deletion: a reboot is asked for, the service's key is not touched, the rule goes.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\Svc";
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                            nullptr),
            ERROR_SUCCESS);
  RegCloseKey(created);
  manager_->machine.services[L"Svc"] = {.config = Record()};
  manager_->machine.Fail(L"Delete", 0x2BE0005, ERROR_SERVICE_MARKED_FOR_DELETE);
  firewall_.rules.push_back({.name = L"Old", .application = L"C:\\svc\\svc.exe"});
  Delete();
  EXPECT_TRUE(Logged(L"Cannot delete the service now. Reboot is required. "));
  EXPECT_EQ(reboots, std::vector<bool>{true});
  HKEY left = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &left), ERROR_SUCCESS);
  RegCloseKey(left);
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
  EXPECT_TRUE(firewall_.rules.empty());

  // Deleted.
  tracer_->lines.clear();
  Delete();
  EXPECT_TRUE(Logged(L"service->GetConfig().BinaryPathName = \"C:\\svc\\svc.exe\" --run"));
  EXPECT_TRUE(Logged(L"Remove the service from firewall exceptions."));
  EXPECT_FALSE(manager_->machine.services[L"Svc"].exists);
  EXPECT_EQ(reboots.size(), 1u);
}

TEST(RecoveryPolicy, FromTheRecord) {
  using Action = ServiceSupp::ServiceRecoveryPolicy::Action;
  const struct {
    std::int32_t restarts;
    const wchar_t* command;
    std::vector<std::uint32_t> types;
  } cases[] = {{0, L"cmd", {}}, {1, L"cmd", {3, 0}}, {2, L"", {1, 1, 0}}, {3, L"run", {3, 1, 1, 0}}};
  for (const auto& c : cases) {
    ServiceProperties record;
    record.RestartsCount = c.restarts;
    record.FailureCommand = c.command;
    const auto policy = MakeRecoveryPolicy(record);
    std::vector<std::uint32_t> types;
    for (const Action& action : policy->GetActions()) {
      types.push_back(action.type);
      EXPECT_EQ(action.delay_ms, 0u);
    }
    EXPECT_EQ(types, c.types) << c.restarts;
    EXPECT_EQ(policy->GetResetPeriod(), c.restarts == 0 ? 0u : 86400u);
    EXPECT_EQ(policy->GetFailureActionsOnNonCrashFailures(), c.restarts != 0);
    EXPECT_EQ(policy->GetCommand(), c.restarts != 0 && c.types[0] == 3 ? c.command : L"");
  }
}

}  // namespace
