// The run-time folder trees of a product removed at its uninstallation.
// - MsiRemoveFoldersPrepn (immediate): the folders named by the directory properties of the RemoveFile rows
//   that apply on removal, each followed by ";", into the folder-removal branch of the store as
//   "REMOVE_FOLDERS"; 0, or 1603 when the table cannot be read.
// - MsiRemoveFolders (deferred): removes each listed folder with everything in it, links removed but never
//   followed; refuses an entry that is not absolute, is a root or is (or holds) a system folder. What cannot
//   be removed is logged; 0 (1603 without a tracer).
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

inline constexpr wchar_t kRemoveFoldersProperty[] = L"REMOVE_FOLDERS";

UINT MsiRemoveFoldersPrepn(MSIHANDLE install);
UINT MsiRemoveFolders(MSIHANDLE install);

}  // namespace Tavrix
