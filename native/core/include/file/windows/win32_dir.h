// The directory of Windows paths: opening files with the installer's share modes, unbuffered files, special
// folders, change notification through the process-wide registry and the control requests, over four
// primitives that the NT directory supplies (open a directory by name, open a handle for a path, open a
// change handle, compare paths). Beside it the drive-letter listing and the two factories of a program's
// first directory.
//
//   std::unique_ptr<win32_dir> root(CreateRootDir());          // the process's current folder
//   std::unique_ptr<rio_dir> dir(root->OpenDir(L"C:\\data"));
//   std::unique_ptr<si_file> file(dir ? dir->OpenI(L"a.txt", false) : nullptr);
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "common/text.h"
#include "file/subst_token.h"
#include "file/windows/win32_notify.h"
#include "file/windows_dir.h"

namespace Common {

// The control requests of a win32_dir: a record whose first field is the code (four characters in memory
// order).
inline constexpr std::uint32_t kSetPasswordRequest = 0x44575053;    // "SPWD"
inline constexpr std::uint32_t kReparsePointRequest = 0x50504552;   // "REPP"
inline constexpr std::uint32_t kGetSystemPathRequest = 0x50595347;  // "GSYP"
inline constexpr std::uint32_t kNoCacheDirRequest = 0x5244434E;     // "NCDR"
inline constexpr std::uint32_t kBackupOpenRequest = 0x5342464F;     // "OFBS"

// Later operations of the directory, and of the directories opened from it, run under a logon with these
// credentials. A shell folder without a file-system place checks them on a new empty root only when
// check_on_empty_root is not null.
struct SetPasswordRequest {
  std::uint32_t code = kSetPasswordRequest;
  const WideChar* user = nullptr;
  const WideChar* password = nullptr;
  const void* check_on_empty_root = nullptr;
};

// The reparse data of the entry at path.
struct ReparsePointRequest {
  std::uint32_t code = kReparsePointRequest;
  const WideChar* path = nullptr;
  void* buffer = nullptr;
  std::uint32_t buffer_size = 0;
  std::uint32_t returned = 0;
};

// The directory's path (owned by the directory).
struct GetSystemPathRequest {
  std::uint32_t code = kGetSystemPathRequest;
  const void* unused = nullptr;
  const WideChar* path = nullptr;
};

// The directory's unbuffered side (owned by the directory).
struct NoCacheDirRequest {
  std::uint32_t code = kNoCacheDirRequest;
  nocache_dir* dir = nullptr;
};

// The entry at path opened for backup reading; the file belongs to the caller.
struct BackupOpenRequest {
  std::uint32_t code = kBackupOpenRequest;
  const WideChar* path = nullptr;
  bool share = false;  // share with all; otherwise with readers only
  rio_file* file = nullptr;
};

}  // namespace Common

class win32_dir : public windows_dir, public nocache_dir, public Common::NotificationCookieHolder {
 public:
  class letter_iterator;
  using rio_dir::CreateO;
  using windows_dir::OpenDir;

  ~win32_dir() override;

  si_file* OpenI(const file_identifier* id, bool share) override;
  si_file* OpenI(iterator* iter, bool share) override;
  si_file* OpenI(const Common::WideChar* name, bool share) override;
  o_file* OpenO(const file_identifier* id, bool share) override;
  o_file* OpenO(iterator* iter, bool share) override;
  o_file* OpenO(const Common::WideChar* name, bool share) override;
  rio_file* OpenIO(const file_identifier* id, bool share) override;
  rio_file* OpenIO(iterator* iter, bool share) override;
  rio_file* OpenIO(const Common::WideChar* name, bool share) override;
  rio_file* CreateO(const Common::WideChar* name, bool share, security_provider* security) override;
  // A new file; an existing entry of that name (a file, a link) fails the creation and is left alone.
  rio_file* CreateNewO(const Common::WideChar* name, bool share, security_provider* security);
  rio_dir* OpenDir(iterator* iter) override;
  rio_dir* OpenDir(const Common::WideChar* name) override;
  // 138 the computer; 143, 144, 145 and 156 the application data folders the shell knows.
  i_dir* OpenSpecialDir(std::uint32_t number) override;
  // Ends with "\"; empty for the namespace root, whose entries are the drives.
  const Common::WideChar* GetPath() override { return path_.c_str(); }
  int GetRelation(i_dir* other) override;
  bool IsWindowsDir() override { return true; }
  void EnableNotification(change_notifier* notifier) override;
  void AcknowledgeNotification() override;
  // mode 0 creates or empties, 1 opens an existing file, 2 opens or creates. Refused until GetSectorSize has
  // been called; at the namespace root the name is a drive ("D:").
  rio_file* OpenNoCache(const Common::WideChar* name, std::uint32_t mode, bool share) override;
  // The requests of Common::kSetPasswordRequest and the codes beside it.
  void IOCTL(void* request) override;
  // Before the first drive; null without an error when memory runs out.
  virtual letter_iterator* GetLetterIterator();

  // The primitives of the NT directory. Each sets the error state on failure.
  virtual rio_dir* OpenWin32Dir(const Common::WideChar* name) = 0;
  // The handle, or null.
  virtual HANDLE OpenFile(const Common::WideChar* path, security_provider* security, DWORD access,
                          DWORD share, DWORD disposition, DWORD flags_and_attributes) = 0;
  // A change handle for this directory's own entries, or null.
  virtual HANDLE OpenNotification() = 0;
  // True when the first length characters are the same, letter case aside.
  virtual bool ComparePaths(const Common::WideChar* a, const Common::WideChar* b, std::size_t length) = 0;

 protected:
  win32_dir(const Common::WideChar* path, LogonToken token);

  Common::WideString path_;
  std::uint32_t sector_size_ = 0;
  LogonToken token_;

 private:
  // The one opening routine of every file: share mode from the flag and the access, a win32_file over the
  // handle.
  rio_file* OpenFile(const Common::WideChar* name, security_provider* security, DWORD access, bool share,
                     DWORD disposition);
  rio_file* OpenFile(const file_identifier* id, DWORD access, bool share);
  rio_file* OpenFile(iterator* iter, DWORD access, bool share);
  void GetReparsePointIoctl(Common::ReparsePointRequest& request);
  void OpenForBackup(Common::BackupOpenRequest& request);
};

// The drive letters of the machine, as GetLogicalDrives reported them when the iterator was made.
class win32_dir::letter_iterator final : public i_dir::iterator {
 public:
  explicit letter_iterator(std::uint32_t drive_mask) noexcept : drive_mask_(drive_mask) {}

  void Next() override;
  // Stands on that drive (either case); end of data when it does not exist.
  void Find(Common::WideChar letter);
  file_identifier* GetIdentifier() override;
  // "C:"
  const Common::WideChar* GetName() override;
  std::uint64_t GetSize() override { return 0; }
  std::uint32_t GetType() override;
  std::uint32_t GetChildrenHint() override { return children_present; }
  std::uint64_t InodeId() override;

 private:
  std::uint32_t drive_mask_;
  std::uint32_t type_ = 0;
  std::uint64_t file_index_ = 0;
  Common::WideChar name_[3] = {'A' - 1, ':', 0};
};

// A new NT directory over the process's current folder as it was at the first call; null when memory runs
// out.
win32_dir* CreateRootDir();
// A new NT directory on the namespace root (the drives); null when memory runs out.
win32_dir* CreateEmptyRootDir();
