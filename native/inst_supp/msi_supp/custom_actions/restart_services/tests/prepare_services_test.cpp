// The preparation of one service over scripted machine parts: the service manager, the package's rows and the
// component states are the test's; the CustomActionData goes through the framework's traced writer and
// reader into an in-memory branch.
#include "inst_supp/msi_supp/custom_actions/restart_services/prepare_services.h"

#include <map>

#include "inst_supp/msi_supp/custom_actions/restart_services/tests/service_data_support.h"
#include "testing/msi/forwarding_win_api.h"

namespace {

using namespace service_data_test;

// A service of the scripted machine: it exists or not, with a configuration and a recovery policy.
struct MachineService {
  ServiceSupp::ServiceParameters config;
  std::wstring description;
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> policy =
      std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
  bool delayed = false;
};

class FakeService final : public ServiceSupp::Service {
 public:
  explicit FakeService(const MachineService* service) : service_(service) {}
  void Create(const ServiceSupp::ServiceParameters&) override { Fail(); }
  void SetConfig(const ServiceSupp::ServiceParameters&) override { Fail(); }
  ServiceSupp::ServiceParameters GetConfig() override { return Existing().config; }
  void SetDescription(const std::wstring&) override { Fail(); }
  std::wstring GetDescription() override { return Existing().description; }
  void SetRecoveryPolicy(const std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy>&) override { Fail(); }
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> GetRecoveryPolicy() override {
    return Existing().policy;
  }
  void SetDelayedAutoStart(bool) override { Fail(); }
  bool IsDelayedAutoStart() override { return Existing().delayed; }
  void SetLaunchProtected() override { Fail(); }
  bool IsLaunchProtected() override { return false; }
  void Delete() override { Fail(); }
  void Start() override { Fail(); }
  void Stop() override { Fail(); }
  bool IsExist() override { return service_ != nullptr; }
  bool IsStopped() override { return true; }
  bool IsStoppable() override { return false; }
  std::uint32_t GetProcessId() override { return 0; }

 private:
  // The preparation changes nothing on the machine.
  static void Fail() { ADD_FAILURE() << "the preparation changed a service"; }
  const MachineService& Existing() const {
    if (service_ == nullptr) throw Common::MakeError(COMMON_ERROR_SITE, 0x2BE0002);
    return *service_;
  }
  const MachineService* service_;
};

class FakeManager final : public ServiceManager {
 public:
  std::unique_ptr<ServiceSupp::Service> CreateServiceAPI(const std::wstring& name) override {
    const auto found = services.find(name);
    return std::make_unique<FakeService>(found == services.end() ? nullptr : &found->second);
  }
  std::map<std::wstring, MachineService> services;
};

class FakeRows final : public ServiceDataStorage {
 public:
  ServiceProperties GetServiceData(const std::wstring& name) override {
    const auto found = rows.find(name);
    if (found == rows.end())
      throw Common::MakeErrorWithText(COMMON_ERROR_SITE, 0x450005, "Failed to get property '[X]'.");
    return found->second;
  }
  std::map<std::wstring, ServiceProperties> rows;
};

// The component states of the scripted installation: installed and requested state per component.
class Components final : public inst_supp_test::ForwardingWinApi {
 public:
  UINT GetComponentState(MSIHANDLE, const std::wstring& component, INSTALLSTATE* installed,
                         INSTALLSTATE* action) override {
    const auto found = states.find(component);
    if (found == states.end()) return ERROR_UNKNOWN_COMPONENT;
    *installed = found->second.first;
    *action = found->second.second;
    return ERROR_SUCCESS;
  }
  std::map<std::wstring, std::pair<INSTALLSTATE, INSTALLSTATE>> states;
};

class Preparation : public ServiceStorage {
 protected:
  void Row(const std::wstring& name, std::set<std::wstring> actions,
           INSTALLSTATE installed = INSTALLSTATE_ABSENT, INSTALLSTATE action = INSTALLSTATE_LOCAL) {
    ServiceProperties record;
    record.ServiceName = name;
    record.Actions = std::move(actions);
    record.Component = name + L"Files";
    rows_->rows[name] = record;
    components_->states[record.Component] = {installed, action};
  }
  void Prepare(const std::wstring& name) {
    PrepareServices(tracer_, name, manager_, storage_, rows_, components_, 0).Execute();
  }
  std::set<std::wstring> Flags(const std::wstring& name) {
    std::set<std::wstring> set;
    for (const wchar_t* flag : {kInstalled, kWillBeInstalled, kWillBeUpdated, kWillBeUninstalled,
                                kWillBeDeleted, kWillBeStarted, kWillBeStopped}) {
      if (storage_->GetFlag(name, flag)) set.insert(flag);
    }
    return set;
  }

  std::shared_ptr<FakeManager> manager_ = std::make_shared<FakeManager>();
  std::shared_ptr<FakeRows> rows_ = std::make_shared<FakeRows>();
  std::shared_ptr<Components> components_ = std::make_shared<Components>();
  std::shared_ptr<CADServicePropertiesStorage> storage_ = Make();
};

TEST_F(Preparation, TheComponentsStatesDecideTheInstallFlags) {
  struct Case {
    const wchar_t* name;
    std::set<std::wstring> actions;
    INSTALLSTATE installed, action;
    bool exists;
    std::set<std::wstring> flags;
  };
  const Case cases[] = {
      {L"New", {L"install"}, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL, false, {kWillBeInstalled}},
      {L"Left", {L"install"}, INSTALLSTATE_ABSENT, INSTALLSTATE_LOCAL, true, {kInstalled, kWillBeUpdated}},
      {L"Gone",
       {L"install"},
       INSTALLSTATE_LOCAL,
       INSTALLSTATE_ABSENT,
       true,
       {kInstalled, kWillBeUninstalled}},
      {L"Adv", {L"install"}, INSTALLSTATE_LOCAL, INSTALLSTATE_ADVERTISED, false, {kWillBeUninstalled}},
      {L"Repair", {L"install"}, INSTALLSTATE_LOCAL, INSTALLSTATE_LOCAL, true, {kInstalled}},
      {L"AdvGone", {L"install"}, INSTALLSTATE_ADVERTISED, INSTALLSTATE_ABSENT, false, {}},
      {L"NoWord",
       {L"start", L"stop", L"delete"},
       INSTALLSTATE_ABSENT,
       INSTALLSTATE_LOCAL,
       false,
       {kWillBeStarted, kWillBeStopped, kWillBeDeleted}},
      {L"Unknown", {L"install", L"Start"}, INSTALLSTATE_UNKNOWN, INSTALLSTATE_UNKNOWN, false, {}},
  };
  for (const Case& c : cases) {
    Row(c.name, c.actions, c.installed, c.action);
    if (c.exists) manager_->services[c.name] = {};
  }
  components_->states.erase(L"UnknownFiles");  // the query fails
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    Prepare(c.name);
    EXPECT_EQ(Flags(c.name), c.flags);
  }
  std::vector<std::wstring> names;
  for (const Case& c : cases) names.push_back(c.name);
  EXPECT_EQ(storage_->GetServices(), names);
  // Only the updated service has an existing record.
  EXPECT_EQ(data_->values.count(L"Left_Existing_ServiceName"), 1u);
  EXPECT_EQ(data_->values.count(L"Gone_Existing_ServiceName"), 0u);
}

TEST_F(Preparation, AnUpdatedServiceKeepsWhatTheMachineHas) {
  for (std::size_t actions : {0u, 3u}) {
    const std::wstring name = L"Svc" + std::to_wstring(actions);
    Row(name, {L"install"});
    MachineService& service = manager_->services[name];
    service.config.ServiceName = name;
    service.config.StartType = SERVICE_DEMAND_START;
    service.config.BinaryPathName = L"C:\\old\\s.exe";
    service.config.Password = L"never";
    service.description = L"old description";
    service.delayed = true;
    service.policy->SetCommand(L"old command");
    service.policy->SetResetPeriod(60);
    for (std::size_t i = 0; i < actions; ++i) service.policy->AddAction(i + 1 < actions ? 1 : 0, 1000);
    Prepare(name);
    const ServiceProperties existing = storage_->GetExistingProperties(name);
    EXPECT_EQ(existing.ServiceName, name);
    EXPECT_EQ(existing.StartType, static_cast<std::uint32_t>(SERVICE_DEMAND_START));
    EXPECT_EQ(existing.BinaryPathName, L"C:\\old\\s.exe");
    EXPECT_EQ(existing.Password, L"");
    EXPECT_EQ(existing.Description, L"old description");
    EXPECT_EQ(existing.FailureCommand, L"old command");
    EXPECT_EQ(existing.RestartsCount, actions == 0 ? 0 : 2);
    EXPECT_EQ(existing.ResetPeriod, 60);
    EXPECT_TRUE(existing.DelayedAutoStart);
  }
  for (const auto& [key, value] : data_->values)
    EXPECT_NE(value, L"never") << std::string(key.begin(), key.end());
}

TEST_F(Preparation, AFailedServiceEndsOnlyItselfAndASecondRunAddsNoName) {
  Row(L"First", {L"start"});
  Row(L"Last", {L"stop"});
  Prepare(L"First");
  Prepare(L"Broken");  // no row
  Prepare(L"Last");
  Prepare(L"First");
  EXPECT_EQ(storage_->GetServices(), (std::vector<std::wstring>{L"First", L"Last"}));
  EXPECT_EQ(Flags(L"Last"), (std::set<std::wstring>{kWillBeStopped}));
  EXPECT_EQ(data_->values.count(L"Broken_ServiceName"), 0u);
  bool traced = false, named = false;
  for (const std::wstring& line : tracer_->lines) {
    traced = traced || line.find(L"Failed to get property '[X]'.") != std::wstring::npos;
    const std::wstring tail = L"PrepareServices::Execute: Name = Broken";  // after the time stamp
    named = named ||
            (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0);
  }
  EXPECT_TRUE(traced);
  EXPECT_TRUE(named);
}

}  // namespace
