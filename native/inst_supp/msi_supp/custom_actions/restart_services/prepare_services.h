// The command of the immediate action PrepareServices for one service: its row of the package's table
// "Services" copied into the service actions' CustomActionData, whether it exists now, and the flags that
// tell the deferred service commands what to do with it (from its action words and its component's states).
// An error ends this service only: it is traced and the next service's command still runs.
//
//   RestartServices::PrepareServices(tracer, L"Svc", services, storage, rows, installer, install).Execute();
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>
#include <string>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/tracer.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/managers.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/msi_services.h"
#include "inst_supp/msi_supp/custom_actions/restart_services/service_properties_storage.h"

namespace RestartServices {

class PrepareServices final : public CustomActionFramework::Command {
 public:
  PrepareServices(CustomActionFramework::TracerPtr tracer, std::wstring name,
                  std::shared_ptr<ServiceManager> services, std::shared_ptr<ServicePropertiesStorage> storage,
                  std::shared_ptr<ServiceDataStorage> rows, std::shared_ptr<MsiApi::WinApi> installer,
                  MSIHANDLE install);
  void Execute() override;

 private:
  void Prepare();
  // The configuration found on the machine as an existing record.
  static ServiceProperties ExistingRecord(ServiceSupp::Service& service);

  CustomActionFramework::TracerPtr tracer_;
  std::wstring name_;
  std::shared_ptr<ServiceManager> services_;
  std::shared_ptr<ServicePropertiesStorage> storage_;
  std::shared_ptr<ServiceDataStorage> rows_;
  std::shared_ptr<MsiApi::WinApi> installer_;
  MSIHANDLE install_;
};

}  // namespace RestartServices
