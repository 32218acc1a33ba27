// The NT directory: the Win32 directory over long paths ("\\?\C:\dir\name", "\\?\UNC\server\share\name"),
// every Windows call under the directory's logon token, which the directories it opens share.
//
//   std::unique_ptr<win32_dir> root(CreateRootDir());
//   std::unique_ptr<rio_dir> dir(root->OpenDir(L"C:\\data"));  // a winnt_dir sharing root's token
#pragma once

#include "file/windows/win32_dir.h"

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

  // Listing and entry changes: not supported yet.
  iterator* GetIterator(const file_identifier* id) override;
  iterator* GetIterator(const Common::WideChar* name) override;
  iterator* GetIterator() override;
  iterator* GetSelfIterator() override;
  int CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  void Remove(const Common::WideChar* name) override;
  void Rename(const Common::WideChar* old_name, const Common::WideChar* new_name) override;
  void CreateDir(const Common::WideChar* name, security_provider* security) override;
  void RemoveDir(const Common::WideChar* name) override;

 protected:
  // The long form of name resolved against this directory (streams: one ":" stream part allowed); without a
  // name, the directory's own long path with its final "\". False when the name cannot be resolved.
  bool GetFullPath(const Common::WideChar* name, Common::WideString& result, bool streams,
                   bool wildcards) const;
  // The mount point of the directory's volume, in its long form.
  bool FindVolumePath(Common::WideString& result);
};
