// The control requests of the NT directory and of its listing: entry times, short names, renames and
// deletions at the next start, security blobs, compression, encryption, the file-system name, wildcard
// listing, the logon token, the change-journal readers and the backup and restore of an entry.
//
//   Common::FileSystemNameRequest request;
//   dir->IOCTL(&request);
//   if (Common::Error error = dir->TakeError()) ...  // else request.name is "NTFS", "FAT32", ...
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "common/text.h"
#include "file/dir.h"
#include "file/subst_token.h"
#include "file/windows/usn_journal.h"
#include "file/windows/win32_file.h"
#include "file/winnt_backup.h"

namespace Common {

inline constexpr std::uint32_t kSetTimesRequest = 0x454D5453;        // "STME"
inline constexpr std::uint32_t kFileRecordsRequest = 0x49455246;     // "FREI"
inline constexpr std::uint32_t kUsnJournalRequest = 0x4A4E5355;      // "USNJ"
inline constexpr std::uint32_t kSetShortNameRequest = 0x4E465353;    // "SSFN"
inline constexpr std::uint32_t kPendingRenameRequest = 0x4E524450;   // "PDRN"
inline constexpr std::uint32_t kBackupEntryRequest = 0x50554B42;     // "BKUP"
inline constexpr std::uint32_t kSetSecurityRequest = 0x51535253;     // "SRSQ"
inline constexpr std::uint32_t kRestoreEntryRequest = 0x52545352;    // "RSTR"
inline constexpr std::uint32_t kMatchIteratorRequest = 0x54494D47;   // "GMIT"
inline constexpr std::uint32_t kEncryptRequest = 0x54505243;         // "CRPT"
inline constexpr std::uint32_t kFileSystemNameRequest = 0x54534647;  // "GFST"
inline constexpr std::uint32_t kGetTokenRequest = 0x54535747;        // "GWST"
inline constexpr std::uint32_t kGetSecurityRequest = 0x51535247;     // "GRSQ"

// Times in milliseconds since 1970 (UTC); 0 leaves that time as it is.
struct SetTimesRequest {
  std::uint32_t code = kSetTimesRequest;
  const WideChar* name = nullptr;
  std::int64_t last_write = 0;
  std::int64_t creation = 0;
  std::int64_t last_access = 0;
};

// The record reader of the directory's volume; a new one replaces the one held, which is kept on failure.
struct FileRecordsRequest {
  std::uint32_t code = kFileRecordsRequest;
  std::unique_ptr<FileRecordInfoReader> reader;
};

// The change journal of the directory's volume; a new one replaces the one held, which is kept on failure.
struct UsnJournalRequest {
  std::uint32_t code = kUsnJournalRequest;
  std::unique_ptr<UsnJournal> journal;
};

struct SetShortNameRequest {
  std::uint32_t code = kSetShortNameRequest;
  const WideChar* name = nullptr;
  const WideChar* short_name = nullptr;
};

// The rename of source to target at the next start of the system; its deletion without a target (null or
// empty). Neither may be a UNC, device or long-form path.
struct PendingRenameRequest {
  std::uint32_t code = kPendingRenameRequest;
  const WideChar* source = nullptr;
  const WideChar* target = nullptr;
};

// The backup of an entry (null: the directory itself); its result becomes the directory's error state.
struct BackupEntryRequest {
  std::uint32_t code = kBackupEntryRequest;
  file_backup_request backup;
  const file_identifier* entry = nullptr;
};

// The restore of an entry (null: the directory itself); its result becomes the directory's error state.
struct RestoreEntryRequest {
  std::uint32_t code = kRestoreEntryRequest;
  file_restore_request restore;
  const file_identifier* entry = nullptr;
};

// A security blob (as GetSecurityRequest gives it) applied to the entry: each part of size above 0.
struct SetSecurityRequest {
  std::uint32_t code = kSetSecurityRequest;
  const WideChar* name = nullptr;
  const std::uint8_t* blob = nullptr;
};

// CMPR on the directory takes the file's record (CompressRequest): compression of the directory itself, which
// new entries inherit.

// An iterator over the entries matching pattern ("*" and "?"); the caller owns it.
struct MatchIteratorRequest {
  std::uint32_t code = kMatchIteratorRequest;
  const WideChar* pattern = nullptr;
  i_dir::iterator* iterator = nullptr;
};

struct EncryptRequest {
  std::uint32_t code = kEncryptRequest;
  const WideChar* name = nullptr;
  bool encrypt = false;  // false decrypts
};

// The name of the directory's file system.
struct FileSystemNameRequest {
  std::uint32_t code = kFileSystemNameRequest;
  WideChar name[64] = {};
};

// The directory's logon token (empty: the process's identity).
struct GetTokenRequest {
  std::uint32_t code = kGetTokenRequest;
  LogonToken token;
};

// Answered by the listing: the security blob of the current entry, an array the caller frees with delete[].
// The blob holds the DACL, group, owner and SACL in that order, each a u32 size (little-endian) and a
// self-relative descriptor of that one part, empty when it could not be read.
struct GetSecurityRequest {
  std::uint32_t code = kGetSecurityRequest;
  std::uint8_t* blob = nullptr;
  std::uint32_t size = 0;
};

}  // namespace Common
