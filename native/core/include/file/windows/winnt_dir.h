// The NT directory: the Win32 directory over long paths ("\\?\C:\dir\name", "\\?\UNC\server\share\name"),
// every Windows call under the directory's logon token, which the directories it opens share.
//
//   std::unique_ptr<win32_dir> root(CreateRootDir());
//   std::unique_ptr<rio_dir> dir(root->OpenDir(L"C:\\data"));  // a winnt_dir sharing root's token
#pragma once

#include <memory>

#include "file/windows/win32_dir.h"

namespace Common {
struct SetTimesRequest;
struct SetShortNameRequest;
struct PendingRenameRequest;
struct SetSecurityRequest;
struct EncryptRequest;
}  // namespace Common

class winnt_dir : public win32_dir {
 public:
  // path: empty (the namespace root) or a path as Common::ResolvePath makes it.
  winnt_dir(const Common::WideChar* path, LogonToken token) : win32_dir(path, std::move(token)) {}

  rio_dir* OpenWin32Dir(const Common::WideChar* name) override;
  HANDLE OpenFile(const Common::WideChar* path, security_provider* security, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags_and_attributes) override;
  HANDLE OpenNotification() override;
  bool ComparePaths(const Common::WideChar* a, const Common::WideChar* b, std::size_t length) override;
  // 512 unless the volume tells its own; kept for the unbuffered opens.
  std::uint32_t GetSectorSize() override;

  // 149 the user's temporary folder; the others as the Win32 directory opens them.
  i_dir* OpenSpecialDir(std::uint32_t number) override;
  // Over all entries (the drives at the namespace root).
  iterator* GetIterator() override;
  // One entry: a plain name (a drive "C:" at the namespace root); 0x40011 when it does not exist.
  iterator* GetIterator(const Common::WideChar* name) override;
  iterator* GetIterator(const file_identifier* id) override;
  // The namespace root (138), a drive root, a volume root (\\?\C:\), a share, or the folder as its parent
  // lists it.
  iterator* GetSelfIterator() override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  // The drive kind of the directory's volume: 137 when the path cannot be formed, 132 when the token fails.
  std::uint32_t GetVolumeType() override;
  void GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) override;
  void GetVolumeLabel(Common::WideChar* buffer, std::uint32_t size) override;
  // The final place of the entry, else of the directory, through GetFinalPathNameByHandleW.
  resolved_entry ResolveSymLinks(const file_identifier* id, std::uint32_t flags) override;

  // Removing an entry that another process is deleting answers 0x40011 over the access denial.
  void Remove(const Common::WideChar* name) override;
  // Replaces an existing new_name; returns once the move has reached the disk.
  void Rename(const Common::WideChar* old_name, const Common::WideChar* new_name) override;
  void CreateHardLink(const Common::WideChar* new_name, const Common::WideChar* existing_name) override;
  // A directory junction link to target (a folder, a drive root, a volume); nothing is left behind on
  // failure.
  void CreateSymLink(const Common::WideChar* link, const Common::WideChar* target) override;
  void CreateDir(const Common::WideChar* name, security_provider* security) override;
  void RemoveDir(const Common::WideChar* name) override;
  // The DACL of the provider's descriptor; without a provider nothing is called and 0x40003 recorded.
  void SetAccessRights(const Common::WideChar* name, security_provider* security) override;
  void SetDOSAttributes(const Common::WideChar* name, std::uint32_t attributes) override;

  // An iterator over the long path of name (wildcards allowed when asked): one share entry for
  // \\?\UNC\server\share, else the NT iterator; without a name over all entries. Null with the error.
  iterator* CreateEntryIterator(const Common::WideChar* name, bool wildcards);
  // The iterator when it stands on an entry or at the end of an empty listing; otherwise its error moves to
  // the directory, the iterator is destroyed and null returned (0x40006 for a null iterator unless an error
  // is held already).
  iterator* CheckIterator(iterator* iter);

  // The requests of file/windows/winnt_dir_requests.h; other codes go to the Win32 directory.
  void IOCTL(void* request) override;

 protected:
  // The long form of name resolved against this directory (streams: one ":" stream part allowed); without a
  // name, the directory's own long path with its final "\". False when the name cannot be resolved.
  bool GetFullPath(const Common::WideChar* name, Common::WideString& result, bool streams,
                   bool wildcards) const;
  // The mount point of the directory's volume, in its long form.
  bool FindVolumePath(Common::WideString& result);
  // The long path of an entry's name; false with the error code and message for a bad name.
  bool FormEntryPath(const Common::WideChar* name, Common::WideString& path, std::uint32_t code,
                     std::uint32_t message);
  // Runs call under the token; false with the token's error, or with the call's (the function's name, the
  // path, the last Windows error over code and message) when it answers false.
  template <typename Call>
  bool CallUnderToken(const Common::WideString& path, const char* function, std::uint32_t code,
                      std::uint32_t message, Call call);
  // Where the entry at the long path really lies (GetFinalPathNameByHandleW); false when it cannot be told.
  bool GetFinalPath(const Common::WideString& path, Common::WideString& result);

 private:
  // The requests' own steps.
  void SetTimes(const Common::SetTimesRequest& request);
  template <typename Reader>
  void CreateVolumeReader(std::unique_ptr<Reader>& reader);
  void SetShortName(const Common::SetShortNameRequest& request);
  void SchedulePendingRename(const Common::PendingRenameRequest& request);
  bool FormRequestEntryPath(const file_identifier* entry, Common::WideString& path, std::uint32_t code,
                            std::uint32_t message);
  // The directory's own long path with its final "\"; false with 0x40007.
  bool FormOwnPath(Common::WideString& path);
  void SetSecurity(const Common::SetSecurityRequest& request);
  void Compress(bool on);
  void Encrypt(const Common::EncryptRequest& request);
  void GetFileSystemName(Common::WideChar* name);
};
