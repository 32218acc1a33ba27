#include "fennik/protection_factories.h"

#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_actions/anti_tamper_protection/check_password.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"
#include "install/win_driver_manager/protected_service/catalog_commands.h"
#include "install/win_driver_manager/protected_service/stop_control.h"

namespace Fennik {
namespace {

using CustomActionFramework::Command;

// The catalogue family's writer and reader and the service actions' reader, over one hidden list.
std::shared_ptr<Wendrix::CadStorage> CreateWendrixStorage() {
  std::shared_ptr<CustomActionFramework::HiddenProperties> hidden = CustomActionFramework::CreateHiddenProperties();
  return std::make_shared<Wendrix::CadStorage>(
      CustomActionFramework::CreateCADataInputWithHidden(Wendrix::kCatalogueFamily, hidden),
      CustomActionFramework::CreateCADataOutputWithHidden(Wendrix::kCatalogueFamily, hidden),
      CustomActionFramework::CreateCADataOutputWithHidden(RestartServices::kServicesFamily, hidden));
}

template <typename WendrixCommand>
std::unique_ptr<Command> MakeWendrixCommand(bool rollback) {
  return std::make_unique<WendrixCommand>(CustomActionFramework::GetTracer(), CreateWendrixStorage(), rollback);
}

}  // namespace

std::unique_ptr<Command> MakeCheckAntiTamperPassword() {
  return std::make_unique<AntiTamperProtection::CheckAntiTamperPasswordCommand>(
      CustomActionFramework::GetTracer(), CustomActionFramework::CreateCMDProperties());
}

std::unique_ptr<Command> MakeAllowStopSkarth() {
  return std::make_unique<Skarth::AllowStop>(CustomActionFramework::GetTracer());
}
std::unique_ptr<Command> MakePreventStopSkarth() {
  return std::make_unique<Skarth::PreventStop>(CustomActionFramework::GetTracer());
}

std::unique_ptr<Command> MakePrepareWendrix() {
  return std::make_unique<Wendrix::Prepare>(CustomActionFramework::GetTracer(),
                                            CustomActionFramework::CreateCMDProperties(), CreateWendrixStorage());
}

std::unique_ptr<Command> MakeAddWendrixCatalogToDB() { return MakeWendrixCommand<Wendrix::AddCatalogToDB>(false); }
std::unique_ptr<Command> MakeAddWendrixCatalogToDBOnRollback() {
  return MakeWendrixCommand<Wendrix::AddCatalogToDB>(true);
}
std::unique_ptr<Command> MakeRemoveWendrixCatalogFromDB() {
  return MakeWendrixCommand<Wendrix::RemoveCatalogFromDB>(false);
}
std::unique_ptr<Command> MakeRemoveWendrixCatalogFromDBOnRollback() {
  return MakeWendrixCommand<Wendrix::RemoveCatalogFromDB>(true);
}
std::unique_ptr<Command> MakeAllowStopWendrix() { return MakeWendrixCommand<Wendrix::AllowStop>(false); }
std::unique_ptr<Command> MakeAllowStopWendrixOnRollback() { return MakeWendrixCommand<Wendrix::AllowStop>(true); }

std::unique_ptr<Command> MakePreventStopWendrix() {
  return std::make_unique<Wendrix::PreventStop>(CustomActionFramework::GetTracer());
}

}  // namespace Fennik
