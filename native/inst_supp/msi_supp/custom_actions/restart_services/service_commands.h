// The deferred service commands that create, update, re-create and delete one product service, and what every
// command of the service family shares: the frame of Execute, the rollback test, the recovery policy made from
// a record. Each command acts on the flags PrepareServices stored and finds out for itself whether it runs as
// a rollback action, so one export serves as one step and as the rollback of the opposite step.
//
//   RestartServices::InstallService(tracer, L"Svc", services, storage, installer, install).Execute();
//
// A command logs a failure of its service and returns, so the next service's command still runs; only a
// service that cannot be created, or whose update cannot be written, ends the action with an error (1603), so
// that the installer rolls back.
#pragma once

#include <windows.h>

#include <msi.h>

#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

namespace RestartServices {

inline constexpr std::uint32_t kOwnProcessType = 0x10;  // SERVICE_WIN32_OWN_PROCESS
inline constexpr wchar_t kProtectedAttribute[] = L"protected";

// True only when the installer's run mode says rollback.
bool IsRollback(MsiApi::WinApi& installer, MSIHANDLE install);

// Restarts (the first running FailureCommand when there is one), then "none"; nothing for RestartsCount 0.
std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> MakeRecoveryPolicy(const ServiceProperties& record);

// The load-order group names an early-launch driver, in any letter case.
bool IsElamDriver(const std::wstring& load_order_group);

// A failure that ends the whole action rather than one service's command.
struct ActionFailure {
  Common::Error error;
};
// Runs the step; a Common::Error from it becomes an ActionFailure.
void FailActionOnError(const std::function<void()>& step);

// The frame of every command's Execute: the thread prefix set to the service name when asked, a scope named
// after the command, "Name = <name>", then the work, whose Common::Error is logged and ends the command. An
// ActionFailure leaves as its Common::Error.
void RunServiceCommand(const CustomActionFramework::TracerPtr& tracer, const wchar_t* scope,
                       const std::wstring& name, bool mark_thread, const std::function<void()>& work);

namespace detail {
// msi_api::reboot; replaceable by tests.
struct RebootCalls {
  void (*request_reboot)(MSIHANDLE install, bool set);
};
extern RebootCalls g_reboot_calls;
}  // namespace detail

// The collaborators of the commands that ask the installer whether they run as a rollback action.
class InstallerServiceCommand : public CustomActionFramework::Command {
 public:
  InstallerServiceCommand(CustomActionFramework::TracerPtr tracer, std::wstring name,
                          std::shared_ptr<ServiceManager> services, std::shared_ptr<ServicePropertiesStorage> storage,
                          std::shared_ptr<MsiApi::WinApi> installer, MSIHANDLE install);

 protected:
  bool Rollback() { return IsRollback(*installer_, install_); }

  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ServiceManager> services_;
  std::shared_ptr<ServicePropertiesStorage> storage_;
  std::shared_ptr<MsiApi::WinApi> installer_;
  MSIHANDLE install_;
};

// Normal run: updates a WillBeUpdated service, else creates a WillBeInstalled one. Rollback: creates a
// WillBeUninstalled service again.
class InstallService final : public InstallerServiceCommand {
 public:
  using InstallerServiceCommand::InstallerServiceCommand;
  void Execute() override;

 private:
  void Work();
};

// Normal run: deletes a WillBeUninstalled service. Rollback: puts the configuration of a WillBeUpdated service
// back, else deletes a WillBeInstalled one.
class UninstallService final : public InstallerServiceCommand {
 public:
  using InstallerServiceCommand::InstallerServiceCommand;
  void Execute() override;

 private:
  void Work();
};

// Creates a WillBeUpdated service again when the updated product's removal took it away.
class RestoreService final : public CustomActionFramework::Command {
 public:
  RestoreService(CustomActionFramework::TracerPtr tracer, std::wstring name,
                 std::shared_ptr<ServiceManager> services, std::shared_ptr<ServicePropertiesStorage> storage);
  void Execute() override;

 private:
  void Work();

  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ServiceManager> services_;
  std::shared_ptr<ServicePropertiesStorage> storage_;
};

// Deletes a WillBeDeleted service and its firewall rule; a refused deletion asks for a reboot.
class DeleteService final : public CustomActionFramework::Command {
 public:
  DeleteService(CustomActionFramework::TracerPtr tracer, std::wstring name,
                std::shared_ptr<ServiceManager> services, std::shared_ptr<ServicePropertiesStorage> storage,
                MSIHANDLE install);
  void Execute() override;

 private:
  void Work();

  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ServiceManager> services_;
  std::shared_ptr<ServicePropertiesStorage> storage_;
  MSIHANDLE install_;
};

}  // namespace RestartServices
