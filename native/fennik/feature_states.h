// Whether the running installation leaves every feature of the package absent (a full removal, or nothing
// installed and nothing to install).
#pragma once

#include <windows.h>

#include <msi.h>

// Walks the Feature table: a feature passes when it is absent and stays absent (action absent or none), or
// is being removed. Features whose state the installer refuses are skipped; query failures are the reader's
// msier::query exceptions.
bool AreAllFeaturesAbsent(MSIHANDLE install);
