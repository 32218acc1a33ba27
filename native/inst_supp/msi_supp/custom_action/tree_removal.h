// Traced folder-tree removal for custom actions that run as the installer's service account: the tree relative
// to open handles (file/unfollowed_removal.h), going on past what cannot be removed and logging each such file
// or folder; a read-only file loses that bit and is deleted again; a link, there from the start or swapped in
// during the walk, is removed as the link and never entered.
//
//   CustomAction::TraceLine(tracer, ...);
//   RemoveTreeTraced(*folder, false, tracer);   // "Remove directory '<path>'", then one line per failure
#pragma once

#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

// Removes the tree at the directory's path (with keep_root, only what it holds). Throws 0x40031 "Invalid file
// object." (its cause the listing's error) when a listing broke off, once the rest of the tree has been removed.
void RemoveTreeTraced(rio_dir& dir, bool keep_root, CustomAction::Tracer& tracer);
// "Failed to remove '<path>' with error: <the error's chain text>".
void LogRemoveFailure(CustomAction::Tracer& tracer, const std::wstring& path, const Common::Error& error);
