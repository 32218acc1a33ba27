// Three small steps that adjust the running installation: related products that are only advertised are
// taken out of the upgrade properties (so the upgrade does not replace them), Hyper-V hosts are flagged in
// HYPERV_ROLE_ENABLED, and the progress dialog's Cancel button is hidden.
//
//   CUSTOM_ACTION_FRAMEWORK_EXPORT(HideAdvertisedProducts, ::MakeHideAdvertisedProducts)
//   UINT result = MsiHyperVCheckOSBody(install);   // older style: 0 or 1603
#pragma once

#include <windows.h>

#include <msi.h>

#include <memory>

#include "inst_supp/msi_api/win_api.h"
#include "inst_supp/msi_supp/custom_action_framework/ca_data_access.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/progress.h"
#include "inst_supp/simple_database/include/simple_database/simple_database.h"

class HideAdvertisedProducts final : public CustomActionFramework::Command {
 public:
  HideAdvertisedProducts(CustomActionFramework::TracerPtr tracer,
                         std::shared_ptr<SimpleDB::QueriesFactory> queries,
                         std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties,
                         std::shared_ptr<MsiApi::WinApi> api)
      : tracer_(std::move(tracer)),
        queries_(std::move(queries)),
        properties_(std::move(properties)),
        api_(std::move(api)) {}
  // Each "ActionProperty" of the Upgrade table loses the product codes whose state is advertised; a property
  // is written only when it lost one. A failing query throws.
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::shared_ptr<SimpleDB::QueriesFactory> queries_;
  std::shared_ptr<CustomActionFramework::PropertyStorageApi> properties_;
  std::shared_ptr<MsiApi::WinApi> api_;
};

namespace Cancel {

class DisableCancelCommand final : public CustomActionFramework::Command {
 public:
  DisableCancelCommand(CustomActionFramework::TracerPtr tracer,
                       std::unique_ptr<CustomActionFramework::CancelControl> control)
      : tracer_(std::move(tracer)), control_(std::move(control)) {}
  void Execute() override;

 private:
  CustomActionFramework::TracerPtr tracer_;
  std::unique_ptr<CustomActionFramework::CancelControl> control_;
};

}  // namespace Cancel

// The running action's commands.
std::unique_ptr<CustomActionFramework::Command> MakeHideAdvertisedProducts();
std::unique_ptr<CustomActionFramework::Command> MakeDisableCancelCommand();

// Sets HYPERV_ROLE_ENABLED to "1" on a Hyper-V host and answers 0; 1603 elsewhere. What it cannot handle goes
// on to the export's guard, which logs it.
UINT MsiHyperVCheckOSBody(MSIHANDLE install);
