// Earlier products installed outside the Windows Installer, listed in the package's `UpgradeNonMsi` table
// (`Product`: the name of the product's key under the machine's Uninstall key; `Action`: the package's action
// that removes it).
// - DetectNonMsiUpgradables: the present ones into the temporary table `NonMsiUpgradables` and the property
//   NonMsiUpgradables = "1".
// - UninstallNonMsiUpgradables: runs their actions with every feature absent, then gives the features their
//   requested states back (parents first) and removes the property. A cancelled removal (1602) ends the others
//   and is the result; another failure lets the others run and the first failure is the result.
// Both answer the installer error of a failing database step.
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

UINT DetectNonMsiUpgradables(MSIHANDLE install);
UINT UninstallNonMsiUpgradables(MSIHANDLE install);

}  // namespace Tavrix
