// The parts of the NT backup and restore of an item that tests drive one by one. Private to the NT backup
// code and its tests.
//
//   BackupContext context(request.callback, path, true);
//   RepeatingBackuper backuper(context, path, request, token);
//   do backuper.PerformBackup(); while (...);
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"
#include "file/detail/winnt_backup.h"
#include "file/file_object.h"
#include "file/subst_token.h"
#include "file/winnt_backup.h"

inline constexpr std::uint32_t kFileChangedErrorCode = 0x40026;
inline constexpr DWORD kDeduplicationReparseTag = 0x80000013;

// A FILETIME as its 64-bit value.
inline std::int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Whether path starts with prefix, letters compared without case as the system's locale does.
bool PathStartsWith(const wchar_t* path, const wchar_t* prefix);

// The path with one backslash added when it names a root: a drive ("C:"), a device
// ("\\?\GLOBALROOT\Device\X") or a bare "\\?\" name.
std::wstring BackupWorkingPath(const wchar_t* path);

// The passes of one backup. The error state holds the outcome of the last pass; Final() says that it must not
// be repeated.
class RepeatingBackuper final : public file_object {
 public:
  RepeatingBackuper(BackupContext& context, std::wstring path, const file_backup_request& request,
                    LogonToken token)
      : context_(context), path_(std::move(path)), request_(request), token_(std::move(token)) {}

  void PerformBackup();
  // Records the item's attributes and times at the first call; later ones must match (else 0x40026).
  Common::Error CheckFileChanges(DWORD attributes, std::int64_t last_write, std::int64_t creation);

  bool Final() const { return final_; }
  void ClearFinal() { final_ = false; }
  std::uint64_t Delivered() const { return delivered_; }

 private:
  void Fail(Common::Error error, bool final);
  // Steps of a pass; each returns false once the pass has failed.
  bool WriteHeader(DWORD attributes);
  bool ReadStream(FileHandle& file);

  BackupContext& context_;
  std::wstring path_;
  std::unique_ptr<file_backup_stream> stream_chunk_;
  DWORD recorded_attributes_ = INVALID_FILE_ATTRIBUTES;
  std::int64_t recorded_last_write_ = 0;
  std::int64_t recorded_creation_ = 0;
  std::uint64_t delivered_ = 0;
  file_backup_request request_;
  bool data_written_ = false;
  bool stream_finished_ = false;
  bool final_ = false;
  bool header_written_ = false;
  LogonToken token_;
};

// Whether the failure in error is to be repeated, as the callback answers; a Cancel answer puts "Canceled."
// over it. No error or no callback: false.
bool IsRepeatPossible(file_backup_callback* callback, Common::Error& error, const wchar_t* path);

// Whether the reparse point of the open file is a deduplicated file's.
Common::Error IsNtfsDeduplicatedFile(HANDLE file, bool& deduplicated);

// The body of a type-2 chunk through the backup-write function into the open file, asking the callback about
// a full disk, refused security on a network path and a refused alternate stream.
Common::Error DoBackupWrite(const wchar_t* path, FileHandle& file, i_file& chunk, BackupContext& context,
                            bool process_security, const LogonToken& token);

// The body of a type-4 chunk into the open file with plain writes. The chunk must deliver its end as a short
// read: an error of the chunk, "end of file" too, is a failure.
Common::Error FillFileFrom(FileHandle& file, i_file& chunk, BackupContext& context);
