#include "inst_supp/Tavrix/source/customactions/directory_utils.h"

#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <memory>

#include "common/unique_handle.h"
#include "file/detail/winnt_dir_api.h"
#include "file/unfollowed_removal.h"
#include "file/utils.h"
#include "file/windows/win32_dir.h"
#include "inst_supp/msi_supp/custom_action/tree_removal.h"
#include "winex/layer_nt.h"
#include "winex/registry.h"

namespace Tavrix {
namespace {

constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr DWORD kPathCapacity = MAX_PATH + 1;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The components after position start, trimmed as the file system trims them; false for "." and "..".
bool AppendComponents(const std::wstring& path, std::size_t start, std::wstring& out) {
  std::size_t position = start;
  while (position < path.size()) {
    std::size_t end = position;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::wstring part = path.substr(position, end - position);
    position = end + 1;
    if (part.empty()) continue;
    if (part == L"." || part == L"..") return false;
    while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
    if (part.empty()) return false;
    for (wchar_t& c : part) c = static_cast<wchar_t>(std::towupper(c));
    out += L'\\' + part;
  }
  return true;
}

std::wstring Expanded(const wchar_t* text) {
  wchar_t buffer[kPathCapacity] = {};
  const DWORD size = Windows::LayerNT::Instance->ExpandEnvironmentStringsW(text, buffer, kPathCapacity);
  return size == 0 || size > kPathCapacity ? std::wstring() : std::wstring(buffer);
}

std::wstring ShellFolder(int csidl) {
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &list)) || list == nullptr) return {};
  wchar_t buffer[kPathCapacity] = {};
  const bool found = Windows::LayerNT::Instance->SHGetPathFromIDListW(list, buffer) != FALSE;
  ILFree(list);
  return found ? std::wstring(buffer) : std::wstring();
}

std::wstring Parent(const std::wstring& comparable) {
  const std::size_t cut = comparable.rfind(L'\\');
  return cut == std::wstring::npos ? std::wstring() : comparable.substr(0, cut);
}

// The length of the root ("C:" or "\\server\share"); 0 when the path is not absolute.
std::size_t RootLength(const std::wstring& path) {
  if (path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2])) return 2;
  if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  const std::size_t server_end = path.find_first_of(L"\\/", 2);
  if (server_end == std::wstring::npos || server_end == 2) return 0;
  const std::wstring server = path.substr(2, server_end - 2);
  if (server == L"?" || server == L".") return 0;
  std::size_t share_end = path.find_first_of(L"\\/", server_end + 1);
  if (share_end == std::wstring::npos) share_end = path.size();
  return share_end == server_end + 1 ? 0 : share_end;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

Common::KernelHandle OpenEntry(const std::wstring& path, DWORD flags) {
  return Common::KernelHandle(Windows::LayerNT::Instance->CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr));
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The comparable form of the path the system gives an opened entry (long names, links followed); empty
// when it gives none.
std::wstring FinalPath(HANDLE handle) {
  wchar_t buffer[kPathCapacity * 2] = {};
  const DWORD size = Common::detail::g_nt_dir_calls.get_final_path_name_by_handle(handle, buffer,
                                                                                  kPathCapacity * 2, 0);
  if (size == 0 || size >= kPathCapacity * 2) return {};
  std::wstring path(buffer, size);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  return ComparablePath(path);
}

// Marks the folder and each folder above it up to its root (by its final path, and by the path as given)
// as holding it.
void MarkFolderAndParents(const std::wstring& folder, std::vector<SystemFolderSet::Mark>& marks) {
  const Common::KernelHandle handle = OpenEntry(folder, 0);
  if (!handle) return;
  const std::wstring final_path = FinalPath(handle.get());
  for (const std::wstring& spelling : {folder, final_path}) {
    const std::size_t root = RootLength(spelling + L"\\");
    if (root == 0) continue;
    for (std::wstring path = spelling;; path = Parent(path)) {
      const bool at_root = path.size() <= root;
      const std::optional<FileIdentity> identity = IdentityOf(at_root ? path.substr(0, root) + L"\\" : path);
      const bool known = identity && std::any_of(marks.begin(), marks.end(), [&](const SystemFolderSet::Mark& mark) {
        return mark.identity == *identity;
      });
      if (identity && !known) marks.push_back({*identity, folder});
      if (at_root) break;
    }
  }
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
  const Common::KernelHandle handle = OpenEntry(path, 0);
  return handle ? IdentityOfHandle(handle.get()) : std::nullopt;
}

bool NamesThisMachine(const std::wstring& path) {
  if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  const std::size_t end = path.find_first_of(L"\\/", 2);
  const std::wstring server = Upper(path.substr(2, end == std::wstring::npos ? std::wstring::npos : end - 2));
  if (server == L"LOCALHOST" || server == L"[::1]" || server == L"0--1.IPV6-LITERAL.NET") return true;
  if (server.rfind(L"127.", 0) == 0 && server.find_first_not_of(L"0123456789.") == std::wstring::npos) return true;
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 2] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 2;
  if (!Windows::LayerNT::Instance->GetComputerNameW(name, &size) || size == 0) return false;
  // The machine's name, alone or as the first label of a DNS name.
  const std::wstring own = Upper(name);
  return server == own || server.rfind(own + L".", 0) == 0;
}

std::vector<std::wstring> SplitList(const std::wstring& list) {
  std::vector<std::wstring> items;
  std::size_t start = 0;
  for (std::size_t end = list.find(L';'); end != std::wstring::npos; end = list.find(L';', start)) {
    items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  items.push_back(list.substr(start));
  return items;
}

std::wstring ComparablePath(const std::wstring& path) {
  const std::size_t root = RootLength(path);
  if (root == 0) return {};
  std::wstring out = path.substr(0, root);
  for (wchar_t& c : out) c = IsSeparator(c) ? L'\\' : static_cast<wchar_t>(std::towupper(c));
  return AppendComponents(path, root, out) ? out : std::wstring();
}

SystemFolderSet SystemFolders() {
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  std::vector<std::wstring> paths;
  wchar_t buffer[kPathCapacity] = {};
  if (layer.GetWindowsDirectoryW(buffer, kPathCapacity) != 0) paths.emplace_back(buffer);
  if (layer.GetSystemDirectoryW(buffer, kPathCapacity) != 0) paths.emplace_back(buffer);
  const DWORD temp = layer.GetTempPathW(kPathCapacity, buffer);
  if (temp != 0 && temp < kPathCapacity) paths.emplace_back(buffer);
  for (const wchar_t* variable :
       {L"%SystemRoot%", L"%SystemRoot%\\System32", L"%SystemRoot%\\SysWOW64", L"%ProgramFiles%",
        L"%ProgramFiles(x86)%", L"%ProgramW6432%", L"%CommonProgramFiles%", L"%CommonProgramFiles(x86)%",
        L"%CommonProgramW6432%", L"%ProgramData%", L"%ALLUSERSPROFILE%", L"%PUBLIC%", L"%USERPROFILE%",
        L"%TEMP%", L"%TMP%"}) {
    paths.push_back(Expanded(variable));
  }
  for (int csidl : {CSIDL_WINDOWS, CSIDL_SYSTEM, CSIDL_SYSTEMX86, CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86,
                    CSIDL_PROGRAM_FILES_COMMON, CSIDL_PROGRAM_FILES_COMMONX86, CSIDL_COMMON_APPDATA, CSIDL_PROFILE,
                    CSIDL_DESKTOPDIRECTORY, CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU,
                    CSIDL_PROGRAMS, CSIDL_COMMON_PROGRAMS, CSIDL_COMMON_DOCUMENTS}) {
    paths.push_back(ShellFolder(csidl));
  }
  Windows::Registry registry(HKEY_LOCAL_MACHINE, 1);
  registry.base_path = kProfileList;
  for (const wchar_t* value : {L"ProfilesDirectory", L"Public", L"Default", L"ProgramData"}) {
    paths.push_back(registry.GetExpandedString(L"", value, L""));
  }
  std::wstring profile;
  for (DWORD index = 0; registry.EnumKey(L"", index, profile); ++index) {
    paths.push_back(registry.GetExpandedString(profile, L"ProfileImagePath", L""));
  }
  SystemFolderSet set;
  for (const std::wstring& path : paths) {
    const std::wstring comparable = ComparablePath(path);
    if (comparable.empty()) continue;
    set.folders.push_back(comparable);
  }
  // The folder that holds the profile roots (Users), also where the registry does not name it.
  const std::wstring profile_root = ComparablePath(Expanded(L"%USERPROFILE%"));
  if (!Parent(profile_root).empty()) set.folders.push_back(Parent(profile_root));
  for (const std::wstring& folder : set.folders) MarkFolderAndParents(folder, set.marks);
  return set;
}

std::wstring RefusalReason(const std::wstring& entry, const SystemFolderSet& system_folders) {
  if (RootLength(entry) == 0) return L"not an absolute drive or UNC path";
  const std::wstring comparable = ComparablePath(entry);
  if (comparable.empty()) return L"the path holds a '.' or '..' component";
  if (comparable.size() == RootLength(entry)) return L"the path is a drive or share root";
  if (NamesThisMachine(entry)) return L"the path is a share of this machine";
  for (const std::wstring& folder : system_folders.folders) {
    if (folder == comparable || folder.rfind(comparable + L"\\", 0) == 0) {
      return L"the path is or holds the system folder '" + folder + L"'";
    }
  }
  // An entry that is itself a link loses only the link: it is judged as itself, its parents as they resolve.
  const Common::KernelHandle handle = OpenEntry(entry, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    return L"the folder cannot be opened to compare it with the system folders (error " + std::to_wstring(error) +
           L")";
  }
  const std::optional<FileIdentity> identity = IdentityOfHandle(handle.get());
  if (!identity) return L"the folder's identity cannot be read (error " + std::to_wstring(GetLastError()) + L")";
  for (const SystemFolderSet::Mark& mark : system_folders.marks) {
    if (mark.identity == *identity) return L"the folder is or holds the system folder '" + mark.folder + L"'";
  }
  return {};
}

void RemoveFolderTree(const std::wstring& path, CustomAction::Tracer& tracer) {
  std::unique_ptr<win32_dir> root(CreateRootDir());
  if (root == nullptr) return;
  std::unique_ptr<rio_dir> folder(root->OpenWin32Dir(path.c_str()));
  if (folder == nullptr || folder->HasError()) return;
  RemoveFolderTree(*folder, tracer);
}

void RemoveFolderTree(rio_dir& folder, CustomAction::Tracer& tracer) {
  std::unique_ptr<i_dir::iterator> self(folder.GetSelfIterator());
  if (self == nullptr || self->HasError()) {
    folder.TakeError();
    return;
  }
  const std::uint32_t kind = self->GetType();
  const bool link = kind == kind_mount_point || kind == kind_symlink_dir || IsReparsePointEntry(*self);
  self.reset();
  if (!link) {
    if (kind == kind_directory) RemoveTreeTraced(folder, false, tracer);
    return;
  }
  const std::wstring path = folder.GetPath() != nullptr ? folder.GetPath() : L"";
  CustomAction::TraceLine(tracer, L"Remove directory link '" + path + L"'");
  // As the link, through a handle that does not follow it.
  if (Common::Error error = Common::RemoveTreeUnfollowed(path.c_str(), false)) LogRemoveFailure(tracer, path, error);
}

}  // namespace Tavrix
