#include "inst_supp/msi_supp/custom_actions/restart_services/prepare_services.h"

#include "inst_supp/msi_supp/custom_actions/restart_services/service_commands.h"

namespace RestartServices {
namespace {

constexpr wchar_t kInstallWord[] = L"install";

bool Holds(const ServiceProperties& record, const wchar_t* word) {
  return record.Actions.count(word) != 0;
}

}  // namespace

PrepareServices::PrepareServices(CustomActionFramework::TracerPtr tracer, std::wstring name,
                                 std::shared_ptr<ServiceManager> services,
                                 std::shared_ptr<ServicePropertiesStorage> storage,
                                 std::shared_ptr<ServiceDataStorage> rows,
                                 std::shared_ptr<MsiApi::WinApi> installer, MSIHANDLE install)
    : tracer_(std::move(tracer)),
      name_(std::move(name)),
      services_(std::move(services)),
      storage_(std::move(storage)),
      rows_(std::move(rows)),
      installer_(std::move(installer)),
      install_(install) {}

void PrepareServices::Execute() {
  RunServiceCommand(tracer_, L"RestartServices::PrepareServices::Execute", name_, false, [this] { Prepare(); });
}

void PrepareServices::Prepare() {
  const ServiceProperties record = rows_->GetServiceData(name_);
  storage_->AddService(name_);
  storage_->SetProperties(name_, record);
  const std::unique_ptr<ServiceSupp::Service> service = services_->CreateServiceAPI(name_);
  const bool exists = service->IsExist();
  if (exists) storage_->SetFlag(name_, kInstalled);
  if (Holds(record, kInstallWord)) {
    INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
    INSTALLSTATE action = INSTALLSTATE_UNKNOWN;
    if (installer_->GetComponentState(install_, record.Component, &installed, &action) == ERROR_SUCCESS &&
        installed == INSTALLSTATE_ABSENT && action == INSTALLSTATE_LOCAL) {
      if (exists) {
        storage_->SetExistingProperties(name_, ExistingRecord(*service));
        storage_->SetFlag(name_, kWillBeUpdated);
      } else {
        storage_->SetFlag(name_, kWillBeInstalled);
      }
    } else if (installer_->GetComponentState(install_, record.Component, &installed, &action) ==
                   ERROR_SUCCESS &&
               installed == INSTALLSTATE_LOCAL &&
               (action == INSTALLSTATE_ADVERTISED || action == INSTALLSTATE_ABSENT)) {
      storage_->SetFlag(name_, kWillBeUninstalled);
    }
  }
  if (Holds(record, L"delete")) storage_->SetFlag(name_, kWillBeDeleted);
  if (Holds(record, L"start")) storage_->SetFlag(name_, kWillBeStarted);
  if (Holds(record, L"stop")) storage_->SetFlag(name_, kWillBeStopped);
}

ServiceProperties PrepareServices::ExistingRecord(ServiceSupp::Service& service) {
  ServiceProperties existing;
  static_cast<ServiceSupp::ServiceParameters&>(existing) = service.GetConfig();
  existing.Password.clear();
  existing.Description = service.GetDescription();
  if (const std::shared_ptr<ServiceSupp::ServiceRecoveryPolicy> policy = service.GetRecoveryPolicy()) {
    existing.FailureCommand = policy->GetCommand();
    const std::size_t actions = policy->GetActionsCount();
    existing.RestartsCount = actions == 0 ? 0 : static_cast<std::int32_t>(actions - 1);
    existing.ResetPeriod = static_cast<std::int32_t>(policy->GetResetPeriod());
  } else {
    existing.RestartsCount = 0;
  }
  existing.DelayedAutoStart = service.IsDelayedAutoStart();
  return existing;
}

}  // namespace RestartServices
