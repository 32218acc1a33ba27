// Folder-tree removal for the component install actions, which run as the installer's service account: a tree
// relative to open handles, going on past what cannot be removed and logging each such file or folder; a
// read-only file loses that bit and is deleted again; links inside the tree are removed without being entered.
//
//   std::unique_ptr<rio_dir> data(OpenCommonAppDataFolder(L"Quenlor\\Tollvanis\\Prell"));
//   RemoveDirTree(data.get(), tracer);
#pragma once

#include <memory>
#include <string>

#include "common/error.h"
#include "file/dir.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"
#include "inst_supp/msi_supp/custom_action/tree_removal.h"

// RemoveTreeTraced of the whole tree; nothing for null.
void RemoveDirTree(rio_dir* dir, CustomAction::Tracer& tracer);
// Removes the directory itself when it is empty; a failure stays in its error state. Nothing for null.
void RemoveEmptyDir(rio_dir* dir);
// first\second\third of the common application-data folder with its tree, then second and first when they
// have become empty.
void RemoveCommonAppDataFolder(const std::wstring& first, const std::wstring& second, const std::wstring& third,
                               CustomAction::Tracer& tracer);
// The folder at the path relative to the common application-data folder; null when it cannot be opened.
std::unique_ptr<rio_dir> OpenCommonAppDataFolder(const std::wstring& path);
