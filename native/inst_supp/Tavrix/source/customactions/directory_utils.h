// Folder trees removed on behalf of the removal actions, and the guard that keeps the system's own folders
// out of them.
//
//   const Tavrix::SystemFolderSet system = Tavrix::SystemFolders();
//   if (Tavrix::RefusalReason(entry, system).empty()) Tavrix::RemoveFolderTree(entry, tracer);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "file/dir.h"
#include "inst_supp/msi_supp/custom_action/custom_action_layer.h"

namespace Tavrix {

// The pieces of a list at every ";" (the piece after the last one too, normally empty).
std::vector<std::wstring> SplitList(const std::wstring& list);

// The comparison form of an absolute drive ("C:\...") or UNC ("\\server\share\...") path: upper case,
// backslashes, no trailing dots or blanks on a component, no trailing backslash. Empty for any other path,
// for device paths ("\\?\", "\\.\") and for a path with a "." or ".." component.
std::wstring ComparablePath(const std::wstring& path);

// What names one file or folder however a path spells it (short names, links, another drive letter).
struct FileIdentity {
  std::uint32_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at path, opened through the Windows layer; none when it cannot be opened.
std::optional<FileIdentity> IdentityOf(const std::wstring& path);

// The system's own folders: in comparable form, and by identity together with every folder above them
// (each mark names the system folder that it is or holds).
struct SystemFolderSet {
  struct Mark {
    FileIdentity identity;
    std::wstring folder;
  };
  std::vector<std::wstring> folders;
  std::vector<Mark> marks;
};

// Windows, System32, SysWOW64, both Program Files and Common Files, ProgramData, Users, Public and every
// profile root, the temporary folder, and the shell's desktop, start-menu and program-menu roots.
SystemFolderSet SystemFolders();

// True when the UNC path's server is this machine (its name, "localhost" or a loopback address).
bool NamesThisMachine(const std::wstring& path);

// Why the entry must not be removed as a tree (not absolute, a "." or ".." component, a drive or share root,
// a share of this machine, or a system folder or one that holds one, by text or by identity); empty when it
// may.
std::wstring RefusalReason(const std::wstring& entry, const SystemFolderSet& system_folders);

// Opens the folder through the root directory object and removes it with its tree relative to open handles
// (RemoveTreeTraced: a link in it, or one swapped in during the walk, is never entered); a folder that does not
// open is skipped without a line. Lets the tree removal's 0x40031 pass.
void RemoveFolderTree(const std::wstring& path, CustomAction::Tracer& tracer);
// The same on an opened folder: a folder that is itself a junction or a symbolic link loses only the link.
void RemoveFolderTree(rio_dir& folder, CustomAction::Tracer& tracer);

}  // namespace Tavrix
