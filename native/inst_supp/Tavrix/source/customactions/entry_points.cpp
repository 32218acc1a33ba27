#include "inst_supp/Tavrix/source/customactions/entry_points.h"

#include "inst_supp/Tavrix/source/customactions/branches.h"
#include "inst_supp/Tavrix/source/customactions/cadata_supp.h"
#include "inst_supp/Tavrix/source/customactions/detect_required_products/detect_required_products.h"
#include "inst_supp/Tavrix/source/customactions/feature_restrictions.h"
#include "inst_supp/Tavrix/source/customactions/reboot/reboot.h"
#include "inst_supp/Tavrix/source/customactions/remove_folders.h"
#include "inst_supp/Tavrix/source/customactions/ui_properties.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/non_msi_upgradables.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/shortcuts.h"
#include "inst_supp/Tavrix/source/customactions/upgrade/upgrade_actions.h"
#include "inst_supp/msi_supp/custom_action/impl/registry_actions.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"

namespace Tavrix {
namespace {

UINT SaveRegistryValues(MSIHANDLE install) {
  return CustomAction::SaveRegistryValues(install, kRegistryValuesBranch);
}

UINT RestoreRegistryValues(MSIHANDLE install) {
  return CustomAction::RestoreRegistryValues(install, kRegistryValuesBranch);
}

}  // namespace
}  // namespace Tavrix

// The stubs, one per row of native/brovin/exports.table.
#include "brovin/exports.inc"
