#include "inst_supp/msi_supp/custom_actions/restart_services/service_control.h"

#include <optional>

#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"

namespace RestartServices {
namespace {

using CustomActionFramework::Trace;

constexpr std::uint32_t kAutoStart = 2;  // SERVICE_AUTO_START
constexpr std::uint32_t kDisabled = 4;   // SERVICE_DISABLED

bool IsProtected(const ServiceProperties& record) {
  return record.Attributes.count(kProtectedAttribute) != 0;
}

// The Windows error nested in the chain (its first system record), none without one.
std::optional<std::uint32_t> NestedWindowsError(const Common::Error& error) {
  const Common::Error system = Common::Error::Find(error, Common::kSystemErrorCode);
  if (!system) return std::nullopt;
  return static_cast<std::uint32_t>(system.Record()->kind->GetNumberField(system.Record(), "code"));
}

// Runs a step whose failure is logged and lets the command go on.
template <typename Step>
void LogFailure(CustomActionFramework::Tracer& tracer, Step step) {
  try {
    step();
  } catch (const Common::Error& error) {
    Trace(tracer, error);
  }
}

}  // namespace

RecoveryPolicyRestorer::~RecoveryPolicyRestorer() {
  LogFailure(*tracer_, [this] { service_->SetRecoveryPolicy(policy_); });
}

ProcessExitGuard::~ProcessExitGuard() {
  if (pid_ == 0) return;
  LogFailure(*tracer_, [this] { processes_->WaitExitOrTerminateProcess(pid_, kProcessExitTimeoutMs); });
}

StopService::StopService(CustomActionFramework::TracerPtr tracer, std::wstring name,
                         std::shared_ptr<ServiceManager> services, std::shared_ptr<ServicePropertiesStorage> storage,
                         std::shared_ptr<ProcessManager> processes, std::shared_ptr<MsiApi::WinApi> installer,
                         MSIHANDLE install)
    : InstallerServiceCommand(std::move(tracer), std::move(name), std::move(services), std::move(storage),
                              std::move(installer), install),
      processes_(std::move(processes)) {}

void StopService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::StopService::Execute", name_, true, [this] { Work(); });
}

bool StopService::WillBeRestartedOrRemoved(bool rollback) {
  if (storage_->GetFlag(name_, rollback ? kWillBeStopped : kWillBeStarted)) return true;
  if (storage_->GetFlag(name_, rollback ? kWillBeInstalled : kWillBeUninstalled)) return true;
  return storage_->GetFlag(name_, kWillBeDeleted);
}

void StopService::Work() {
  const bool rollback = Rollback();
  if (rollback && !storage_->GetFlag(name_, kWillBeStarted)) {
    Trace(*tracer_, L"The service will not be stopped in rollback.");
    return;
  }
  if (!rollback && !storage_->GetFlag(name_, kWillBeStopped)) {
    Trace(*tracer_, L"The service will not be stopped.");
    return;
  }
  const std::shared_ptr<ServiceSupp::Service> service = services_->CreateServiceAPI(name_);
  const ServiceProperties record = storage_->GetProperties(name_);
  if (record.ServiceType != kOwnProcessType) {
    service->Stop();
    return;
  }
  // The recovery policy comes back only once the stop has completed (the process gone), so the service
  // manager does not restart a service that ends with a failure while it stops.
  std::optional<RecoveryPolicyRestorer> restorer;
  if (!IsProtected(record)) {
    // A service left disabled would not start again after the installation: only one that this run starts
    // again (with its start type written back) or removes is disabled.
    const bool disable = WillBeRestartedOrRemoved(rollback);
    LogFailure(*tracer_, [&] {
      restorer.emplace(tracer_, service, service->GetRecoveryPolicy());
      service->SetRecoveryPolicy(std::make_shared<ServiceSupp::ServiceRecoveryPolicy>());
      if (disable) {
        ServiceSupp::ServiceParameters config = service->GetConfig();
        config.StartType = kDisabled;
        service->SetConfig(config);
      }
    });
  }
  std::uint32_t pid = 0;
  LogFailure(*tracer_, [&] {
    pid = service->GetProcessId();
    Trace(*tracer_, L"servicePID") << L" = " << pid;
  });
  ProcessExitGuard guard(tracer_, processes_, pid);
  service->Stop();
}

void StartServiceA::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::StartServiceA::Execute", name_, true, [this] { Work(); });
}

void StartServiceA::Work() {
  const bool rollback = Rollback();
  if (rollback && !storage_->GetFlag(name_, kWillBeStopped)) {
    Trace(*tracer_, L"The service will not be started in rollback.");
    return;
  }
  if (!rollback && !storage_->GetFlag(name_, kWillBeStarted)) {
    Trace(*tracer_, L"The service will not be started.");
    return;
  }
  const std::unique_ptr<ServiceSupp::Service> service = services_->CreateServiceAPI(name_);
  const ServiceProperties record = storage_->GetProperties(name_);
  if (record.ServiceType == kOwnProcessType) {
    LogFailure(*tracer_, [&] { service->SetRecoveryPolicy(MakeRecoveryPolicy(record)); });
    if (!IsProtected(record)) {
      LogFailure(*tracer_, [&] {
        ServiceSupp::ServiceParameters config = service->GetConfig();
        config.StartType = record.StartType;
        service->SetConfig(config);
      });
    }
  }
  if (record.StartType != kAutoStart && record.StartType != ServiceSupp::kStartTypeNotGiven) {
    Trace(*tracer_, L"The service will not be started. Startup type is not 'Automatic'.");
    return;
  }
  for (int attempt = 1; attempt <= kStartAttempts; ++attempt) {
    Trace(*tracer_, L"attempt") << L" = " << attempt;
    try {
      service->Start();
      return;
    } catch (const Common::Error& error) {
      if (NestedWindowsError(error) != kStartTimeoutHResult) throw;
      Trace(*tracer_, error);
    }
  }
}

void ProtectService::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::ProtectService::Execute", name_, false, [this] { Work(); });
}

void ProtectService::Work() {
  const ServiceProperties record = storage_->GetProperties(name_);
  if (!IsProtected(record)) {
    Trace(*tracer_, L"The service is not protected. Skipped.");
    return;
  }
  if (Rollback()) {
    if (!storage_->GetFlag(name_, kInstalled)) {
      Trace(*tracer_, L"It is not needed to protect the service in rollback. Skipped.");
      return;
    }
  } else if (storage_->GetFlag(name_, kWillBeUninstalled) || storage_->GetFlag(name_, kWillBeDeleted)) {
    Trace(*tracer_, L"It is not needed to protect the service. Skipped.");
    return;
  }
  Trace(*tracer_, L"Protect the service.");
  services_->CreateServiceAPI(name_)->SetLaunchProtected();
}

}  // namespace RestartServices
