// The backup of one item into chunks: the passes of the repeating backuper and the loop that repeats them.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/winnt_backup_support.h"
#include "file/detail/winnt_file_backup.h"
#include "file/ntstream_chunker.h"
#include "file/winnt_file_backup.h"

namespace {

using Common::Error;
using Common::detail::g_file_calls;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kReadErrorCode = 0x40001;
constexpr DWORD kReparseBufferSize = 0x4000;
constexpr std::uint32_t kHeaderSize = 4;
constexpr DWORD kOpenForBackup = GENERIC_READ;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

Error ReadError(const Common::ErrorLocation& site, const char* function, const wchar_t* path) {
  return Common::MakeWindowsFileError(site, function, path, kReadErrorCode,
                                      Common::GetMessageText(Common::Msg::FileReadFailed));
}

Error Canceled(const Common::ErrorLocation& site) {
  return MakeMessageError(site, kCanceledErrorCode, Common::Msg::Canceled);
}

// The type-2 chunk seen by the chunker: each block goes to the chunk, and after each block the chunk took,
// the count of stream bytes read so far is kept. Bytes read but never taken are thus read again by a repeated
// pass instead of being skipped.
class DeliveryCounter final : public file_backup_stream {
 public:
  DeliveryCounter(file_backup_stream& chunk, const NTBackupStream& stream, std::uint64_t delivered)
      : chunk_(chunk), stream_(stream), delivered_(delivered) {}

  std::unique_ptr<raw_data> Create(std::uint64_t bytes) override {
    std::unique_ptr<raw_data> block = chunk_.Create(bytes);
    if (chunk_.HasError()) AssignError(chunk_.TakeError());
    return block;
  }
  void Write(std::unique_ptr<raw_data> block) override {
    chunk_.Write(std::move(block));
    if (chunk_.HasError()) {
      AssignError(chunk_.TakeError());
      return;
    }
    delivered_ = std::max(delivered_, stream_.BytesRead());
  }
  std::uint64_t Delivered() const { return delivered_; }

 private:
  file_backup_stream& chunk_;
  const NTBackupStream& stream_;
  std::uint64_t delivered_;
};

}  // namespace

bool PathStartsWith(const wchar_t* path, const wchar_t* prefix) {
  const int length = static_cast<int>(std::wcslen(prefix));
  if (static_cast<int>(std::wcslen(path)) < length) return false;
  return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, path, length, prefix, length) == CSTR_EQUAL;
}

std::wstring BackupWorkingPath(const wchar_t* path) {
  std::wstring copy = path != nullptr ? path : L"";
  static constexpr wchar_t kDevicePrefix[] = L"\\\\?\\GLOBALROOT\\Device\\";
  static constexpr wchar_t kLongPrefix[] = L"\\\\?\\";
  constexpr std::size_t kDeviceLength = std::size(kDevicePrefix) - 1;
  constexpr std::size_t kLongLength = std::size(kLongPrefix) - 1;
  const bool is_root =
      (!copy.empty() && copy.back() == L':') ||
      (PathStartsWith(copy.c_str(), kDevicePrefix) &&
       copy.find(L'\\', kDeviceLength) == std::wstring::npos) ||
      (PathStartsWith(copy.c_str(), kLongPrefix) && copy.find(L'\\', kLongLength) == std::wstring::npos);
  if (is_root) copy += L'\\';
  return copy;
}

// ---- RepeatingBackuper

void RepeatingBackuper::Fail(Common::Error error, bool final) {
  AssignError(std::move(error));
  if (final) final_ = true;
}

Common::Error RepeatingBackuper::CheckFileChanges(DWORD attributes, std::int64_t last_write,
                                                  std::int64_t creation) {
  bool changed = false;
  if (recorded_attributes_ == INVALID_FILE_ATTRIBUTES) {
    recorded_attributes_ = attributes;
  } else {
    changed = attributes != recorded_attributes_;
  }
  for (auto [recorded, now] :
       {std::pair{&recorded_last_write_, last_write}, std::pair{&recorded_creation_, creation}}) {
    if (*recorded == 0) {
      *recorded = now;
    } else if (*recorded != now) {
      changed = true;
    }
  }
  if (!changed) return {};
  return MakeMessageError(COMMON_ERROR_SITE, kFileChangedErrorCode, Common::Msg::FileChanged);
}

bool RepeatingBackuper::WriteHeader(DWORD attributes) {
  std::unique_ptr<file_backup_stream> chunk;
  if (Error error = OpenChunk(*request_.writer, kAttributesChunk, chunk)) {
    Fail(std::move(error), true);
    return false;
  }
  std::unique_ptr<raw_data> piece = chunk->Create(kHeaderSize);
  if (!piece) {
    Fail(MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory),
         true);
    return false;
  }
  std::memcpy(piece->data + piece->offset, &attributes, kHeaderSize);
  piece->size = kHeaderSize;
  chunk->Write(std::move(piece));
  if (chunk->HasError()) {
    Fail(chunk->TakeError(), true);
    return false;
  }
  if (!context_.AddProgress(kHeaderSize)) {
    Fail(Canceled(COMMON_ERROR_SITE), true);
    return false;
  }
  header_written_ = true;
  return true;
}

bool RepeatingBackuper::ReadStream(FileHandle& file) {
  if (!stream_chunk_ && !stream_finished_) {
    if (Error error = OpenChunk(*request_.writer, kBackupStreamChunk, stream_chunk_)) {
      Fail(std::move(error), true);
      return false;
    }
  }
  if (stream_chunk_ && !stream_finished_) {
    NTBackupStream stream(file.Handle(), (request_.flags & kBackupNoSecurity) == 0, context_, token_);
    DeliveryCounter counter(*stream_chunk_, stream, delivered_);
    Error error = ChunkNTBackupStream(&counter, stream,
                                      request_.flags & (kChunkerSkipDataStreams | kChunkerSkipOtherStreams),
                                      &context_, delivered_);
    if (error) {
      delivered_ = counter.Delivered();
      Fail(std::move(error), false);
      return false;
    }
  }
  delivered_ = 0;
  file.Close();
  return true;
}

void RepeatingBackuper::PerformBackup() {
  if (HasError()) return;
  const wchar_t* path = path_.c_str();
  const std::uint32_t flags = request_.flags;
  const bool follow = (flags & kBackupFollowReparsePoints) != 0;
  const bool only_data = (flags & kChunkerSkipOtherStreams) != 0;
  const bool plain = (flags & kBackupPlainEncryptedContent) != 0;

  WIN32_FILE_ATTRIBUTE_DATA data = {};
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return;
    if (!g_file_calls.get_file_attributes_ex(path, GetFileExInfoStandard, &data)) {
      Fail(ReadError(COMMON_ERROR_SITE, "GetFileAttributesExW", path), false);
      return;
    }
  }
  DWORD attributes = data.dwFileAttributes;
  const std::int64_t last_write = FileTimeValue(data.ftLastWriteTime);
  const std::int64_t creation = FileTimeValue(data.ftCreationTime);
  if (only_data && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;

  FileHandle file(token_);
  if ((attributes & FILE_ATTRIBUTE_ENCRYPTED) == 0 || plain) {
    const DWORD open_flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    file.init(path, kOpenForBackup, OPEN_EXISTING, open_flags, kShareReadWrite);
    if (file.IsOpen() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !follow) {
      bool deduplicated = false;
      if (Error error = IsNtfsDeduplicatedFile(file.Handle(), deduplicated)) {
        Fail(std::move(error), false);
        return;
      }
      // A deduplicated file is read through its reparse point, as its plain content.
      if (deduplicated)
        file.init(path, kOpenForBackup, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, kShareReadWrite);
    }
    if (!file.IsOpen()) {
      Error error = file.TakeError();
      const bool denied_in_plain = (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0 && plain &&
                                   Error::Find(error, kFileAccessDeniedErrorCode);
      if (!denied_in_plain) {
        Fail(std::move(error), false);
        return;
      }
    }
    if (file.IsOpen() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && follow) {
      BY_HANDLE_FILE_INFORMATION information = {};
      if (!g_file_calls.get_file_information_by_handle(file.Handle(), &information)) {
        Fail(ReadError(COMMON_ERROR_SITE, "GetFileInformationByHandle", path), false);
        return;
      }
      attributes = information.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM};
    }
  }

  if (!header_written_ && !WriteHeader(attributes)) return;
  if (Error error = CheckFileChanges(attributes, last_write, creation)) {
    Fail(std::move(error), true);
    return;
  }

  bool stream_read = false;
  if (file.IsOpen()) {
    if (!ReadStream(file)) return;
    stream_read = true;
  }
  if (stream_chunk_) {
    stream_chunk_.reset();
    stream_finished_ = true;
  }
  if (only_data) {
    if (!stream_read)
      Fail(MakeMessageError(COMMON_ERROR_SITE, kReadErrorCode, Common::Msg::FileReadFailed), false);
    return;
  }
  if (!data_written_ && !stream_read) {
    if (Error error = WriteEncryptedFileData(path, request_, attributes, context_, token_)) {
      Fail(std::move(error), true);
      return;
    }
    data_written_ = true;
  }
  if (Error error = WriteFileTimesChunk(*request_.writer, last_write, creation, context_))
    Fail(std::move(error), false);
}

// ---- The rest

bool IsRepeatPossible(file_backup_callback* callback, Common::Error& error, const wchar_t* path) {
  if (!error || callback == nullptr) return false;
  switch (callback->Ask(error, path)) {
    case BackupDecision::Cancel: {
      Error canceled = Canceled(COMMON_ERROR_SITE);
      error = Error::SetCause(canceled, error);
      return false;
    }
    case BackupDecision::Retry:
      return true;
    default:
      return false;
  }
}

Common::Error IsNtfsDeduplicatedFile(HANDLE file, bool& deduplicated) {
  deduplicated = false;
  std::vector<std::uint8_t> buffer(kReparseBufferSize);
  DWORD returned = 0;
  if (!g_file_calls.device_io_control(file, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                      kReparseBufferSize, &returned, nullptr)) {
    return ReadError(COMMON_ERROR_SITE, "FSCTL_GET_REPARSE_POINT", nullptr);
  }
  DWORD tag = 0;
  std::memcpy(&tag, buffer.data(), sizeof tag);
  deduplicated = returned >= sizeof tag && tag == kDeduplicationReparseTag;
  return {};
}

Common::Error BackupFileStreams(const wchar_t* path, const file_backup_request& request,
                                const LogonToken& token) {
  (void)EnableBackupPrivilege();
  PrepareRawEncryption();
  // The reported path (the callback's and the errors') and the opened one are the same fixed-up copy.
  const std::wstring working = BackupWorkingPath(path);
  BackupContext context(request.callback, working.c_str(), true);
  RepeatingBackuper backuper(context, working, request, token);
  for (;;) {
    backuper.PerformBackup();
    Error error = backuper.TakeError();
    if (!error) return {};
    if (backuper.Final()) {
      backuper.ClearFinal();
      return error;
    }
    if (!IsRepeatPossible(request.callback, error, working.c_str())) return error;
  }
}
