// The custom-action data branches of brovin's action families: each family keeps its properties in the
// store under its own GUID.
#pragma once

#include <windows.h>

namespace Tavrix {

// CADataInit, CADataDone and the upgrade mode: the nil GUID.
inline constexpr GUID kCommonBranch = {};
// MsiRemoveFoldersPrepn, MsiRemoveFolders.
inline constexpr GUID kRemoveFoldersBranch = {0x3E02FFA7, 0x581A, 0x4B9C, {0xB1, 0xB3, 0x7A, 0x22, 0x77, 0x32, 0x0C, 0x4D}};
// MsiCollectShortcuts, MsiRemoveShortcuts.
inline constexpr GUID kShortcutsBranch = {0xC22DFBFE, 0x5FC5, 0x43E7, {0xA8, 0x5B, 0xAC, 0x62, 0x0E, 0xB2, 0x52, 0xEC}};
// SaveRegistryValues, RestoreRegistryValues.
inline constexpr GUID kRegistryValuesBranch = {0x84FBEB6D, 0x9802, 0x4C6E, {0x96, 0xD2, 0xB2, 0xFC, 0x14, 0x53, 0x22, 0xE5}};

}  // namespace Tavrix
