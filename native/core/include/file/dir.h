// Directory objects of the native file library: the reading side `i_dir`, the writing side `o_dir`, their
// combinations, the entry iterator `i_dir::iterator` and entry identifiers, with the answer of every
// operation that a concrete directory does not override.
//
// Like every file object, a directory never throws: a failing operation stores its error in the object's
// state and returns null, 0 or false. An operation that can fail replaces the state with its own outcome (an
// earlier failure does not stop it); pure questions such as GetPath and GetRelation leave the state alone. An
// iterator whose state holds an error answers its failure values and does not move.
//
// Every object an operation returns is new, belongs to the caller and stays valid after the directory that
// made it is destroyed. They are plain owning pointers because the combined directories narrow the results of
// both sides (covariant returns); wrap them in std::unique_ptr at once.
//
//   std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
//   for (; entries && !entries->HasError(); entries->Next()) Use(entries->GetName());
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "common/error.h"
#include "common/text.h"
#include "file/file_object.h"

struct _SECURITY_ATTRIBUTES;
struct _ITEMIDLIST;
struct IShellFolder;

// Entry kinds: GetType of an iterator and GetVolumeType of a directory. Below 128 files, from 128 containers.
inline constexpr std::uint32_t kind_file = 0;
inline constexpr std::uint32_t kind_symlink_file = 5;
inline constexpr std::uint32_t kind_shortcut = 6;
inline constexpr std::uint32_t kind_directory = 128;
inline constexpr std::uint32_t kind_floppy = 129;
inline constexpr std::uint32_t kind_removable = 130;
inline constexpr std::uint32_t kind_fixed = 131;
inline constexpr std::uint32_t kind_remote = 132;
inline constexpr std::uint32_t kind_cdrom = 133;
inline constexpr std::uint32_t kind_ramdisk = 136;
inline constexpr std::uint32_t kind_unknown_drive = 137;
inline constexpr std::uint32_t kind_root = 138;  // the computer: the list of drives
inline constexpr std::uint32_t kind_network = 139;
inline constexpr std::uint32_t kind_computer = 141;  // \\server
inline constexpr std::uint32_t kind_share = 142;     // \\server\share
inline constexpr std::uint32_t kind_documents = 147;
inline constexpr std::uint32_t kind_mount_point = 150;  // a junction or mount point
inline constexpr std::uint32_t kind_symlink_dir = 151;
inline constexpr std::uint32_t kind_csv = 154;

// The numbers OpenSpecialDir takes.
inline constexpr std::uint32_t special_computer = 138;
inline constexpr std::uint32_t special_network = 139;
inline constexpr std::uint32_t special_common_appdata = 143;
inline constexpr std::uint32_t special_appdata = 144;
inline constexpr std::uint32_t special_local_appdata = 145;
inline constexpr std::uint32_t special_documents = 147;
inline constexpr std::uint32_t special_desktop = 148;
inline constexpr std::uint32_t special_temp = 149;
inline constexpr std::uint32_t special_common_appdata_alias = 156;

// GetRelation answers.
inline constexpr int relation_same = 0;
inline constexpr int relation_inside = 1;  // the other directory lies inside this one
inline constexpr int relation_unrelated = 2;

// GetChildrenHint answers.
inline constexpr std::uint32_t children_none = 0;
inline constexpr std::uint32_t children_maybe = 1;
inline constexpr std::uint32_t children_present = 2;

namespace Common {

// "." and "..": the directory itself and its parent, as the opening operations take them.
inline constexpr WideChar kCurrentDirName[] = {'.', 0};
inline constexpr WideChar kParentDirName[] = {'.', '.', 0};

inline constexpr std::uint32_t kFileReadErrorCode = 0x40001;
inline constexpr std::uint32_t kFileOpenErrorCode = 0x40007;
inline constexpr std::uint32_t kFileExistsErrorCode = 0x40013;
inline constexpr std::uint32_t kFileNotFoundErrorCode = 0x40011;
inline constexpr std::uint32_t kInvalidFileObjectErrorCode = 0x40031;

// "The operation is not supported." (0x4000E) made at the given site.
Error MakeNotSupportedError(const ErrorLocation& location) noexcept;

}  // namespace Common

// Names one entry of one directory independently of any iterator.
class file_identifier {
 public:
  virtual ~file_identifier();
  // A new copy on the heap; null when memory runs out.
  virtual file_identifier* Clone() const = 0;

 protected:
  file_identifier() = default;
  file_identifier(const file_identifier&) = default;
  file_identifier& operator=(const file_identifier&) = default;
};

// The identifier of the Windows and shell directories: a name and directory-specific extra bytes in one
// shared, immutable record. Copies share the record; an empty name without extra bytes shares one
// process-wide record.
class the_identifier final : public file_identifier {
 public:
  // Null when memory runs out. A null name counts as empty.
  static the_identifier* Create(const Common::WideChar* name, const void* extra = nullptr,
                                std::size_t extra_size = 0);
  the_identifier(const the_identifier& other) noexcept;
  the_identifier& operator=(const the_identifier& other) noexcept;
  ~the_identifier() override;
  the_identifier* Clone() const override;

  const Common::WideChar* GetName() const noexcept;
  // Null when there are none.
  const void* GetExtra() const noexcept;
  std::size_t GetExtraSize() const noexcept;
  // True when both share one record.
  bool SharesRecordWith(const the_identifier& other) const noexcept { return record_ == other.record_; }

  struct Record;

 private:
  explicit the_identifier(Record* record) noexcept : record_(record) {}
  Record* record_;
};

class i_dir;

// Told of changes in a directory it watches; shared by reference count, deleted at the last Release.
class change_notifier {
 public:
  change_notifier() = default;
  change_notifier(const change_notifier&) = delete;
  change_notifier& operator=(const change_notifier&) = delete;

  // A change happened in the place the directory names.
  virtual void OnChange(i_dir* directory) = 0;

  void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~change_notifier();

 private:
  std::atomic<std::int32_t> count_{1};
};

// The security of a new entry, supplied by the caller of a creating operation.
class security_provider {
 public:
  // The record, or null when it cannot be made.
  virtual _SECURITY_ATTRIBUTES* Get() = 0;
  // 0, or the Windows error that keeps the record from being used.
  virtual std::uint32_t Prepare() = 0;
  virtual void Release() = 0;

 protected:
  ~security_provider() = default;
};

class i_dir : public virtual file_object {
 public:
  class iterator;
  using resolved_entry = std::pair<i_dir*, file_identifier*>;

  virtual si_file* OpenI(const file_identifier* id, bool share) = 0;
  virtual si_file* OpenI(iterator* iter, bool share) = 0;
  virtual si_file* OpenI(const Common::WideChar* name, bool share) = 0;
  virtual i_dir* OpenDir(const file_identifier* id) = 0;
  virtual i_dir* OpenDir(iterator* iter) = 0;
  virtual i_dir* OpenDir(const Common::WideChar* name) = 0;
  // The directory holding the path's last component; path is moved to that component.
  virtual i_dir* OpenParentDir(const Common::WideChar*& path) = 0;
  // The same place as a file-system directory; null without an error when there is none.
  virtual i_dir* OpenFileSystemDir() { return nullptr; }
  virtual i_dir* OpenSpecialDir(std::uint32_t) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
  // Positioned on that entry.
  virtual iterator* GetIterator(const file_identifier* id) = 0;
  virtual iterator* GetIterator(const Common::WideChar* name) = 0;
  // Over all entries.
  virtual iterator* GetIterator() = 0;
  // Positioned on the directory itself as an entry of its parent.
  virtual iterator* GetSelfIterator() = 0;
  // Owned by the directory; null when it has none.
  virtual const Common::WideChar* GetPath() { return nullptr; }
  // relation_same, relation_inside or relation_unrelated.
  virtual int GetRelation(i_dir* other) = 0;
  // Negative, 0 or positive, as the directory orders its entries.
  virtual int CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  virtual std::uint32_t GetVolumeType() { return kind_unknown_drive; }
  virtual void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) {
    total = free = available = 0;
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  // size in characters, the terminating zero included.
  virtual void GetVolumeLabel(Common::WideChar* buffer, std::uint32_t size) {
    if (size != 0) buffer[0] = 0;
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual bool IsSeparator(Common::WideChar c) { return c == '/' || c == '\\'; }
  virtual Common::WideChar GetSeparator() { return '\\'; }
  virtual bool IsWindowsDir() { return false; }
  // Starts, changes or (null) stops change notification.
  virtual void EnableNotification(change_notifier*) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  // Re-arms notification after the notifier has handled a change.
  virtual void AcknowledgeNotification() {}
  // Where the entry (or, without one, the directory) really lies. The default follows no links.
  virtual resolved_entry ResolveSymLinks(const file_identifier* id, std::uint32_t flags);
  virtual _ITEMIDLIST* GetIDList(const file_identifier*, bool) { return nullptr; }
  virtual resolved_entry SplitIDList(const _ITEMIDLIST*) { return {nullptr, nullptr}; }
  virtual IShellFolder* GetShellFolder() { return nullptr; }

  void IOCTL(void*) override { AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE)); }
};

class o_dir : public virtual file_object {
 public:
  virtual o_file* OpenO(const Common::WideChar* name, bool share) = 0;
  virtual void Remove(const Common::WideChar* name) = 0;
  virtual void Rename(const Common::WideChar* old_name, const Common::WideChar* new_name) = 0;
  virtual void CreateHardLink(const Common::WideChar*, const Common::WideChar*) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual void CreateSymLink(const Common::WideChar*, const Common::WideChar*) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  // "." creates the directory this object names.
  virtual void CreateDir(const Common::WideChar* name, security_provider* security) = 0;
  // "." removes this directory.
  virtual void RemoveDir(const Common::WideChar* name) = 0;
  virtual void SetAccessRights(const Common::WideChar*, security_provider*) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual void SetDOSAttributes(const Common::WideChar*, std::uint32_t) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual void SetUnixPermissions(const Common::WideChar*, std::uint32_t) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual void SetUnixOwner(const Common::WideChar*, std::uint32_t, std::uint32_t) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  virtual void CreateDeviceNode(const Common::WideChar*, std::uint32_t, std::uint64_t) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
  // A new, empty file; an existing one is replaced.
  virtual o_file* CreateO(const Common::WideChar* name, bool share, security_provider* security) = 0;
  virtual o_dir* OpenDir(const Common::WideChar* name) = 0;
  virtual o_dir* OpenParentDir(const Common::WideChar*& path) = 0;

  void IOCTL(void*) override { AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE)); }
};

class si_dir : public i_dir {
 public:
  i_dir* OpenSpecialDir(std::uint32_t) override {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
};

class ri_dir : public si_dir {
 public:
  i_dir* OpenSpecialDir(std::uint32_t) override {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
};

class ro_dir : public o_dir {};

// Both sides. The operations both sides have (OpenDir by name, OpenParentDir, CreateO) are one operation
// here, whose result each side sees as its own kind of object; null stays null.
class rio_dir : public ri_dir, public ro_dir {
 public:
  using ro_dir::OpenO;

  rio_dir* OpenDir(const file_identifier* id) override = 0;
  rio_dir* OpenDir(iterator* iter) override = 0;
  rio_dir* OpenDir(const Common::WideChar* name) override = 0;
  rio_dir* OpenParentDir(const Common::WideChar*& path) override = 0;
  // This directory already lies in the file system: its own view of it.
  i_dir* OpenFileSystemDir() override { return OpenDir(Common::kCurrentDirName); }
  i_dir* OpenSpecialDir(std::uint32_t) override {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }

  virtual o_file* OpenO(const file_identifier* id, bool share) = 0;
  virtual o_file* OpenO(iterator* iter, bool share) = 0;
  virtual rio_file* OpenIO(const file_identifier* id, bool share) = 0;
  virtual rio_file* OpenIO(iterator* iter, bool share) = 0;
  virtual rio_file* OpenIO(const Common::WideChar* name, bool share) = 0;
  rio_file* CreateO(const Common::WideChar* name, bool share, security_provider* security) override = 0;

  void IOCTL(void*) override { AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE)); }
};

// Unbuffered file access.
class nocache_dir : public virtual file_object {
 public:
  virtual rio_file* OpenNoCache(const Common::WideChar* name, std::uint32_t mode, bool share) = 0;
  // The volume's bytes per sector.
  virtual std::uint32_t GetSectorSize() = 0;
};

// One position in a listing of entries. Moving past the last entry puts 0x40002 (end of data) in the state.
class i_dir::iterator : public virtual file_object {
 public:
  virtual void Next() = 0;
  // A new identifier of the current entry, or null.
  virtual file_identifier* GetIdentifier() = 0;
  // Owned by the iterator.
  virtual const Common::WideChar* GetName() = 0;
  virtual const Common::WideChar* GetShortName() { return nullptr; }
  virtual const Common::WideChar* GetDisplayName() { return GetName(); }
  virtual const void* Reserved5() { return nullptr; }
  virtual std::uint64_t GetSize() = 0;
  virtual std::uint64_t GetAllocatedSize() { return GetSize(); }
  virtual std::uint32_t GetType() = 0;
  // Milliseconds since 1970-01-01 00:00 UTC; 0 when the source has none.
  virtual std::int64_t GetModificationTime() { return 0; }
  virtual std::int64_t GetChangeTime() { return 0; }
  virtual std::int64_t GetCreationTime() { return 0; }
  virtual std::int64_t GetAccessTime() { return 0; }
  // All ones: unknown.
  virtual std::uint32_t GetDOSAttributes() { return 0xFFFFFFFF; }
  virtual std::uint32_t GetUnixPermissions() { return 0xFFFFFFFF; }
  virtual bool IsHidden() { return false; }
  virtual std::uint32_t GetUnixOwner() { return 0xFFFFFFFF; }
  virtual std::uint32_t GetUnixGroup() { return 0xFFFFFFFF; }
  // The owner's SID as text, or null.
  virtual const Common::WideChar* GetOwnerSid() { return nullptr; }
  virtual std::uint32_t GetHardlinkCount() { return 1; }
  virtual std::uint64_t Reserved20() { return 0; }
  virtual std::uint64_t Reserved21() { return 0; }
  // children_none, children_maybe or children_present.
  virtual std::uint32_t GetChildrenHint() { return children_maybe; }
  // The 64-bit file index; 0 when unknown.
  virtual std::uint64_t InodeId() { return 0; }
  // The target of a symbolic link or mount point, or null.
  virtual const Common::WideChar* GetLinkTarget() { return nullptr; }
};
