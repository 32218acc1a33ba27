// brovin's product checks: the actions over the product-checking framework.
// - DetectMsiMajorUpgradables: every installed related product's cached package must open
//   (FatalErrorDetails = PreviousVersionCorruptedMsg, 1603 otherwise).
// - DetectRestrictedProducts: no RestrictedProducts row may find an installed product in its range
//   (FatalErrorDetails = the report, 1603 otherwise).
// - DetectUpgradeMode: UPGRADE_MODE, UPGRADED_PRODUCT_VERSION and the nil branch's UPGRADE_MODE flag by the
//   Upgrade table.
// - DetectTargetDir: in upgrade mode, TARGETDIR from the first other related product's InstallLocation.
// Each writes "<name>: Started." ... "<name>: Done." through its tracer and answers 0 or 1603.
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

UINT DetectMsiMajorUpgradables(MSIHANDLE install);
UINT DetectRestrictedProducts(MSIHANDLE install);
UINT DetectUpgradeMode(MSIHANDLE install);
UINT DetectTargetDir(MSIHANDLE install);

}  // namespace Tavrix
