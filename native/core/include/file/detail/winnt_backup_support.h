// The steps the NT backup and restore drivers are made of: the backup-read loop, the plain copy of a file's
// content, the encrypted-data and file-times chunks, the check whether a file on disk already holds a backup
// stream, and the compression switch of a restore. Private to the NT backup code and its tests.
//
//   BackupContext context(request.callback, path, true);
//   if (Common::Error error = WriteEncryptedFileData(path, request, attributes, context, token)) return
//   error; if (Common::Error error = WriteFileTimesChunk(*request.writer, last_write, creation, context))
//   return error;
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "common/error.h"
#include "file/detail/winnt_backup.h"
#include "file/file_object.h"
#include "file/subst_token.h"
#include "file/winnt_backup.h"

// The request flag asking for the plain content of encrypted files instead of their raw export.
inline constexpr std::uint32_t kBackupPlainEncryptedContent = 0x2;

// A new chunk of the writer in chunk, or the writer's failure to make one (chunk null then).
Common::Error OpenChunk(file_backup_writer& writer, std::uint8_t type,
                        std::unique_ptr<file_backup_stream>& chunk);

// The whole backup-read data of an open file into writer, in 64 KiB pieces, with progress and cancellation
// through the context. A failure of the read or of the writer is the context's error (hints 1) over it.
Common::Error DoBackupRead(HANDLE file, file_backup_stream& writer, BackupContext& context,
                           bool process_security);

// The plain content of an open file into writer, in 64 KiB pieces (progress in halves).
Common::Error SaveFileTo(FileHandle& file, file_backup_stream& writer, BackupContext& context);

// The encrypted content of the item at path: its raw export into a type-3 chunk, or with the request's flag
// 2 the plain content of a file into a type-4 chunk; nothing for an item that is not encrypted, nor for an
// encrypted directory when plain content is asked. attributes are the item's recorded ones.
Common::Error WriteEncryptedFileData(const wchar_t* path, const file_backup_request& request,
                                     DWORD attributes, BackupContext& context, const LogonToken& token);

// A type-5 chunk with the 16-byte record of the two times (FILETIME values; millisecond counts in the chunk).
Common::Error WriteFileTimesChunk(file_backup_writer& writer, std::int64_t last_write, std::int64_t creation,
                                  BackupContext& context);

// Compression on or off for the restored file; file systems without compression count as success. Other
// failures are 0x4001A "FSCTL_SET_COMPRESSION".
Common::Error StartCompression(FileHandle& file, bool on);

// Compares the backup-read data of a file, block by block, with a backup stream. A block that differs
// records "Canceled." here, which ends the read loop. The bytes read for the first block are kept, so that a
// second pass over the file can compare against the stream from its start again.
class BackupStreamsComparator final : public file_backup_stream {
 public:
  explicit BackupStreamsComparator(i_file& stream) : stream_(stream) {}

  void Write(std::unique_ptr<raw_data> block) override;
  // Counts blocks from 0 again and sets the equal flag; the kept bytes are compared first.
  void StartPass();
  bool Equal() const { return equal_; }
  bool FirstBlockDiffered() const { return !equal_ && differing_block_ == 0; }
  // Whether the stream has nothing left beyond what was compared.
  bool StreamAtEnd();

 private:
  // Up to count bytes of the stream: kept ones first, then plain reads until count or the end.
  std::uint32_t ReadStream(std::uint8_t* buffer, std::uint32_t count);

  i_file& stream_;
  bool equal_ = true;
  std::uint64_t blocks_ = 0;
  std::uint64_t differing_block_ = 0;
  std::vector<std::uint8_t> first_block_;
  std::vector<std::uint8_t> block_;  // the stream's bytes for a later block
  std::size_t replayed_ = 0;         // of first_block_, in a later pass
  bool replaying_ = false;
};

// Whether the file at path already holds the data of stream (a backup stream chunk): its backup-read data
// with security, or, when the very first block differs, without. A file that cannot be opened: false.
bool CompareWithBackupStreams(i_file& stream, const wchar_t* path, const LogonToken& token);
