// fennik's exports: every custom action of the product's package, called by name with the installer handle.
// Framework exports hand their own name and factory to the runner; forwarding exports pass the handle (and
// false for an install variant, true for an update variant) to an action body through the export guard. The
// stubs are written from native/fennik/exports.table; this file gives them their factories' and bodies' headers.
#include <windows.h>

#include <msi.h>

#include "dezudororo/applications/ad/agent/install/component/custom_dll/main.h"
#include "dezudororo/applications/msexchange/agent_dll/install/component/custom_dll/main.h"
#include "dezudororo/brimwald/install/component/custom_dll/credentials_storage_upgrade/operations.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/component.h"
#include "dezudororo/brimwald/install/component/custom_dll/main/dml_config_preserve.h"
#include "dezudororo/brimwald/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/brimwald/install/tray_monitor/custom_dll/tray_monitor.h"
#include "dezudororo/managers/security/install/custom_dll/security_management.h"
#include "dezudororo/migration/vm_backup/install/agent_environment_setup/agent_environment.h"
#include "dezudororo/migration/vm_backup/install/esx_agent_win/custom_dll/main.h"
#include "dezudororo/migration/vm_backup/install/msi/component/custom_dll/main.h"
#include "dezudororo/storage_server/install/component/custom_dll/main/component.h"
#include "dezudororo/storage_server/install/component/custom_dll/permissions_dll/main.h"
#include "dezudororo/tools/golvane/install/custom_action/registration_actions.h"
#include "dezudororo/zentrova/raw/common/config/uuid_custom/custom_action.h"
#include "dezudororo/zentrova/raw/common/install_steps/install_steps.h"
#include "fennik/factories.h"
#include "fennik/locked_files_factories.h"
#include "fennik/protection_factories.h"
#include "fennik/service_factories.h"
#include "fennik/upgrade_factories.h"
#include "inst_supp/msi_supp/custom_action/security_descriptor.h"
#include "inst_supp/msi_supp/custom_action_framework/custom_action.h"
#include "inst_supp/msi_supp/custom_action_framework/export_guard.h"
#include "install/schedule/ver2/msi/custom_dll/telbrik2.h"
#include "products/imager/disk_zone_extension.h"
#include "products/imager/irp_stack_size.h"
#include "products/imager/nubrett_extension.h"
#include "products/imager/tesslorn_upgrade.h"

// The stubs, one per row of native/fennik/exports.table.
#include "fennik/exports.inc"
