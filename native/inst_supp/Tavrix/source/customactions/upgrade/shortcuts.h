// The shortcuts of the products a package upgrades.
// - MsiCollectShortcuts (immediate): for each installed product related through the Upgrade table, the
//   desktop and program-menu shortcuts of its cached package, less those the running package installs again,
//   into the shortcuts branch of the store as "Shortcuts" (paths, each followed by ";"), with
//   "ProgramMenuFolder" and "DesktopFolder". Run once (MSICOLLECTSHORTCUTSDONE); 0 or 1603.
// - MsiRemoveShortcuts (deferred): deletes the listed files, the folders they leave empty (never the desktop)
//   and the empty brand folder "Quenlor" of the program menu. Problems are logged; 0 (1603 without a tracer).
#pragma once

#include <windows.h>

#include <msi.h>

#include <set>
#include <string>

#include "inst_supp/Tavrix/source/customactions/upgrade/product_checks.h"

class msidb;

namespace Tavrix {

UINT MsiCollectShortcuts(MSIHANDLE install);
UINT MsiRemoveShortcuts(MSIHANDLE install);

namespace Upgrade {

using ShortcutSet = std::set<std::wstring>;

OperationPtr CreateCollectShortCutsOperation(MSIHANDLE install, const TracerPtr& tracer,
                                             const std::wstring& done_property);
// The directory's target path; empty when the installer cannot give it.
std::wstring GetPathById(MSIHANDLE install, CustomAction::Tracer& tracer, const std::wstring& directory);
// The running package's own shortcut paths, upper-cased.
ShortcutSet GatherSelfShortcuts(MSIHANDLE install, CustomAction::Tracer& tracer);
// The cached package's shortcut paths below the two folders, each followed by ";", less the own ones. A
// package that does not open as a database is the internal error with the installer's result.
std::wstring CollectShortcutsToRemove(MSIHANDLE install, const std::wstring& package, CustomAction::Tracer& tracer,
                                      const std::wstring& program_menu, const std::wstring& desktop,
                                      const ShortcutSet& own);
// "ProgramMenuFolder\..." or "DesktopFolder\..." for a directory below one of them; empty otherwise, and for
// a chain that loops or runs deeper than 64 levels.
std::wstring GetShortcutFolderPath(const std::wstring& directory, msidb& database);
void RemoveProgramMenuBrandFolder(CustomAction::Tracer& tracer, const std::wstring& program_menu);

}  // namespace Upgrade
}  // namespace Tavrix
