// brovin's facts for the installer's dialogs, as installer properties:
// - GetFeaturesCount: FeaturesCount, the features with a non-zero level (1603 without one);
// - GetCurrentSettings: CURRENT_SETTINGS, the summary of product, maker, version, the target folders of the
//   top-level features installed locally, and for whom;
// - SetComponentCurrentState: "<Component>_State" = "local" or "absent" by the machine's component states;
// - IsAllUsersPageEnabled: AllUsersPageDisabled (and ALLUSERS) when nothing goes to a folder of one user;
// - IsTargetDirChangable: TargetDirChangable when a file goes under ProgramFilesFolder.
#pragma once

#include <windows.h>

#include <msi.h>

namespace Tavrix {

UINT GetFeaturesCount(MSIHANDLE install);
UINT GetCurrentSettings(MSIHANDLE install);
UINT SetComponentCurrentState(MSIHANDLE install);
UINT IsAllUsersPageEnabled(MSIHANDLE install);
UINT IsTargetDirChangable(MSIHANDLE install);

}  // namespace Tavrix
