// The service commands that act on running services: stopping (the service's process waited for and ended
// when it lingers), starting with the configured start type and recovery policy (start time-outs retried) and
// turning on launch protection.
//
//   RestartServices::StopService(tracer, L"Svc", services, storage, processes, installer, install).Execute();
//
// Like every command of the family, each logs its service's failures and returns.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

namespace RestartServices {

inline constexpr std::uint32_t kProcessExitTimeoutMs = 120000;
inline constexpr int kStartAttempts = 3;
inline constexpr std::uint32_t kStartTimeoutHResult = 0x8007041D;  // ERROR_SERVICE_REQUEST_TIMEOUT

// Writes the remembered policy back when its block ends; a failure is logged.
class RecoveryPolicyRestorer : Common::NonCopyable {
 public:
  RecoveryPolicyRestorer(CustomActionFramework::TracerPtr tracer, std::shared_ptr<ServiceSupp::Service> service,
                         std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> policy)
      : tracer_(std::move(tracer)), service_(std::move(service)), policy_(std::move(policy)) {}
  ~RecoveryPolicyRestorer();

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<ServiceSupp::Service> service_;
  std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> policy_;
};

// Waits for the process when its block ends (id 0: nothing), terminating it after 120,000 ms; a failure is
// logged.
class ProcessExitGuard : Common::NonCopyable {
 public:
  ProcessExitGuard(CustomActionFramework::TracerPtr tracer, std::shared_ptr<ProcessManager> processes,
                   std::uint32_t pid)
      : tracer_(std::move(tracer)), processes_(std::move(processes)), pid_(pid) {}
  ~ProcessExitGuard();

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<ProcessManager> processes_;
  std::uint32_t pid_;
};

// Normal run: stops a WillBeStopped service. Rollback: stops a WillBeStarted one. An own-process service that
// is not "protected" is stopped with an empty recovery policy (the old one written back) and is disabled when
// the run starts it again or removes it.
class StopService final : public InstallerServiceCommand {
 public:
  StopService(CustomActionFramework::TracerPtr tracer, std::wstring name, std::shared_ptr<ServiceManager> services,
              std::shared_ptr<ServicePropertiesStorage> storage, std::shared_ptr<ProcessManager> processes,
              std::shared_ptr<MsiApi::WinApi> installer, MSIHANDLE install);
  void Execute() override;

 private:
  void Work();
  // Whether this run starts the service again or removes it.
  bool WillBeRestartedOrRemoved(bool rollback);

  std::shared_ptr<ProcessManager> processes_;
};

// Normal run: starts a WillBeStarted service. Rollback: starts a WillBeStopped one. An own-process service
// gets its recovery policy and (unless "protected") its start type from the record first; only automatic
// services (or those without a start type) are started, up to three times on a start time-out.
class StartServiceA final : public InstallerServiceCommand {
 public:
  using InstallerServiceCommand::InstallerServiceCommand;
  void Execute() override;

 private:
  void Work();
};

// Turns on launch protection of a "protected" service: in a normal run unless it is being uninstalled or
// deleted, in a rollback when it existed before.
class ProtectService final : public InstallerServiceCommand {
 public:
  using InstallerServiceCommand::InstallerServiceCommand;
  void Execute() override;

 private:
  void Work();
};

}  // namespace RestartServices
