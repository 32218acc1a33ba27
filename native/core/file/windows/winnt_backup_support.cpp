// The steps of the NT backup and restore: the backup-read loop, the plain copy, the encrypted-data and
// file-times chunks, the comparison with a file on disk, the raw import and the compression switch.
#include "file/detail/winnt_backup_support.h"

#include <winioctl.h>

#include <algorithm>
#include <cstring>

#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/windows/win32_file.h"

namespace {

using Common::Error;
using Common::detail::g_file_calls;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kReadErrorCode = 0x40001;
constexpr std::uint64_t kPieceSize = 0x10000;
constexpr std::uint32_t kFileTimesRecordSize = 16;
constexpr DWORD kNoCompressionErrors[] = {ERROR_INVALID_FUNCTION, ERROR_NOT_SUPPORTED, 1717};

Error Canceled(const Common::ErrorLocation& site) {
  return MakeMessageError(site, kCanceledErrorCode, Common::Msg::Canceled);
}

Error NoMemory(const Common::ErrorLocation& site) {
  return MakeMessageError(site, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
}

// A cancellation, also when it arrives as the cause of a context error.
bool IsCancellation(const Error& error) {
  return Error::GetCode(error) == kCanceledErrorCode ||
         Error::GetCode(Error::GetInner(error)) == kCanceledErrorCode;
}

// Ends a started backup read; false when that fails.
bool ReleaseBackupRead(HANDLE file, bool process_security, void*& read_context) {
  if (read_context == nullptr) return true;
  DWORD count = 0;
  const bool ok = g_file_calls.backup_read(file, nullptr, 0, &count, TRUE, process_security, &read_context);
  read_context = nullptr;
  return ok;
}

// The loop of DoBackupRead with the read context it starts; the caller releases that.
Error CopyBackupRead(HANDLE file, file_backup_stream& writer, BackupContext& context, bool process_security,
                     void*& read_context) {
  bool previous_full = false;
  for (;;) {
    std::unique_ptr<raw_data> piece = writer.Create(kPieceSize);
    if (!piece) return context.WrapError(COMMON_ERROR_SITE, NoMemory(COMMON_ERROR_SITE), kStreamStepHints);
    DWORD count = 0;
    if (!g_file_calls.backup_read(file, piece->data + piece->offset, static_cast<DWORD>(piece->size), &count,
                                  FALSE, process_security, &read_context)) {
      const DWORD windows_error = GetLastError();
      const bool goes_on =
          (windows_error == ERROR_SUCCESS || windows_error == ERROR_NOT_SUPPORTED) && count > 0;
      const bool ends = count == 0 && (windows_error == ERROR_SUCCESS ||
                                       (windows_error == ERROR_NOT_SUPPORTED && previous_full));
      if (ends) return {};
      if (!goes_on) {
        const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "BackupRead", 0, nullptr);
        return context.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints);
      }
    }
    if (!context.AddProgress(count)) return Canceled(COMMON_ERROR_SITE);
    const bool full = count == piece->size;
    piece->size = count;
    writer.Write(std::move(piece));
    if (writer.HasError()) return context.WrapError(COMMON_ERROR_SITE, writer.TakeError(), kStreamStepHints);
    if (!full) return {};
    previous_full = true;
  }
}

}  // namespace

Common::Error OpenChunk(file_backup_writer& writer, std::uint8_t type,
                        std::unique_ptr<file_backup_stream>& chunk) {
  chunk = writer.CreateChunk(type);
  if (chunk && !writer.HasError()) return {};
  chunk.reset();
  Error error = writer.TakeError();
  return error ? error : NoMemory(COMMON_ERROR_SITE);
}

Common::Error DoBackupRead(HANDLE file, file_backup_stream& writer, BackupContext& context,
                           bool process_security) {
  void* read_context = nullptr;
  Error error = CopyBackupRead(file, writer, context, process_security, read_context);
  if (!ReleaseBackupRead(file, process_security, read_context) && !error) {
    const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "BackupRead", 0, nullptr);
    error = context.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints);
  }
  return error;
}

Common::Error SaveFileTo(FileHandle& file, file_backup_stream& writer, BackupContext& context) {
  for (;;) {
    // A progress of nothing asks the callback about cancelling and reports the total as it stands.
    if (!context.AddProgress(0)) return Canceled(COMMON_ERROR_SITE);
    std::unique_ptr<raw_data> piece = writer.Create(kPieceSize);
    if (!piece) return context.WrapError(COMMON_ERROR_SITE, NoMemory(COMMON_ERROR_SITE), kStreamStepHints);
    DWORD count = 0;
    if (!g_file_calls.read_file(file.Handle(), piece->data + piece->offset, static_cast<DWORD>(piece->size),
                                &count, nullptr)) {
      const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "ReadFile", kReadErrorCode,
                                                       Common::GetMessageText(Common::Msg::FileReadFailed));
      return context.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints);
    }
    if (count == 0) return context.AddProgress(0) ? Error() : Canceled(COMMON_ERROR_SITE);
    piece->size = count;
    if (!context.AddProgressInHalves(count)) return Canceled(COMMON_ERROR_SITE);
    writer.Write(std::move(piece));
    if (writer.HasError()) return context.WrapError(COMMON_ERROR_SITE, writer.TakeError(), kStreamStepHints);
  }
}

Common::Error WriteEncryptedFileData(const wchar_t* path, const file_backup_request& request,
                                     DWORD attributes, BackupContext& context, const LogonToken& token) {
  const bool is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool plain = (request.flags & kBackupPlainEncryptedContent) != 0;
  if ((attributes & FILE_ATTRIBUTE_ENCRYPTED) == 0 || (is_directory && plain)) return {};
  std::unique_ptr<file_backup_stream> chunk;
  if (plain) {
    FileHandle file(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, token);
    if (!file.IsOpen()) return file.TakeError();
    if (Error error = OpenChunk(*request.writer, kPlainContentChunk, chunk)) return error;
    return SaveFileTo(file, *chunk, context);
  }
  if (Error error = OpenChunk(*request.writer, kRawEncryptedChunk, chunk)) return error;
  EncryptedFileReader reader{chunk.get(), &context, false, token};
  return reader.ReadFrom(path, is_directory);
}

Common::Error WriteFileTimesChunk(file_backup_writer& writer, std::int64_t last_write, std::int64_t creation,
                                  BackupContext& context) {
  std::unique_ptr<file_backup_stream> chunk;
  if (Error error = OpenChunk(writer, kFileTimesChunk, chunk)) return error;
  std::unique_ptr<raw_data> record = chunk->Create(kFileTimesRecordSize);
  if (!record) return NoMemory(COMMON_ERROR_SITE);
  const std::int64_t times[2] = {Common::FromFileTime(last_write), Common::FromFileTime(creation)};
  std::memcpy(record->data + record->offset, times, kFileTimesRecordSize);
  record->size = kFileTimesRecordSize;
  chunk->Write(std::move(record));
  if (chunk->HasError()) return chunk->TakeError();
  if (!context.AddProgress(kFileTimesRecordSize)) return Canceled(COMMON_ERROR_SITE);
  return {};
}

Common::Error StartCompression(FileHandle& file, bool on) {
  USHORT state = on ? COMPRESSION_FORMAT_DEFAULT : COMPRESSION_FORMAT_NONE;
  DWORD returned = 0;
  if (g_file_calls.device_io_control(file.Handle(), FSCTL_SET_COMPRESSION, &state, sizeof state, nullptr, 0,
                                     &returned, nullptr)) {
    return {};
  }
  const DWORD windows_error = GetLastError();
  for (const DWORD ignored : kNoCompressionErrors) {
    if (windows_error == ignored) return {};
  }
  return Common::MakeWindowsFileError(COMMON_ERROR_SITE, "FSCTL_SET_COMPRESSION", kRestoreErrorCode,
                                      Common::GetMessageText(Common::Msg::RestoreFailed));
}

// ---- EncryptedFileWriter

Common::Error EncryptedFileWriter::WriteTo(const wchar_t* path, bool is_directory) {
  cancelled = false;
  NTFSEncryptedFile file(path, is_directory ? kRawImportDirectory : kRawImportFile, token);
  if (file.Context() == nullptr)
    return context->WrapError(COMMON_ERROR_SITE, file.TakeError(), kEncryptedStepHints);
  const DWORD result = g_file_calls.write_encrypted_file_raw(ImportEncryptedData, this, file.Context());
  if (result != ERROR_SUCCESS) {
    if (chunk->HasError())
      return context->WrapError(COMMON_ERROR_SITE, chunk->TakeError(), kEncryptedStepHints);
    if (cancelled) return Canceled(COMMON_ERROR_SITE);
    SetLastError(result);
    const Error cause =
        Common::MakeWindowsFileError(COMMON_ERROR_SITE, "WriteEncryptedFileRaw", path, 0, nullptr);
    return context->WrapError(COMMON_ERROR_SITE, cause, kEncryptedStepHints);
  }
  if (!context->AddProgress(0)) return Canceled(COMMON_ERROR_SITE);
  return {};
}

// ---- The comparison with a file on disk

void BackupStreamsComparator::StartPass() {
  blocks_ = 0;
  differing_block_ = 0;
  equal_ = true;
  replaying_ = true;
  replayed_ = 0;
  TakeError();
}

std::uint32_t BackupStreamsComparator::ReadStream(std::uint8_t* buffer, std::uint32_t count) {
  std::uint32_t done = 0;
  if (replaying_) {
    const auto kept =
        static_cast<std::uint32_t>(std::min<std::size_t>(count, first_block_.size() - replayed_));
    std::memcpy(buffer, first_block_.data() + replayed_, kept);
    replayed_ += kept;
    done = kept;
  }
  while (done < count && !stream_.HasError()) {
    std::uint32_t read = 0;
    stream_.Read(buffer + done, count - done, read);
    if (read == 0) break;
    done += read;
  }
  return done;
}

void BackupStreamsComparator::Write(std::unique_ptr<raw_data> block) {
  if (HasError()) return;
  const std::uint64_t index = blocks_++;
  const auto size = static_cast<std::uint32_t>(block->size);
  std::vector<std::uint8_t>& target = index == 0 && !replaying_ ? first_block_ : block_;
  target.resize(size);
  const std::uint32_t read = ReadStream(target.data(), size);
  if (&target == &first_block_) first_block_.resize(read);
  if (!stream_.HasError() && read == size &&
      std::memcmp(target.data(), block->data + block->offset, size) == 0) {
    return;
  }
  equal_ = false;
  differing_block_ = index;
  AssignError(Canceled(COMMON_ERROR_SITE));
}

bool BackupStreamsComparator::StreamAtEnd() {
  if (replaying_ && replayed_ < first_block_.size()) return false;
  std::uint8_t byte = 0;
  std::uint32_t read = 0;
  if (!stream_.HasError()) stream_.Read(&byte, 1, read);
  return read == 0 && !stream_.HasError();
}

bool CompareWithBackupStreams(i_file& stream, const wchar_t* path, const LogonToken& token) {
  FileHandle file(path, GENERIC_READ, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, FILE_SHARE_READ, token);
  if (!file.IsOpen()) return false;
  BackupContext context(nullptr, path, true);
  BackupStreamsComparator comparator(stream);
  for (const bool with_security : {true, false}) {
    if (!with_security) comparator.StartPass();
    const Error error = DoBackupRead(file.Handle(), comparator, context, with_security);
    if (error && !IsCancellation(error)) return false;
    // A stream taken without security differs from the file's data in its first block only.
    if (comparator.Equal() || !comparator.FirstBlockDiffered() || !with_security) {
      return comparator.Equal() && comparator.StreamAtEnd();
    }
  }
  return false;
}
