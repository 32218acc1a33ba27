// What the NT backup and restore share: blocks of chunk data, the backup context and its error record,
// privileges, the file handle, the backup-read stream and the raw export and import of encrypted files.
#include "file/detail/winnt_backup.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <new>

#include "common/assert.h"
#include "common/detail/error_blocks.h"
#include "common/messages.h"
#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/native_scope.h"
#include "winex/layer_nt.h"

namespace {

using Common::Error;
using Common::detail::g_file_calls;
using Common::detail::MakeMessageError;

// ---- The backup error: the path in the record's one text slot, the hints behind it.

struct BackupErrorRecord {
  Common::SizedErrorRecord sized;
  std::uint32_t hints;
};

std::uint64_t BackupErrorNumber(const Common::ErrorRecord* record, const char* name) {
  return std::strcmp(name, "Hints") == 0 ? reinterpret_cast<const BackupErrorRecord*>(record)->hints : 0;
}

const Common::WideChar* BackupErrorPath(const Common::ErrorRecord* record, const char* name) {
  return std::strcmp(name, "Path") == 0 ? static_cast<const Common::WideChar*>(Common::GetErrorRecordText(record, 0))
                                        : nullptr;
}

constexpr Common::ErrorKind kBackupErrorKind = {Common::DestroyErrorRecord,
                                                Common::CloneSizedErrorRecord,
                                                [](const Common::ErrorRecord*) { return Common::WideString(); },
                                                BackupErrorNumber,
                                                Common::ErrorRecord::GetModuleField,
                                                BackupErrorPath,
                                                [](const Common::ErrorRecord*) { return "Path,Hints,$module"; }};

Error MakeBackupError(const Common::ErrorLocation& site, std::uint32_t code, const wchar_t* path,
                      std::uint32_t hints) {
  const bool copied = path != nullptr && !Common::IsCatalogueText(path);
  const std::size_t head = sizeof(BackupErrorRecord);
  const std::size_t size = head + (copied ? (std::wcslen(path) + 1) * sizeof(wchar_t) : 0);
  void* block = Common::detail::AllocateErrorBlock(size);
  if (block == nullptr) return Error(&Common::NoMemoryErrorRecord.base);
  auto* record = new (block) BackupErrorRecord{};
  record->sized.base.code = code;
  record->sized.base.kind = &kBackupErrorKind;
  record->sized.base.location = site;
  record->sized.size = static_cast<std::uint32_t>(size);
  record->hints = hints;
  if (copied) {
    std::memcpy(static_cast<unsigned char*>(block) + head, path, size - head);
    record->sized.slots[0] = head;
  } else {
    record->sized.slots[0] = reinterpret_cast<std::uintptr_t>(path);
  }
  return Error(&record->sized.base);
}

Error Canceled(const Common::ErrorLocation& site) {
  return MakeMessageError(site, kCanceledErrorCode, Common::Msg::Canceled);
}

// A copy of the object's error, the state kept.
Error HeldError(file_object& object) {
  Error error = object.TakeError();
  object.AssignError(error);
  return error;
}

// ---- Blocks on the heap.

struct HeapRawData final : raw_data {
  explicit HeapRawData(std::uint8_t* buffer) : buffer_(buffer) {}
  ~HeapRawData() override { delete[] buffer_; }
  HeapRawData(const HeapRawData&) = delete;
  HeapRawData& operator=(const HeapRawData&) = delete;

 private:
  std::uint8_t* buffer_;
};

// ---- Privileges.

Error PrivilegeError(const Common::ErrorLocation& site, const char* function) {
  return Common::MakeWindowsFileError(site, function, kFileAccessDeniedErrorCode,
                                      Common::GetMessageText(Common::Msg::FileAccessDenied));
}

Error EnableInToken(HANDLE token, const wchar_t* name) {
  TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
  if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
    return PrivilegeError(COMMON_ERROR_SITE, "LookupPrivilegeValue");
  }
  if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ||
      GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
    return PrivilegeError(COMMON_ERROR_SITE, "AdjustTokenPrivileges");
  }
  return {};
}

std::atomic<bool> g_backup_privilege_enabled{false};
std::atomic<bool> g_raw_encryption_prepared{false};

}  // namespace

// ---- The caller's side.

std::unique_ptr<raw_data> file_backup_raw_data_factory::Create(std::uint64_t bytes) {
  if (static_cast<std::size_t>(bytes) != bytes) return nullptr;
  auto* buffer = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)];
  if (buffer == nullptr) return nullptr;
  std::unique_ptr<raw_data> block(new (std::nothrow) HeapRawData(buffer));
  if (!block) {
    delete[] buffer;
    return nullptr;
  }
  block->data = buffer;
  block->size = block->capacity = bytes;
  return block;
}

Common::Error file_backup_reader::TakeSequenceError() {
  Error error = TakeError();
  if (Error::GetCode(error) == Common::kEndOfFileErrorCode) return {};
  return error;
}

// ---- BackupContext

Common::Error BackupContext::WrapError(const Common::ErrorLocation& site, const Common::Error& cause,
                                       std::uint32_t hints) const {
  Error error = MakeBackupError(site, is_backup_ ? kBackupErrorCode : kRestoreErrorCode, path_, hints);
  if (error.Record() == &Common::NoMemoryErrorRecord.base) return error;
  return Error::SetCause(error, cause);
}

bool BackupContext::AddProgress(std::uint64_t bytes) {
  if (callback_ == nullptr) return true;
  if (callback_->IsCancelled()) return false;
  total_ += bytes;
  callback_->SetProgress(total_);
  return true;
}

bool BackupContext::AddProgressInHalves(std::uint64_t bytes) {
  if (callback_ != nullptr) {
    if (callback_->IsCancelled()) return false;
    total_ += bytes / 2;
    callback_->SetProgress(total_);
  }
  total_ += bytes - bytes / 2;
  return true;
}

BackupDecision BackupContext::AskForSecurityWriting(const Common::Error& error) {
  if (callback_ == nullptr) return BackupDecision::Ignore;
  Error cause = EnableRestorePrivilege();
  if (!cause) cause = EnableSecurityPrivilege();
  if (!cause) cause = error;
  Error question =
      MakeMessageError(COMMON_ERROR_SITE, kSecurityWriteErrorCode, Common::Msg::SecurityWriteFailed);
  Error::SetCause(question, cause);
  return callback_->Ask(question, path_);
}

BackupDecision BackupContext::ProcessAlternateStreamError() {
  if (callback_ == nullptr) return BackupDecision::Ignore;
  return callback_->Ask(MakeMessageError(COMMON_ERROR_SITE, kAlternateStreamErrorCode,
                                         Common::Msg::AlternateStreamNotSupported),
                        path_);
}

// ---- Privileges

Common::Error EnablePrivilege(const wchar_t* name) {
  constexpr DWORD kAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  Common::KernelHandle token;
  if (!OpenThreadToken(GetCurrentThread(), kAccess, FALSE, token.put())) {
    const DWORD windows_error = GetLastError();
    if (windows_error != ERROR_CANT_OPEN_ANONYMOUS && windows_error != ERROR_NO_TOKEN) {
      return PrivilegeError(COMMON_ERROR_SITE, "OpenThreadToken");
    }
    if (!OpenProcessToken(GetCurrentProcess(), kAccess, token.put())) {
      return PrivilegeError(COMMON_ERROR_SITE, "OpenProcessToken");
    }
  }
  return EnableInToken(token.get(), name);
}

Common::Error EnableBackupPrivilege() {
  if (g_backup_privilege_enabled.load(std::memory_order_acquire)) return {};
  Error error = EnablePrivilege(L"SeBackupPrivilege");
  if (!error) g_backup_privilege_enabled.store(true, std::memory_order_release);
  return error;
}

Common::Error EnableRestorePrivilege() { return EnablePrivilege(L"SeRestorePrivilege"); }

Common::Error EnableSecurityPrivilege() { return EnablePrivilege(L"SeSecurityPrivilege"); }

// ---- FileHandle

FileHandle::FileHandle(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags_and_attributes,
                       DWORD share, LogonToken token)
    : token_(std::move(token)) {
  init(path, access, disposition, flags_and_attributes, share);
}

FileHandle::~FileHandle() { Close(); }

bool FileHandle::init(const wchar_t* path, DWORD access, DWORD disposition, DWORD flags_and_attributes,
                      DWORD share) {
  const Common::detail::NativeFileScope native;
  Close();
  path_ = path != nullptr ? path : L"";
  if (path == nullptr) return false;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return false;
  handle_.reset(Windows::LayerNT::Instance->CreateFileW(path, access, share, nullptr, disposition,
                                                        flags_and_attributes, nullptr));
  if (!handle_) {
    handle_.release();  // INVALID_HANDLE_VALUE: nothing to close
    const bool opening = disposition == OPEN_EXISTING;
    AssignError(Common::MakeWindowsFileError(
        COMMON_ERROR_SITE, "CreateFileW", path, opening ? kFileOpenErrorCode : kFileCreateErrorCode,
        Common::GetMessageText(opening ? Common::Msg::FileOpenFailed : Common::Msg::FileCreateFailed)));
  }
  return IsOpen();
}

void FileHandle::Close() {
  handle_.reset();
  if (!DeleteOnClose || path_.empty()) return;
  // An earlier failure stays in the state; only a failed impersonation replaces it, and then nothing is
  // deleted.
  SavedImpersonation saved;
  if (token_) {
    if (Error error = TokenSubstitutionExecutor::Impersonate(saved, token_.get())) {
      AssignError(std::move(error));
      return;
    }
  }
  if (!DeleteFileW(path_.c_str())) RemoveDirectoryW(path_.c_str());
}

// ---- NTBackupStream

NTBackupStream::~NTBackupStream() {
  if (read_context_ == nullptr) return;
  DWORD count = 0;
  const bool ok =
      g_file_calls.backup_read(nullptr, nullptr, 0, &count, TRUE, process_security_, &read_context_);
  COMMON_SAFE_ASSERT(ok);
}

void NTBackupStream::Read(void* buffer, std::uint32_t count, std::uint32_t& read) {
  read = 0;
  if (HasError()) return;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  DWORD delivered = 0;
  if (!g_file_calls.backup_read(file_, static_cast<LPBYTE>(buffer), count, &delivered, FALSE,
                                process_security_, &read_context_)) {
    const DWORD windows_error = GetLastError();
    const bool ended =
        windows_error == ERROR_SUCCESS ||
        (windows_error == ERROR_NOT_SUPPORTED && (read_context_ != nullptr || delivered > 0));
    if (!ended) {
      const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "BackupRead", 0, nullptr);
      AssignError(context_.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints));
    }
  }
  read = delivered;
  bytes_read_ += delivered;
}

std::int64_t NTBackupStream::SeekRel(std::int64_t distance) {
  if (HasError() || distance == 0) return static_cast<std::int64_t>(bytes_read_);
  if (distance < 0) {
    // The backup stream only moves forward.
    NotSupported(COMMON_ERROR_SITE);
    return static_cast<std::int64_t>(bytes_read_);
  }
  const auto count = static_cast<std::uint64_t>(distance);
  DWORD low_moved = 0, high_moved = 0;
  if (!g_file_calls.backup_seek(file_, static_cast<DWORD>(count), static_cast<DWORD>(count >> 32), &low_moved,
                                &high_moved, &read_context_)) {
    const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "BackupSeek", 0, nullptr);
    AssignError(context_.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints));
  }
  bytes_read_ += (static_cast<std::uint64_t>(high_moved) << 32) | low_moved;
  return static_cast<std::int64_t>(bytes_read_);
}

void NTBackupStream::Rewind() { NotSupported(COMMON_ERROR_SITE); }

std::uint64_t NTBackupStream::Size() {
  NotSupported(COMMON_ERROR_SITE);
  return 0;
}

std::int64_t NTBackupStream::Seek(std::int64_t) {
  NotSupported(COMMON_ERROR_SITE);
  return static_cast<std::int64_t>(bytes_read_);
}

std::int64_t NTBackupStream::SeekEnd(std::int64_t) {
  NotSupported(COMMON_ERROR_SITE);
  return static_cast<std::int64_t>(bytes_read_);
}

// ---- Raw encrypted files

NTFSEncryptedFile::NTFSEncryptedFile(const wchar_t* path, ULONG flags, const LogonToken& token) {
  const Common::detail::NativeFileScope native;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token, *this);
  if (HasError()) return;
  if (const DWORD result = g_file_calls.open_encrypted_file_raw(path, flags, &context_);
      result != ERROR_SUCCESS) {
    context_ = nullptr;
    SetLastError(result);
    AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "OpenEncryptedFileRawW", path, kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
  }
}

NTFSEncryptedFile::~NTFSEncryptedFile() {
  if (context_ != nullptr) g_file_calls.close_encrypted_file_raw(context_);
}

Common::Error EncryptedFileReader::ReadFrom(const wchar_t* path, bool is_directory) {
  cancelled = false;
  NTFSEncryptedFile file(path, is_directory ? kRawExportDirectory : kRawExportFile, token);
  if (file.Context() == nullptr) return context->WrapError(COMMON_ERROR_SITE, file.TakeError(), kEncryptedStepHints);
  const DWORD result = g_file_calls.read_encrypted_file_raw(ExportEncryptedData, this, file.Context());
  if (result == ERROR_SUCCESS) return {};
  if (writer->HasError()) return context->WrapError(COMMON_ERROR_SITE, HeldError(*writer), kEncryptedStepHints);
  if (cancelled) return Canceled(COMMON_ERROR_SITE);
  SetLastError(result);
  const Error cause = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "ReadEncryptedFileRaw", path, 0, nullptr);
  return context->WrapError(COMMON_ERROR_SITE, cause, kEncryptedStepHints);
}

DWORD WINAPI ExportEncryptedData(PBYTE bytes, PVOID reader_context, ULONG length) {
  auto* reader = static_cast<EncryptedFileReader*>(reader_context);
  file_backup_stream& writer = *reader->writer;
  try {
    std::unique_ptr<raw_data> block = writer.Create(length);
    if (!block) {
      writer.AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
      return kRawCallbackFailed;
    }
    if (length > 0) std::memcpy(block->data + block->offset, bytes, length);
    block->size = length;
    writer.Write(std::move(block));
  } catch (const Common::Error& error) {
    writer.AssignError(error);
  } catch (const std::bad_alloc&) {
    writer.AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
  }
  if (!reader->context->AddProgress(length)) {
    reader->cancelled = true;
    return kRawCallbackFailed;
  }
  return writer.HasError() ? kRawCallbackFailed : ERROR_SUCCESS;
}

DWORD WINAPI ImportEncryptedData(PBYTE buffer, PVOID writer_context, PULONG length) {
  auto* writer = static_cast<EncryptedFileWriter*>(writer_context);
  std::uint32_t delivered = 0;
  writer->chunk->Read(buffer, *length, delivered);
  if (writer->chunk->HasError()) return kRawCallbackFailed;
  *length = delivered;
  if (!writer->context->AddProgressInHalves(delivered)) {
    writer->cancelled = true;
    return kRawCallbackFailed;
  }
  return ERROR_SUCCESS;
}

void PrepareRawEncryption() {
  if (g_raw_encryption_prepared.load(std::memory_order_acquire)) return;
  void* context = nullptr;
  if (g_file_calls.open_encrypted_file_raw(L"", kRawExportFile, &context) == ERROR_SUCCESS &&
      context != nullptr) {
    g_file_calls.close_encrypted_file_raw(context);
  }
  g_raw_encryption_prepared.store(true, std::memory_order_release);
}
