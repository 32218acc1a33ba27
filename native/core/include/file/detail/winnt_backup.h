// What the backup and the restore of a file share: the backup context, privileges, the file handle under a
// logon token that can delete its file on close, the stream over the backup-read function and the raw export
// of encrypted files. Private to the NT backup code and its tests.
//
//   BackupContext context(request.callback, path, true);
//   FileHandle file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, FILE_SHARE_READ, token);
//   if (Common::Error error = file.TakeError()) return error;
//   NTBackupStream stream(file.Handle(), true, context, token);
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/unique_handle.h"
#include "file/file_object.h"
#include "file/subst_token.h"
#include "file/winnt_backup.h"

inline constexpr std::uint32_t kBackupErrorCode = 0x40019;
inline constexpr std::uint32_t kRestoreErrorCode = 0x4001A;
inline constexpr std::uint32_t kFileOpenErrorCode = 0x40007;
inline constexpr std::uint32_t kFileCreateErrorCode = 0x4000A;
inline constexpr std::uint32_t kFileNotFoundErrorCode = 0x40011;
inline constexpr std::uint32_t kCanceledErrorCode = 0x4000F;
inline constexpr std::uint32_t kSecurityWriteErrorCode = 0x40023;
inline constexpr std::uint32_t kAlternateStreamErrorCode = 0x40024;
// The Hints of a backup error: the backup-stream, plain-data and file-time steps; the raw encrypted steps.
inline constexpr std::uint32_t kStreamStepHints = 1;
inline constexpr std::uint32_t kEncryptedStepHints = 3;

// The status the raw-encryption callbacks answer for any failure; the reason stays with their caller.
inline constexpr DWORD kRawCallbackFailed = 0x80004005;

// The progress, questions and errors of one backup or restore of the file at path (not owned).
class BackupContext final : public ChunkNTBackupStreamCallback {
 public:
  BackupContext(file_backup_callback* callback, const wchar_t* path, bool is_backup)
      : callback_(callback), path_(path), is_backup_(is_backup) {}

  // The failure of a step: 0x40019 (backup) or 0x4001A (restore) with the fields Path and Hints, no text, the
  // step's site and cause under it.
  Common::Error WrapError(const Common::ErrorLocation& site, const Common::Error& cause, std::uint32_t hints) const;
  // Counts bytes and reports the total; false when cancelled (nothing counted). Without a callback: true.
  bool AddProgress(std::uint64_t bytes) override;
  // For a block counted as it is read: half of it is reported now, the rest counted for the next report.
  bool AddProgressInHalves(std::uint64_t bytes);
  // A file that could only be opened or written without its security: the restore and security privileges
  // are enabled and the callback is asked (0x40023 over the privilege's failure or else over error). Without
  // a callback: Ignore.
  BackupDecision AskForSecurityWriting(const Common::Error& error);
  // Asks about an alternate data stream that cannot be written (0x40024). Without a callback: Ignore.
  BackupDecision ProcessAlternateStreamError();

  file_backup_callback* Callback() const { return callback_; }
  std::uint64_t Total() const { return total_; }
  const wchar_t* Path() const { return path_; }
  bool IsBackup() const { return is_backup_; }

 private:
  file_backup_callback* callback_;
  std::uint64_t total_ = 0;
  const wchar_t* path_;
  bool is_backup_;
};

// Enables one privilege in the thread's token, or in the process's when the thread has none. Failures are
// named after the failing Windows function ("OpenThreadToken", "OpenProcessToken", "LookupPrivilegeValue",
// "AdjustTokenPrivileges", also when not all were assigned), code 0x40014 where the mapping has none.
Common::Error EnablePrivilege(const wchar_t* name);
// "SeBackupPrivilege" until it has once been enabled in the process; then nothing.
Common::Error EnableBackupPrivilege();
Common::Error EnableRestorePrivilege();
Common::Error EnableSecurityPrivilege();

// A Win32 file handle opened under a logon token; with DeleteOnClose its path is deleted when it closes.
class FileHandle final : public file_object {
 public:
  FileHandle(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags_and_attributes, DWORD share,
             LogonToken token);
  explicit FileHandle(LogonToken token) : token_(std::move(token)) {}
  ~FileHandle() override;

  // Closes the handle, keeps path and opens it under the token (a null path opens nothing). A failure is
  // "CreateFileW" with the path: 0x40007 for OPEN_EXISTING, 0x4000A otherwise, or the mapped code. Whether a
  // handle is open.
  bool init(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags_and_attributes, DWORD share);
  // Closes a handle; then, with DeleteOnClose and a path, deletes the path under the token as a file or else
  // as a directory. The flag stays.
  void Close();

  HANDLE Handle() const { return handle_.get(); }
  bool IsOpen() const { return static_cast<bool>(handle_); }

  bool DeleteOnClose = false;

 private:
  std::wstring path_;
  Common::KernelHandle handle_;
  LogonToken token_;
};

// The Win32 backup stream of an open file (not owned), read forward only. The position is the count of bytes
// delivered and skipped.
class NTBackupStream final : public ri_file {
 public:
  NTBackupStream(HANDLE file, bool process_security, BackupContext& context, LogonToken token)
      : file_(file), process_security_(process_security), context_(context), token_(std::move(token)) {}
  // Releases a started read; a failure of that is reported as the assertion "ok".
  ~NTBackupStream() override;

  using i_file::Read;
  // Under the token. The end of the stream gives fewer bytes (or none) without a failure; failures are the
  // context's error (hints 1) over "BackupRead".
  void Read(void* buffer, std::uint32_t count, std::uint32_t& read) override;
  // Moves forward within the current stream; a failure is the context's error (hints 1) over "BackupSeek".
  std::int64_t SeekRel(std::int64_t distance) override;
  // Not supported (0x4000E): Rewind; Seek and SeekEnd answer the position, Size 0.
  void Rewind() override;
  std::uint64_t Size() override;
  std::int64_t Seek(std::int64_t position) override;
  std::int64_t SeekEnd(std::int64_t distance) override;

  std::uint64_t BytesRead() const { return bytes_read_; }

 private:
  HANDLE file_;
  bool process_security_;
  BackupContext& context_;
  void* read_context_ = nullptr;
  std::uint64_t bytes_read_ = 0;
  LogonToken token_;
};

// The raw form of an NTFS-encrypted file or directory.
inline constexpr ULONG kRawExportFile = 0;
inline constexpr ULONG kRawImportFile = 1;       // CREATE_FOR_IMPORT
inline constexpr ULONG kRawExportDirectory = 2;  // CREATE_FOR_DIR
inline constexpr ULONG kRawImportDirectory = 3;

class NTFSEncryptedFile final : public file_object {
 public:
  // Opens the raw context under the token; a refusal is "OpenEncryptedFileRawW" with the path (0x40007 or
  // the mapped code).
  NTFSEncryptedFile(const wchar_t* path, ULONG flags, const LogonToken& token);
  ~NTFSEncryptedFile() override;
  void* Context() const { return context_; }

 private:
  void* context_ = nullptr;
};

// One raw export into the body of a type-3 chunk.
struct EncryptedFileReader {
  file_backup_stream* writer = nullptr;
  BackupContext* context = nullptr;
  bool cancelled = false;  // set by the export callback
  LogonToken token;

  // A writer's failure (wrapped, hints 3) comes before a cancellation ("Canceled."), which comes before the
  // raw read's own ("ReadEncryptedFileRaw", wrapped).
  Common::Error ReadFrom(const wchar_t* path, bool is_directory);
};

// One raw import from a chunk's body.
struct EncryptedFileWriter {
  i_file* chunk = nullptr;
  BackupContext* context = nullptr;
  bool cancelled = false;  // set by the import callback
  LogonToken token;

  // Imports the chunk raw into path: a refused open, a chunk failure or the raw write's own goes through the
  // context's error (hints 3), a cancellation is "Canceled.". In file/windows/winnt_backup_support.cpp.
  Common::Error WriteTo(const wchar_t* path, bool is_directory);
};

// The callbacks of the raw read and write, given an EncryptedFileReader and an EncryptedFileWriter: 0, or
// kRawCallbackFailed with the reason in the reader's or writer's state. An import length of 0 ends the data.
DWORD WINAPI ExportEncryptedData(PBYTE bytes, PVOID reader, ULONG length);
DWORD WINAPI ImportEncryptedData(PBYTE buffer, PVOID writer, PULONG length);

// Readies the raw-encryption functions once per process, before the first backup or restore.
void PrepareRawEncryption();
