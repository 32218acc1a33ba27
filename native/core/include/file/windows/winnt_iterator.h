// The listings of the NT directory: the NT iterator reading a folder in 8 KiB batches of the native directory
// query (ids and short names, or without ids where the file system refuses them), and the one-entry
// iterators of a network share, a volume root and the file-system root.
//
//   std::unique_ptr<i_dir::iterator> entries(dir->GetIterator());
//   for (; entries && !entries->HasError(); entries->Next()) Use(entries->GetName(), entries->GetSize());
#pragma once

#include <windows.h>

#include <cstdint>

#include "common/text.h"
#include "file/dir.h"
#include "file/reparse_target.h"
#include "file/subst_token.h"

namespace Common {

// The native directory query's classes, and the record layouts of their answers.
inline constexpr ULONG kBothDirectoryClass = 3;     // FileBothDirectoryInformation
inline constexpr ULONG kIdBothDirectoryClass = 37;  // FileIdBothDirectoryInformation

struct BothDirRecord {
  ULONG next_entry_offset;
  ULONG file_index;
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  LARGE_INTEGER end_of_file;
  LARGE_INTEGER allocation_size;
  ULONG file_attributes;
  ULONG file_name_length;   // bytes
  ULONG ea_size;            // the reparse tag for a reparse point
  CCHAR short_name_length;  // bytes
  WCHAR short_name[12];
};

struct IdBothDirRecord {
  BothDirRecord both;
  LARGE_INTEGER file_id;
};

// Where the name starts in a record of each class.
inline constexpr std::size_t kBothDirNameOffset = 94;
inline constexpr std::size_t kIdBothDirNameOffset = 104;

}  // namespace Common

// Entries of one folder through the native directory query: all of them, those matching a wildcard pattern,
// or one exact name (whose handle is closed as soon as the answer is in). "." and ".." are never listed.
class winnt_nt_iterator final : public i_dir::iterator {
 public:
  // path: a long path; the text after its last "\" is the pattern ("*" or empty: all entries). Starts on the
  // first entry, with 0x40002 for an empty listing, or with the error of the open or the first query.
  winnt_nt_iterator(const Common::WideChar* path, LogonToken token);
  ~winnt_nt_iterator() override;
  winnt_nt_iterator(const winnt_nt_iterator&) = delete;
  winnt_nt_iterator& operator=(const winnt_nt_iterator&) = delete;

  void Next() override;
  file_identifier* GetIdentifier() override;
  const Common::WideChar* GetName() override;
  const Common::WideChar* GetShortName() override;
  std::uint64_t GetSize() override;
  // AllocationSize, or EndOfFile when that is 0 for an entry neither sparse nor compressed.
  std::uint64_t GetAllocatedSize() override;
  std::uint32_t GetType() override;
  std::int64_t GetModificationTime() override;
  std::int64_t GetChangeTime() override;
  std::int64_t GetCreationTime() override;
  std::int64_t GetAccessTime() override;
  std::uint32_t GetDOSAttributes() override;
  bool IsHidden() override;
  // The owner's SID text, read once per entry; null after a failure, which is recorded.
  const Common::WideChar* GetOwnerSid() override;
  // Read once per entry; 1 after a failure, which is recorded.
  std::uint32_t GetHardlinkCount() override;
  // The name scope: 2 on a network share, else 1.
  std::uint32_t GetChildrenHint() override;
  // The file id; 0 when the listing had to go without ids.
  std::uint64_t InodeId() override;
  // Junctions and symbolic links; null for DFS links and entries of other kinds.
  const Common::WideChar* GetLinkTarget() override;

  ULONG InformationClass() const noexcept { return info_class_; }
  // The security blob of the current entry (file/windows/winnt_dir_requests.h); other codes unsupported.
  void IOCTL(void* request) override;

 private:
  const Common::BothDirRecord* Current() const;
  void Fetch(bool first);
  // Moves to the next record of the batch or the next batch; false at the end or after a failure.
  bool Advance();
  // The current record's name, the caches of the previous entry cleared.
  void LoadEntry();
  void ClearEntryCaches();
  Common::WideString EntryPath() const { return folder_path_ + name_; }
  void FetchLinkTarget();

  HANDLE handle_ = nullptr;
  ULONG info_class_ = Common::kIdBothDirectoryClass;
  Common::WideString folder_path_;
  Common::WideString pattern_;
  bool wildcards_ = false;
  const std::uint8_t* current_ = nullptr;
  std::uint32_t link_count_ = 0;
  bool owner_fetched_ = false;
  Common::WideString owner_;
  bool owner_present_ = false;
  bool target_fetched_ = false;
  bool target_present_ = false;
  Common::WideString target_;
  Common::WideString name_;
  Common::WideString short_name_;
  LogonToken token_;
  alignas(8) std::uint8_t buffer_[8192];
};

// One entry standing for the directory itself: a name and a kind, name scope 2.
class single_entry_iterator : public i_dir::iterator {
 public:
  // Records the end of data: there is only the one entry.
  void Next() override;
  file_identifier* GetIdentifier() override;
  const Common::WideChar* GetName() override;
  std::uint64_t GetSize() override { return 0; }
  std::uint32_t GetType() override;
  std::uint32_t GetChildrenHint() override { return 2; }

 protected:
  single_entry_iterator(Common::WideString name, std::uint32_t kind) : name_(std::move(name)), kind_(kind) {}

 private:
  Common::WideString name_;
  std::uint32_t kind_;
};

// The directory \\server\share as an entry: named share (the text after the path's last "\"), kind 142.
class share_iterator final : public single_entry_iterator {
 public:
  explicit share_iterator(const Common::WideChar* path);
};

// A volume root (\\?\C:\, \\?\Volume{...}\) as an entry: its one component and its drive kind.
class volume_self_iterator final : public single_entry_iterator {
 public:
  volume_self_iterator(Common::WideString name, std::uint32_t kind)
      : single_entry_iterator(std::move(name), kind) {}
};

// The file-system root as an entry: empty name, kind 138; Next stays on it.
class root_iterator final : public i_dir::iterator {
 public:
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  const Common::WideChar* GetName() override;
  std::uint64_t GetSize() override { return 0; }
  std::uint32_t GetType() override { return kind_root; }
};
