#include "fennik/service_factories.h"

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/component_utils.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/health_check.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/kill_application.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/prepare_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_control.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace Fennik {
namespace {

using CustomActionFramework::Command;
using CustomActionFramework::MultiCommand;
using namespace RestartServices;

// The storage of the family's prepared services over a writer and a reader that share one hidden list.
std::shared_ptr<ServicePropertiesStorage> CreateStorage(const GUID& family) {
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden = CustomActionFramework::CreateHiddenProperties();
  std::shared_ptr<CustomActionFramework::CADataInput> input =
      CustomActionFramework::CreateCADataInputWithHidden(family, hidden);
  std::shared_ptr<CustomActionFramework::CADataOutput> output =
      CustomActionFramework::CreateCADataOutputWithHidden(family, hidden);
  return std::make_shared<CADServicePropertiesStorage>(std::move(input), std::move(output), std::move(hidden));
}

MSIHANDLE RunningInstall() {
  return CustomActionFramework::CreateContextForReading()->GetHandle();
}

// Adds the command that Build makes for each name; every command gets collaborators of its own.
class ServiceCommandFactory : public NameConsumer {
 public:
  ServiceCommandFactory(const GUID& family, MultiCommand& commands) : family_(family), commands_(commands) {}
  void Consume(const std::wstring& name) final { commands_.Add(Build(name)); }

 protected:
  virtual std::shared_ptr<Command> Build(const std::wstring& name) = 0;

  CustomActionFramework::TracerPtr tracer_ = CustomActionFramework::GetTracer();
  std::shared_ptr<ServiceManager> Services() const { return std::make_shared<WindowsServiceManager>(tracer_); }
  std::shared_ptr<ServicePropertiesStorage> Storage() const { return CreateStorage(family_); }

 private:
  GUID family_;
  MultiCommand& commands_;
};

class PrepareServicesFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    const MSIHANDLE install = RunningInstall();
    auto rows = std::make_shared<MsiServiceDataStorage>(std::make_shared<SimpleDB::Msi::QueriesFactory>(install),
                                                        CustomActionFramework::CreateCMDProperties());
    return std::make_shared<PrepareServices>(tracer_, name, Services(), Storage(), std::move(rows),
                                             MsiApi::CreateWinApi(), install);
  }
};

// The commands whose arguments are the tracer, the name, the service manager, the storage, the installer and
// its handle.
template <typename ServiceCommand>
class InstallerCommandFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    return std::make_shared<ServiceCommand>(tracer_, name, Services(), Storage(), MsiApi::CreateWinApi(),
                                            RunningInstall());
  }
};
using InstallServiceFactory = InstallerCommandFactory<InstallService>;
using UninstallServiceFactory = InstallerCommandFactory<UninstallService>;
using StartServiceFactory = InstallerCommandFactory<RestartServices::StartServiceA>;
using ProtectServiceFactory = InstallerCommandFactory<ProtectService>;

class StopServiceFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    return std::make_shared<StopService>(tracer_, name, Services(), Storage(),
                                         std::make_shared<WindowsProcessManager>(tracer_), MsiApi::CreateWinApi(),
                                         RunningInstall());
  }
};

class CheckServiceHealthFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    return std::make_shared<CheckServiceHealth>(tracer_, name, Storage(), MsiApi::CreateWinApi(), RunningInstall());
  }
};

class DeleteServiceFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    return std::make_shared<RestartServices::DeleteService>(tracer_, name, Services(), Storage(), RunningInstall());
  }
};

class RestoreServiceFactory final : public ServiceCommandFactory {
 public:
  using ServiceCommandFactory::ServiceCommandFactory;

 protected:
  std::shared_ptr<Command> Build(const std::wstring& name) override {
    return std::make_shared<RestoreService>(tracer_, name, Services(), Storage());
  }
};

class KillApplicationsFactory final : public NameConsumer {
 public:
  explicit KillApplicationsFactory(MultiCommand& commands) : commands_(commands) {}
  void Consume(const std::wstring& name) override {
    CustomActionFramework::TracerPtr tracer = CustomActionFramework::GetTracer();
    auto processes = std::make_shared<WindowsProcessManager>(tracer);
    commands_.Add(std::make_shared<KillApplication>(std::move(tracer), name, std::move(processes)));
  }

 private:
  MultiCommand& commands_;
};

template <typename Factory>
void Enumerate(NamesEnumerator& names, MultiCommand& commands) {
  Factory factory(kServicesFamily, commands);
  names.Enumerate(factory);
}

// The stored services, first to last or reversed, enumerated once for each factory in turn.
template <typename... Factories>
std::unique_ptr<Command> ForStoredServices(bool reverse) {
  CADServicesEnumerator services(CreateStorage(kServicesFamily), reverse);
  auto commands = std::make_unique<MultiCommand>();
  (Enumerate<Factories>(services, *commands), ...);
  return commands;
}

}  // namespace

std::unique_ptr<Command> MakePrepareServices() {
  MsiServicesEnumerator services(std::make_shared<SimpleDB::Msi::QueriesFactory>(RunningInstall()));
  auto commands = std::make_unique<MultiCommand>();
  Enumerate<PrepareServicesFactory>(services, *commands);
  return commands;
}

std::unique_ptr<Command> MakeInstallServices() { return ForStoredServices<InstallServiceFactory>(false); }
std::unique_ptr<Command> MakeUninstallServices() { return ForStoredServices<UninstallServiceFactory>(false); }
std::unique_ptr<Command> MakeStartServices() {
  return ForStoredServices<StartServiceFactory, CheckServiceHealthFactory>(false);
}
std::unique_ptr<Command> MakeStopServices() { return ForStoredServices<StopServiceFactory>(true); }
std::unique_ptr<Command> MakeProtectServices() { return ForStoredServices<ProtectServiceFactory>(false); }
std::unique_ptr<Command> MakeRestoreServicesAfterOldProductUninstall() {
  return ForStoredServices<RestoreServiceFactory>(false);
}
std::unique_ptr<Command> MakeDeleteServicesOfOldProduct() { return ForStoredServices<DeleteServiceFactory>(false); }

std::unique_ptr<Command> MakeStopApplications() {
  ApplicationsEnumerator applications;
  auto commands = std::make_unique<MultiCommand>();
  KillApplicationsFactory factory(*commands);
  applications.Enumerate(factory);
  return commands;
}

}  // namespace Fennik
