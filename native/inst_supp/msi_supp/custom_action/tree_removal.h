// Traced folder-tree removal for custom actions: a tree through the file library's directory objects, going on
// past what cannot be removed and logging each such file or folder; a read-only file loses that bit and is
// deleted again; links inside the tree are removed without being entered.
//
//   CustomAction::TraceLine(tracer, ...);
//   RemoveDirRecursive(*folder, false, tracer);   // "Remove directory '<path>'", then one line per failure
#pragma once

#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

// Removes the directory's tree (with keep_root, only what it holds). Throws 0x40031 "Invalid file object."
// (its cause the listing's error) when a listing broke off, once the rest of the tree has been removed.
void RemoveDirRecursive(rio_dir& dir, bool keep_root, CustomAction::Tracer& tracer);
// "Failed to remove '<path>' with error: <the error's chain text>".
void LogRemoveFailure(CustomAction::Tracer& tracer, const std::wstring& path, const Common::Error& error);
