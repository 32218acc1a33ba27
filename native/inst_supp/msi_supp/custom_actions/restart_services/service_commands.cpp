#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"

#include <optional>

#include "common/format.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/elam.h"
#include "inst_supp/msi_supp/msi_api.h"
#include "inst_supp/service_supp/windows_service.h"
#include "winex/firewall.h"

namespace RestartServices {

namespace detail {
RebootCalls g_reboot_calls = {&msi_api::reboot};
}  // namespace detail

namespace {

using CustomActionFramework::Trace;
using CustomActionFramework::Tracer;

constexpr std::uint32_t kActionNone = 0;     // SC_ACTION_NONE
constexpr std::uint32_t kActionRestart = 1;  // SC_ACTION_RESTART
constexpr std::uint32_t kActionRunCommand = 3;  // SC_ACTION_RUN_COMMAND

// Create, description and delayed start of a new service; a refused creation ends the action.
std::unique_ptr<ServiceSupp::Service> CreateService(Tracer& tracer, ServiceManager& services,
                                                    const std::wstring& name, const ServiceProperties& record) {
  Trace(tracer, L"Create the service.");
  std::unique_ptr<ServiceSupp::Service> service = services.CreateServiceAPI(name);
  FailActionOnError([&] { service->Create(record); });
  service->SetDescription(record.Description);
  service->SetDelayedAutoStart(record.DelayedAutoStart);
  return service;
}

void AddFirewallRule(Tracer& tracer, const ServiceProperties& record) {
  Trace(tracer, L"Add the service to firewall exceptions.");
  const HRESULT result = Windows::Firewall::AddApplicationRule(record.ExecutablePathWithoutOptions,
                                                               record.DisplayName, Windows::Firewall::kInbound,
                                                               nullptr);
  Trace(tracer, L"fwAppAddResult") << L" = " << static_cast<std::int32_t>(result);
}

// Writes target over the service when it differs from current; a refused configuration ends the action. The
// recovery policy of an own-process service is written when its settings changed.
void UpdateService(Tracer& tracer, ServiceManager& services, const std::wstring& name,
                   const ServiceProperties& target, const ServiceProperties& current) {
  if (!(target != current)) return;
  Trace(tracer, L"Service data is changed. Updating service configuration.");
  std::unique_ptr<ServiceSupp::Service> service = services.CreateServiceAPI(name);
  FailActionOnError([&] { service->SetConfig(target); });
  service->SetDescription(target.Description);
  service->SetDelayedAutoStart(target.DelayedAutoStart);
  if (target.ServiceType == kOwnProcessType && target.RecoveryDiffers(current)) {
    Trace(tracer, L"Recovery policy is changed. Updating it.");
    service->SetRecoveryPolicy(MakeRecoveryPolicy(target));
  }
}

}  // namespace

bool IsRollback(MsiApi::WinApi& installer, MSIHANDLE install) {
  return installer.GetMode(install, MSIRUNMODE_ROLLBACK);
}

std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> MakeRecoveryPolicy(const ServiceProperties& record) {
  auto policy = std::make_shared<ServiceSupp::ServiceRecoveryPolicy>();
  const auto restarts = static_cast<std::uint32_t>(record.RestartsCount);
  if (restarts == 0) return policy;
  if (!record.FailureCommand.empty()) {
    policy->AddAction(kActionRunCommand, 0);
    policy->SetCommand(record.FailureCommand);
  } else {
    policy->AddAction(kActionRestart, 0);
  }
  for (std::uint32_t i = 1; i < restarts; ++i) policy->AddAction(kActionRestart, 0);
  policy->AddAction(kActionNone, 0);
  policy->SetResetPeriod(static_cast<std::uint32_t>(record.ResetPeriod));
  policy->SetFailureActionsOnNonCrashFailures(true);
  return policy;
}

bool IsElamDriver(const std::wstring& load_order_group) {
  return Common::ToLower(load_order_group).find(L"early-launch") != std::wstring::npos;
}

void FailActionOnError(const std::function<void()>& step) {
  try {
    step();
  } catch (const Common::Error& error) {
    throw ActionFailure{error};
  }
}

void RunServiceCommand(const CustomActionFramework::TracerPtr& tracer, const wchar_t* scope,
                       const std::wstring& name, bool mark_thread, const std::function<void()>& work) {
  std::optional<CustomActionFramework::ThreadMark> mark;
  if (mark_thread) mark.emplace(tracer, name);
  CustomActionFramework::ScopeTrace scope_trace(tracer, scope, false);
  Trace(*tracer, L"Name = ") << name;
  try {
    work();
  } catch (const ActionFailure& failure) {
    throw failure.error;
  } catch (const Common::Error& error) {
    Trace(*tracer, error);
  }
}

InstallerServiceCommand::InstallerServiceCommand(CustomActionFramework::TracerPtr tracer, std::wstring name,
                                                 std::shared_ptr<ServiceManager> services,
                                                 std::shared_ptr<ServicePropertiesStorage> storage,
                                                 std::shared_ptr<MsiApi::WinApi> installer, MSIHANDLE install)
    : tracer_(std::move(tracer)),
      name_(std::move(name)),
      services_(std::move(services)),
      storage_(std::move(storage)),
      installer_(std::move(installer)),
      install_(install) {}

void InstallService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::InstallService::Execute", name_, false, [this] { Work(); });
}

void InstallService::Work() {
  const bool rollback = Rollback();
  if (!rollback && storage_->GetFlag(name_, kWillBeUpdated)) {
    Trace(*tracer_, L"The service will be updated.");
    const ServiceProperties existing = storage_->GetExistingProperties(name_);
    const ServiceProperties record = storage_->GetProperties(name_);
    UpdateService(*tracer_, *services_, name_, record, existing);
    return;
  }
  if (rollback && !storage_->GetFlag(name_, kWillBeUninstalled)) {
    Trace(*tracer_, L"The service will not be installed in rollback.");
    return;
  }
  if (!rollback && !storage_->GetFlag(name_, kWillBeInstalled)) {
    Trace(*tracer_, L"The service will not be installed.");
    return;
  }
  const ServiceProperties record = storage_->GetProperties(name_);
  std::unique_ptr<ServiceSupp::Service> service = CreateService(*tracer_, *services_, name_, record);
  if (record.ServiceType == kOwnProcessType) service->SetRecoveryPolicy(MakeRecoveryPolicy(record));
  if (IsElamDriver(record.LoadOrderGroup)) {
    Trace(*tracer_, L"The service is a ELAM driver. Install ELAM certificate information from file '")
        << record.ExecutablePathWithoutOptions << L"'...";
    if (!InstallElamCertificateInfo(record.ExecutablePathWithoutOptions, name_)) {
      Trace(*tracer_,
            L"ELAM certificate information is not supported on this system (function "
            L"InstallELAMCertificateInfo is not found). Skipped.");
    }
  }
  if (record.ServiceType == kOwnProcessType) AddFirewallRule(*tracer_, record);
}

void UninstallService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::UninstallService::Execute", name_, false, [this] { Work(); });
}

void UninstallService::Work() {
  const bool rollback = Rollback();
  if (rollback && storage_->GetFlag(name_, kWillBeUpdated)) {
    Trace(*tracer_, L"The service will be updated in rollback.");
    const ServiceProperties existing = storage_->GetExistingProperties(name_);
    const ServiceProperties record = storage_->GetProperties(name_);
    UpdateService(*tracer_, *services_, name_, existing, record);
    return;
  }
  if (rollback && !storage_->GetFlag(name_, kWillBeInstalled)) {
    Trace(*tracer_, L"The service will not be uninstalled in rollback.");
    return;
  }
  if (!rollback && !storage_->GetFlag(name_, kWillBeUninstalled)) {
    Trace(*tracer_, L"The service will not be uninstalled.");
    return;
  }
  const ServiceProperties record = storage_->GetProperties(name_);
  Trace(*tracer_, L"Delete the server.");
  services_->CreateServiceAPI(name_)->Delete();
  if (record.ServiceType == kOwnProcessType) {
    Trace(*tracer_, L"Remove the server from firewall exceptions.");
    Windows::Firewall::RemoveApplicationRule(record.ExecutablePathWithoutOptions);
  }
}

RestoreService::RestoreService(CustomActionFramework::TracerPtr tracer, std::wstring name,
                               std::shared_ptr<ServiceManager> services,
                               std::shared_ptr<ServicePropertiesStorage> storage)
    : tracer_(std::move(tracer)),
      name_(std::move(name)),
      services_(std::move(services)),
      storage_(std::move(storage)) {}

void RestoreService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::RestoreService::Execute", name_, false, [this] { Work(); });
}

void RestoreService::Work() {
  const std::unique_ptr<ServiceSupp::Service> existing = services_->CreateServiceAPI(name_);
  if (!storage_->GetFlag(name_, kWillBeUpdated) || existing->IsExist()) {
    Trace(*tracer_, L"The service is not needed to be restored.");
    return;
  }
  Trace(*tracer_, L"The service was deleted by the updated product and needed to be restored.");
  const ServiceProperties record = storage_->GetProperties(name_);
  std::unique_ptr<ServiceSupp::Service> service = CreateService(*tracer_, *services_, name_, record);
  if (record.ServiceType == kOwnProcessType) {
    service->SetRecoveryPolicy(MakeRecoveryPolicy(record));
    AddFirewallRule(*tracer_, record);
  }
}

DeleteService::DeleteService(CustomActionFramework::TracerPtr tracer, std::wstring name,
                             std::shared_ptr<ServiceManager> services,
                             std::shared_ptr<ServicePropertiesStorage> storage, MSIHANDLE install)
    : tracer_(std::move(tracer)),
      name_(std::move(name)),
      services_(std::move(services)),
      storage_(std::move(storage)),
      install_(install) {}

void DeleteService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::DeleteService::Execute", name_, false, [this] { Work(); });
}

void DeleteService::Work() {
  if (!storage_->GetFlag(name_, kWillBeDeleted)) {
    Trace(*tracer_, L"The service will not be deleted.");
    return;
  }
  const ServiceProperties record = storage_->GetProperties(name_);
  const std::unique_ptr<ServiceSupp::Service> service = services_->CreateServiceAPI(name_);
  try {
    Trace(*tracer_, L"service->GetConfig().BinaryPathName") << L" = " << service->GetConfig().BinaryPathName;
    Trace(*tracer_, L"Delete the service.");
    service->Delete();
  } catch (const Common::Error& error) {
    if (Common::Error::Find(error, ServiceSupp::kOpenServiceErrorCode)) {
      Trace(*tracer_, L"Cannot get config the service now. Skipped. ") << error;
      return;
    }
    if (Common::Error::Find(error, ServiceSupp::kDeleteErrorCode)) {
      // The service manager removes the service and its key once the last handle to it closes; the key
      // stays until then, so that the running service keeps its configuration.
      Trace(*tracer_, L"Cannot delete the service now. Reboot is required. ") << error;
      detail::g_reboot_calls.request_reboot(install_, true);
    } else {
      Trace(*tracer_, error);
    }
  }
  if (record.ServiceType == kOwnProcessType && !record.ExecutablePathWithoutOptions.empty()) {
    Trace(*tracer_, L"Remove the service from firewall exceptions.");
    Windows::Firewall::RemoveApplicationRule(record.ExecutablePathWithoutOptions);
  }
}

}  // namespace RestartServices
