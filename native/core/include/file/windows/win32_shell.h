// The directory over the Windows shell namespace: a folder is a shell folder object and its absolute item
// identifier list (kept as bytes, the 16-bit zero terminator included; the desktop's list is the terminator
// alone), so virtual places (the computer, the network, documents, folder shortcuts) are directories too.
// It lists and opens folders and resolves shortcuts; files are opened through OpenFileSystemDir, the NT
// directory of the same place. Every call into a shell folder is guarded (Common::GuardedShellCall).
//
//   std::unique_ptr<win32_shell_dir> desktop(CreateDesktopDir());
//   std::unique_ptr<i_dir> computer(desktop ? desktop->OpenSpecialDir(special_computer) : nullptr);
//   std::unique_ptr<i_dir::iterator> drives(computer ? computer->GetIterator() : nullptr);
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"
#include "file/dir.h"

namespace Common {

// The shell attributes the iterators read.
inline constexpr std::uint32_t kShellFileSystem = 0x40000000;
inline constexpr std::uint32_t kShellFolder = 0x20000000;
inline constexpr std::uint32_t kShellFileSystemAncestor = 0x10000000;
inline constexpr std::uint32_t kShellBrowsable = 0x08000000;
inline constexpr std::uint32_t kShellValidate = 0x01000000;
inline constexpr std::uint32_t kShellHidden = 0x00080000;
inline constexpr std::uint32_t kShellLink = 0x00010000;
inline constexpr std::uint32_t kShellHasSubfolder = 0x80000000;

// The byte length of an item identifier list, its terminator included; 0 for null.
std::size_t GetIDListSize(const ITEMIDLIST* list) noexcept;

// The entry kind of a folder item from its display name for parsing: drives by their type ("\Device\Floppy"
// removable drives 129), "\\server" 141, "\\server\share" 142, the computer, network and documents class
// names 138, 139 and 147, anything else 128.
std::uint32_t GetShellFolderKind(const WideChar* parsing_name);
// The kind of a drive of that type (GetDriveTypeW) whose DOS device (QueryDosDeviceA) is dos_device.
std::uint32_t GetShellDriveKind(std::uint32_t drive_type, const char* dos_device);

namespace detail {
struct ShellNotifyRegistration;
struct ShellNotifyAccess;
}  // namespace detail

}  // namespace Common

class win32_shell_dir : public i_dir {
 public:
  class iterator;
  class normal_iterator;

  // Takes over the caller's reference on folder; list is absolute, its terminator included.
  win32_shell_dir(IShellFolder* folder, std::string list) noexcept;
  ~win32_shell_dir() override;

  // Files are opened through OpenFileSystemDir: not supported.
  si_file* OpenI(const file_identifier* id, bool share) override;
  si_file* OpenI(i_dir::iterator* iter, bool share) override;
  si_file* OpenI(const Common::WideChar* name, bool share) override;
  i_dir* OpenDir(const file_identifier* id) override;
  i_dir* OpenDir(i_dir::iterator* iter) override;
  // ".", ".." (the desktop's parent is the desktop), a path or a shell parsing name.
  i_dir* OpenDir(const Common::WideChar* name) override;
  i_dir* OpenParentDir(const Common::WideChar*& path) override;
  i_dir* OpenFileSystemDir() override;
  // 138 the computer, 139 the network, 147 documents (class names); 143, 144, 145, 148 and 156 the folders
  // SHGetFolderPathW knows.
  i_dir* OpenSpecialDir(std::uint32_t number) override;
  i_dir::iterator* GetIterator(const file_identifier* id) override;
  i_dir::iterator* GetIterator(const Common::WideChar* name) override;
  i_dir::iterator* GetIterator() override;
  i_dir::iterator* GetSelfIterator() override;
  // "C:\" or "\\server\share\" with two terminating zeros; empty for a place outside the file system.
  const Common::WideChar* GetPath() override;
  int GetRelation(i_dir* other) override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  std::uint32_t GetVolumeType() override;
  void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) override;
  bool IsWindowsDir() override { return true; }
  // Changes of this folder go to the notifier on the shell notification thread, one report per changed folder
  // until a directory of it acknowledges; null stops them.
  void EnableNotification(change_notifier* notifier) override;
  void AcknowledgeNotification() override;
  resolved_entry ResolveSymLinks(const file_identifier* id, std::uint32_t flags) override;
  // Valid until the next call; relative: the identifier's own list.
  _ITEMIDLIST* GetIDList(const file_identifier* id, bool relative) override;
  resolved_entry SplitIDList(const _ITEMIDLIST* list) override;
  IShellFolder* GetShellFolder() override { return folder_; }
  // A nameless identifier over the list (relative to this folder) or over this folder's list and it.
  virtual file_identifier* MakeIdentifier(const _ITEMIDLIST* list, bool relative);
  // Common::kSetPasswordRequest (the credentials are checked on the file-system place, not kept) and
  // Common::kGetSystemPathRequest.
  void IOCTL(void* request) override;

  // The parent folder of an absolute list (a new reference); null with the error in this object's state.
  IShellFolder* BindToParent(const ITEMIDLIST* list);
  // A new directory on the parent folder of an absolute list; null with the error in this object's state.
  win32_shell_dir* GetParentDir(const ITEMIDLIST* list);

 private:
  const ITEMIDLIST* List() const noexcept { return reinterpret_cast<const ITEMIDLIST*>(list_.data()); }
  // This folder's list without its terminator, then the relative list.
  std::string Join(const ITEMIDLIST* relative) const;
  i_dir* OpenRelative(const ITEMIDLIST* relative);
  i_dir* ParseAndOpen(IShellFolder* parser, const Common::WideChar* text, bool relative);
  i_dir* OpenFolderPath(int folder_id);
  i_dir::iterator* CheckedIterator(i_dir::iterator* iter, bool end_is_success);

  IShellFolder* folder_;
  std::string list_;
  std::string scratch_;
  Common::WideString path_;
  bool path_known_ = false;
  std::uint32_t change_registration_ = 0;
  // The change registration this folder uses; set too in the directory a report is made with.
  Common::detail::ShellNotifyRegistration* notification_ = nullptr;

  friend struct Common::detail::ShellNotifyAccess;
};

// One shell item of one folder; holds its own reference on the folder, so it outlives the directory.
class win32_shell_dir::iterator : public i_dir::iterator {
 public:
  // Copies the item. check: the item's attributes must be readable, and verified with the shell unless it is
  // a removable, remote, CD-ROM or unknown drive; a refusal is this iterator's error.
  iterator(IShellFolder* parent, const ITEMIDLIST* item, bool check);
  ~iterator() override;

  // A single item cannot move: not supported.
  void Next() override;
  file_identifier* GetIdentifier() override;
  const Common::WideChar* GetName() override;
  const Common::WideChar* GetDisplayName() override;
  std::uint64_t GetSize() override;
  std::uint32_t GetType() override;
  std::int64_t GetModificationTime() override;
  std::int64_t GetCreationTime() override;
  std::int64_t GetAccessTime() override;
  std::uint32_t GetDOSAttributes() override;
  bool IsHidden() override;
  std::uint32_t GetChildrenHint() override;

  // The current item, relative to Parent(); null when none.
  const ITEMIDLIST* Item() const noexcept { return item_; }
  IShellFolder* Parent() const noexcept { return parent_; }
  std::uint32_t Attributes() const noexcept { return attributes_; }

 protected:
  // Takes a reference on parent; no item yet.
  explicit iterator(IShellFolder* parent);
  // Takes over the item (freed with the shell allocator) and reads its attributes; the shell's answer.
  HRESULT SetItem(ITEMIDLIST* item);
  bool Usable() const noexcept { return item_ != nullptr && !HasError(); }

 private:
  const Common::WideChar* CachedName(Common::WideString& cache, bool& known, SHGDNF flags);
  const WIN32_FIND_DATAW* FindData();

  IShellFolder* parent_;
  std::uint32_t type_ = 0;
  ITEMIDLIST* item_ = nullptr;
  Common::WideString name_;
  Common::WideString display_name_;
  bool name_known_ = false;
  bool display_name_known_ = false;
  std::uint32_t attributes_ = 0;
  std::uint32_t hint_ = 0;  // high bit: asked
  IShellFolder2* details_ = nullptr;
  bool details_asked_ = false;
  WIN32_FIND_DATAW* find_data_ = nullptr;
  bool find_data_asked_ = false;
};

// All file-system items of a folder (files, folders and hidden items; virtual items left out).
class win32_shell_dir::normal_iterator final : public win32_shell_dir::iterator {
 public:
  // Stands on the first item, or holds the error (end of data for an empty folder).
  explicit normal_iterator(IShellFolder* folder);
  ~normal_iterator() override;

  void Next() override;

 private:
  IEnumIDList* items_ = nullptr;
};

// A new directory on the desktop, the namespace's root; null when the shell is missing or memory runs out.
win32_shell_dir* CreateDesktopDir();
