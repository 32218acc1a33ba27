// The restore of one item from its chunks. An existing file is moved aside before the first chunk that
// writes it and put back when the restore fails, so that a failed restore leaves the target as it found it;
// a folder in a file's place is never moved.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/assert.h"
#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/winnt_backup_support.h"
#include "file/detail/winnt_file_backup.h"
#include "file/windows/win32_file.h"
#include "file/winnt_file_backup.h"
#include "winex/layer_nt.h"

namespace {

using Common::Error;
using Common::detail::g_file_calls;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kPieceSize = 0x10000;
// Equals the size of attributes_, which ReadHeader fills straight from the chunk; a larger value
// would write past that field.
constexpr std::uint32_t kHeaderSize = 4;
// Two 64-bit values: bytes 0 to 7 hold the last write time, bytes 8 to 15 the creation time, both
// in milliseconds.
constexpr std::uint32_t kTimesSize = 16;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// A folder can be opened as a handle only with the backup flag; the reparse flag opens a link
// itself and not what it points to.
constexpr DWORD kOpenAsItIs = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kInvalidOwner = 1307;
constexpr wchar_t kNetworkPrefix[] = L"\\\\?\\UNC\\";

Error Canceled(const Common::ErrorLocation& site, const Error& cause = {}) {
  return MakeMessageError(site, kCanceledErrorCode, Common::Msg::Canceled, cause);
}

// Call it straight after the failed system call, before another call can change the thread's last
// error.
Error RestoreError(const Common::ErrorLocation& site, const char* function, const wchar_t* path) {
  return Common::MakeWindowsFileError(site, function, path, kRestoreErrorCode,
                                      Common::GetMessageText(Common::Msg::RestoreFailed));
}

// A part of the item the restore went on without, for the host's log; error names the path.
void TraceDoneWithout(const Error& error) {
  Common::TraceError(4, error);
}

// The refusal to write a file's security when nobody was asked whether to go on without it.
Error SecurityRefused(const BackupContext& context, const Error& cause) {
  const Error question =
      MakeMessageError(COMMON_ERROR_SITE, kSecurityWriteErrorCode, Common::Msg::SecurityWriteFailed, cause);
  return context.WrapError(COMMON_ERROR_SITE, question, kStreamStepHints);
}

// Runs call under token; a failed impersonation is returned and nothing is called.
template <typename Call>
Error UnderToken(const LogonToken& token, Call call) {
  // saved lives until call has returned, so call runs entirely under the token; work that needs
  // the token's rights has to happen inside the lambda, not on its result afterwards.
  file_object state;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token, state);
  if (state.HasError()) return state.TakeError();
  return call();
}

std::int64_t ReadInt64(const std::uint8_t* bytes) {
  // The copy avoids an unaligned read, since the bytes may start anywhere in a buffer; the value
  // is taken in the machine's own byte order.
  std::int64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

FILETIME ToFileTimeStruct(std::int64_t milliseconds) {
  const auto value = static_cast<std::uint64_t>(Common::ToFileTime(milliseconds));
  // FILETIME wants two 32-bit halves: 0x01D0000012345678 becomes low 0x12345678 and high
  // 0x01D00000.
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Carries one item through its restore. Run reads the attributes first, because they decide
// between folder and file, then hands each chunk to RestoreChunk and applies attributes and times
// last. target_ records what became of an existing file, and Finish relies on it to undo or
// complete the work, so Finish has to follow Run whatever Run returned.
class Restorer {
 public:
  Restorer(const wchar_t* path, const file_restore_request& request, const LogonToken& token)
      : path_(path),
        request_(request),
        token_(token),
        context_(request.callback, path, false),
        open_flags_((request.flags & kRestoreNoAttributes) != 0 ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        file_(token) {}

  Error Run();
  // Closes the file and, after a failure, takes away what the restore wrote and puts the original back;
  // after success removes the original's copy. The result, or the failure to put the original back.
  Error Finish(const Error& result);

 private:
  // InPlace: the move aside failed; Kept: a folder where a file is restored, left where it is.
  enum class Target { Unknown, Absent, MovedAside, InPlace, Kept };

  bool IsDirectory() const { return (attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  Error ClearReadOnly();
  Error ReadHeader(file_backup_reader& reader, bool& found);
  Error CreateDirectoryItem();
  Error RestoreChunk(std::uint8_t type, i_file& chunk);
  Error RestoreStream(i_file& chunk);
  Error RestorePlainContent(i_file& chunk);
  Error OpenForContent();
  Error ReadTimes(i_file& chunk);
  Error ApplyAttributes();
  Error ApplyTimes();
  // Skips the chunk when the file already holds it; otherwise the failure to open it.
  Error SkipOrFail(i_file& chunk, const Error& open_error);
  // Before the first chunk that writes a file: false when an existing one cannot be moved aside.
  bool PrepareTarget();

  const wchar_t* path_;
  // Held by reference, like the path and the token, so the caller's objects have to outlive the
  // restorer.
  const file_restore_request& request_;
  const LogonToken& token_;
  BackupContext context_;
  DWORD attributes_ = 0;
  // Files are created anew; CreateDirectoryItem switches this to OPEN_EXISTING, since a folder
  // exists by the time its streams are opened.
  DWORD disposition_ = CREATE_ALWAYS;
  // With kRestoreNoAttributes the reparse flag is left out, so the opens that use this field
  // follow a link to its target.
  DWORD open_flags_;
  // Zero in either time means that it was not recorded or is to be kept, and that time is then
  // neither set nor compared.
  std::int64_t last_write_ = 0;
  std::int64_t creation_ = 0;
  FileHandle file_;
  Target target_ = Target::Unknown;
  // The attributes from before the read-only bit was cleared; INVALID_FILE_ATTRIBUTES when none
  // could be read. Finish puts them back after a failure.
  DWORD original_attributes_ = INVALID_FILE_ATTRIBUTES;
  // Full path of the original while target_ is MovedAside; cleared when no move succeeded.
  std::wstring aside_;
  // Why PrepareTarget returned false; kept because each later chunk that writes the file gets the
  // same refusal without a new attempt.
  Error move_error_;
};

Error Restorer::ClearReadOnly() {
  return UnderToken(token_, [&]() -> Error {
    // Recorded before anything is changed, as this is the one place where the original attributes
    // are read for Finish.
    original_attributes_ = Windows::LayerNT::Instance->GetFileAttributesW(path_);
    if (original_attributes_ == INVALID_FILE_ATTRIBUTES ||
        (original_attributes_ & FILE_ATTRIBUTE_READONLY) == 0) {
      return {};
    }
    if (SetFileAttributesW(path_, original_attributes_ & ~DWORD{FILE_ATTRIBUTE_READONLY})) return {};
    // A folder that keeps its read-only bit can still be written into, so only a file makes this a
    // failure.
    if ((original_attributes_ & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return RestoreError(COMMON_ERROR_SITE, "SetFileAttributesW", path_);
  });
}

Error Restorer::ReadHeader(file_backup_reader& reader, bool& found) {
  found = false;
  for (;;) {
    std::uint8_t type = 0;
    std::unique_ptr<i_file> chunk = reader.NextChunk(type);
    // Without a chunk the sequence has ended or broken; the reader's error, empty at a plain end,
    // tells Run which, while found stays false.
    if (!chunk || reader.HasError()) return reader.TakeError();
    // Chunks ahead of the attributes are passed over, because nothing can be restored before the
    // item's kind is known.
    if (type != kAttributesChunk) continue;
    chunk->Read(&attributes_, kHeaderSize);
    if (chunk->HasError()) return chunk->TakeError();
    if (!context_.AddProgress(kHeaderSize)) return Canceled(COMMON_ERROR_SITE);
    found = true;
    return {};
  }
}

Error Restorer::CreateDirectoryItem() {
  Error error = UnderToken(token_, [&]() -> Error {
    // An existing folder is as good as a new one, so restoring over it merges into it.
    if (!CreateDirectoryW(path_, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return RestoreError(COMMON_ERROR_SITE, "CreateDirectoryW", path_);
    }
    const DWORD existing = Windows::LayerNT::Instance->GetFileAttributesW(path_);
    // A folder made inside an encrypted one inherits encryption; it is taken off when the recorded
    // attributes lack it. The result is not checked, so a failed decryption does not stop the
    // restore.
    if ((attributes_ & FILE_ATTRIBUTE_ENCRYPTED) == 0 && existing != INVALID_FILE_ATTRIBUTES &&
        (existing & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
      DecryptFileW(path_, 0);
    }
    return {};
  });
  disposition_ = OPEN_EXISTING;
  return error;
}

bool Restorer::PrepareTarget() {
  // Settled states return at once, so a second content chunk does not move aside the file that the
  // first one has just written. A folder item needs no move and leaves target_ Unknown, which
  // keeps Finish from deleting it.
  if (IsDirectory() || target_ == Target::Absent || target_ == Target::MovedAside || target_ == Target::Kept) {
    return true;
  }
  if (target_ == Target::InPlace) return false;
  move_error_ = UnderToken(token_, [&]() -> Error {
    const DWORD existing = Windows::LayerNT::Instance->GetFileAttributesW(path_);
    if (existing == INVALID_FILE_ATTRIBUTES) {
      target_ = Target::Absent;
      return {};
    }
    // Another kind of item: the open and the comparison decide, the folder stays whole.
    if ((existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      target_ = Target::Kept;
      return {};
    }
    // A name of its own in the same folder, so that the move stays on the volume.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
      // For C:\a.txt, process 1234 and tick 5000 the name is C:\a.txt.1234-5000.restore~. Adding
      // attempt changes the name even when the tick count has not advanced between two tries.
      aside_ = std::wstring(path_) + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount() + attempt) + L".restore~";
      // Without flags the move neither replaces an existing file nor copies to another volume, so
      // a taken name shows up as an error and leads to the next try.
      if (MoveFileExW(path_, aside_.c_str(), 0)) {
        target_ = Target::MovedAside;
        return {};
      }
      // Another name would not help against any other error, such as a sharing violation, so the
      // loop stops.
      if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    aside_.clear();
    return RestoreError(COMMON_ERROR_SITE, "MoveFileExW", path_);
  });
  // Still Unknown means that the impersonation or the move failed, and move_error_ says which; the
  // file stays where it was.
  if (target_ == Target::Unknown) target_ = Target::InPlace;
  return target_ != Target::InPlace;
}

Error Restorer::Finish(const Error& result) {
  // Comes first because the open handle does not share deletion and would block the deletes and
  // moves below.
  file_.Close();
  if (target_ != Target::Absent && target_ != Target::MovedAside) {
    // A file, or a folder in a file's place, left where it was gets its read-only bit back.
    const bool kept_kind = target_ == Target::Kept || (original_attributes_ & FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (result && original_attributes_ != INVALID_FILE_ATTRIBUTES &&
        (original_attributes_ & FILE_ATTRIBUTE_READONLY) != 0 && kept_kind) {
      (void)UnderToken(token_, [&]() -> Error {
        SetFileAttributesW(path_, original_attributes_);
        return {};
      });
    }
    return result;
  }
  if (!result) {
    const Error left = UnderToken(token_, [&]() -> Error {
      // ClearReadOnly took the read-only bit off before the move, so the bit does not block this
      // delete.
      if (target_ == Target::MovedAside && !DeleteFileW(aside_.c_str())) {
        return RestoreError(COMMON_ERROR_SITE, "DeleteFileW", aside_.c_str());
      }
      return {};
    });
    // The restore stands; the host's log tells where the original's copy stayed.
    if (left) Common::TraceError(2, left);
    return result;
  }
  const Error kept = UnderToken(token_, [&]() -> Error {
    // The restore may already have made the new file read-only, for example when ApplyTimes fails
    // after ApplyAttributes, and DeleteFileW refuses such a file.
    SetFileAttributesW(path_, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path_);
    if (target_ != Target::MovedAside) return {};
    // The results above are not checked; replacing covers a new file that could not be deleted.
    if (!MoveFileExW(aside_.c_str(), path_, MOVEFILE_REPLACE_EXISTING)) {
      return RestoreError(COMMON_ERROR_SITE, "MoveFileExW", aside_.c_str());
    }
    // The moved file lost its read-only bit in ClearReadOnly, so the move alone would not bring it
    // back as it was.
    SetFileAttributesW(path_, original_attributes_);
    return {};
  });
  if (!kept) return result;
  // The original stays under its other name, which the error names; the restore's own failure goes to the log.
  Common::TraceError(2, result);
  return kept;
}

Error Restorer::SkipOrFail(i_file& chunk, const Error& open_error) {
  // Saved on entry because the comparison makes system calls of its own; a skipped chunk leaves
  // the last error of the failed open in place.
  const DWORD kept = GetLastError();
  if (CompareWithBackupStreams(chunk, path_, token_)) {
    SetLastError(kept);
    return {};
  }
  return context_.WrapError(COMMON_ERROR_SITE, open_error, kStreamStepHints);
}

Error Restorer::RestoreStream(i_file& chunk) {
  // The original is still in place and must not be truncated by CREATE_ALWAYS, so the chunk is
  // only compared with it.
  if (!PrepareTarget()) return SkipOrFail(chunk, move_error_);
  bool security = (request_.flags & kRestoreNoSecurity) == 0;
  const DWORD flags = open_flags_ | FILE_FLAG_BACKUP_SEMANTICS;
  if (security) {
    // This right is needed for the audit part of a file's security and is granted only with the
    // security privilege, which Run tries to enable. It is not asked for on network paths.
    const DWORD system_security = PathStartsWith(path_, kNetworkPrefix) ? 0 : ACCESS_SYSTEM_SECURITY;
    if (!file_.init(path_, kReadWrite | WRITE_DAC | WRITE_OWNER | system_security, disposition_, flags,
                    FILE_SHARE_READ)) {
      const Error refused = file_.TakeError();
      // A second open without the security rights tells the causes apart: if it works, only those
      // rights were refused and the user can decide; if it fails too, the file itself cannot be
      // opened.
      if (!file_.init(path_, kReadWrite, disposition_, flags, FILE_SHARE_READ)) {
        return SkipOrFail(chunk, file_.TakeError());
      }
      // Stays set on the early returns below, when the file exists but its content is not
      // complete, and is cleared after the last write.
      file_.DeleteOnClose = true;
      if (context_.Callback() == nullptr) return SecurityRefused(context_, refused);
      switch (context_.AskForSecurityWriting(refused)) {
        case BackupDecision::Cancel:
          return Canceled(COMMON_ERROR_SITE, refused);
        case BackupDecision::Ignore:
          // The handle now lacks the rights to write security, so BackupWrite has to be told to
          // leave it out.
          security = false;
          TraceDoneWithout(context_.WrapError(COMMON_ERROR_SITE, refused, kStreamStepHints));
          break;
        default:
          COMMON_SAFE_ASSERT(false);
          break;
      }
    }
  } else if (!file_.init(path_, kReadWrite, disposition_, flags, FILE_SHARE_READ)) {
    return SkipOrFail(chunk, file_.TakeError());
  }
  // SetFileAttributesW cannot set compression, so it is done here through the handle, ahead of the
  // content.
  if (Error error = StartCompression(file_, (attributes_ & FILE_ATTRIBUTE_COMPRESSED) != 0)) return error;
  if (Error error = DoBackupWrite(path_, file_, chunk, context_, security, token_)) return error;
  file_.DeleteOnClose = false;
  return {};
}

Error Restorer::OpenForContent() {
  // A handle left open by an earlier chunk is used again; opening with CREATE_ALWAYS once more
  // would empty the file.
  if (file_.IsOpen()) return {};
  if (!PrepareTarget()) return context_.WrapError(COMMON_ERROR_SITE, move_error_, kStreamStepHints);
  if (file_.init(path_, kReadWrite, disposition_, open_flags_, 0)) return {};
  return context_.WrapError(COMMON_ERROR_SITE, file_.TakeError(), kStreamStepHints);
}

Error Restorer::RestorePlainContent(i_file& chunk) {
  if (Error error = OpenForContent()) return error;
  file_.DeleteOnClose = true;
  if (Error error = StartCompression(file_, (attributes_ & FILE_ATTRIBUTE_COMPRESSED) != 0)) return error;
  if (Error error = FillFileFrom(file_, chunk, context_)) return error;
  file_.DeleteOnClose = false;
  return {};
}

Error Restorer::ReadTimes(i_file& chunk) {
  // Both times stay zero, which makes ApplyTimes return without touching the file.
  if ((request_.flags & kRestoreKeepTimes) != 0) return {};
  std::uint8_t record[kTimesSize];
  chunk.Read(record, kTimesSize);
  if (chunk.HasError()) return chunk.TakeError();
  if (!context_.AddProgress(kTimesSize)) return Canceled(COMMON_ERROR_SITE);
  // Only remembered here: chunks that follow may still write the file and so change its last write
  // time.
  last_write_ = ReadInt64(record);
  creation_ = ReadInt64(record + 8);
  return {};
}

Error Restorer::RestoreChunk(std::uint8_t type, i_file& chunk) {
  switch (type) {
    case kBackupStreamChunk:
      return RestoreStream(chunk);
    case kRawEncryptedChunk: {
      // The encrypted writer works by path, and a handle still open from an earlier chunk would
      // stand in its way, as it would in the way of the move aside.
      file_.Close();
      if (!PrepareTarget()) return context_.WrapError(COMMON_ERROR_SITE, move_error_, kEncryptedStepHints);
      EncryptedFileWriter writer{&chunk, &context_, false, token_};
      return writer.WriteTo(path_, IsDirectory());
    }
    case kPlainContentChunk:
      return RestorePlainContent(chunk);
    case kFileTimesChunk:
      return ReadTimes(chunk);
    // For a file these types only make sure that it is open, creating it if needed; nothing is
    // read from the chunk here.
    case 6:
    case 7:
      return IsDirectory() ? Error() : OpenForContent();
    default:
      // Other types are passed over without an error, and the restore goes on with the next chunk.
      return {};
  }
}

Error Restorer::ApplyAttributes() {
  if ((request_.flags & kRestoreNoAttributes) != 0) return {};
  return UnderToken(token_, [&]() -> Error {
    // A folder whose attributes cannot be set still counts as restored; for a file it is a
    // failure.
    if (SetFileAttributesW(path_, attributes_) || IsDirectory()) return {};
    // Always "access denied", over the call's own error when that is another.
    Error call = Common::MakeWindowsFileError(COMMON_ERROR_SITE, "SetFileAttributesW", path_,
                                              kFileAccessDeniedErrorCode,
                                              Common::GetMessageText(Common::Msg::FileAccessDenied));
    if (Error::GetCode(call) == kFileAccessDeniedErrorCode) return call;
    return MakeMessageError(COMMON_ERROR_SITE, kFileAccessDeniedErrorCode, Common::Msg::FileAccessDenied,
                            call);
  });
}

Error Restorer::ApplyTimes() {
  if (last_write_ == 0 && creation_ == 0) return {};
  // The file may be closed here, as after an encrypted chunk or for a folder without a stream. The
  // right to write attributes is enough for setting times, even on a file that ApplyAttributes
  // made read-only.
  if (!file_.IsOpen()) file_.init(path_, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, kOpenAsItIs, 0);
  if (!file_.IsOpen()) {
    // Nothing can be set: the times must already be the recorded ones.
    const DWORD kept = GetLastError();
    file_.TakeError();
    FileHandle check(path_, GENERIC_READ, OPEN_EXISTING, kOpenAsItIs, FILE_SHARE_READ, token_);
    Error result;
    if (!check.IsOpen()) {
      result = context_.WrapError(COMMON_ERROR_SITE, check.TakeError(), kStreamStepHints);
    } else {
      FILETIME creation = {}, access = {}, last_write = {};
      const bool read = GetFileTime(check.Handle(), &creation, &access, &last_write) != FALSE;
      const auto same = [](std::int64_t recorded, const FILETIME& time) {
        // The file's time is converted to the recorded unit first, so a difference smaller than a
        // millisecond does not count.
        return recorded == 0 || Common::FromFileTime(FileTimeValue(time)) == recorded;
      };
      // Differing or unreadable times fail a file but not a folder; a folder that cannot even be
      // opened for the check has already failed above.
      if (!(read && same(creation_, creation) && same(last_write_, last_write)) && !IsDirectory()) {
        // When the times were read but differ, the error should carry the reason of the failed
        // open; when reading failed, GetFileTime's own error stays.
        if (read) SetLastError(kept);
        result = context_.WrapError(COMMON_ERROR_SITE, RestoreError(COMMON_ERROR_SITE, "GetFileTime", path_),
                                    kStreamStepHints);
      }
    }
    SetLastError(kept);
    return result;
  }
  const FILETIME creation = ToFileTimeStruct(creation_);
  const FILETIME last_write = ToFileTimeStruct(last_write_);
  // A null pointer leaves that time unchanged: with creation_ 0 and last_write_ set, only the last
  // write time is written. The access time is never set.
  if (g_file_calls.set_file_time(file_.Handle(), creation_ != 0 ? &creation : nullptr, nullptr,
                                 last_write_ != 0 ? &last_write : nullptr)) {
    return {};
  }
  return context_.WrapError(COMMON_ERROR_SITE, RestoreError(COMMON_ERROR_SITE, "SetFileTime", path_),
                            kStreamStepHints);
}

Error Restorer::Run() {
  (void)EnableRestorePrivilege();
  (void)EnableSecurityPrivilege();
  PrepareRawEncryption();
  // Has to precede the chunks: a read-only file could not be opened for writing, and Finish needs
  // the attributes recorded here.
  if (Error error = ClearReadOnly()) return error;
  file_backup_reader& reader = *request_.reader;
  bool found = false;
  // A sequence without an attributes chunk ends the restore without an error and without writing
  // any content.
  if (Error error = ReadHeader(reader, found); error || !found) return error;
  if (IsDirectory()) {
    if (Error error = CreateDirectoryItem()) return error;
  }
  for (;;) {
    std::uint8_t type = 0;
    std::unique_ptr<i_file> chunk = reader.NextChunk(type);
    if (!chunk) break;
    if (Error error = RestoreChunk(type, *chunk)) return error;
  }
  // NextChunk returns null both at the end and on a broken sequence; this tells them apart before
  // the item gets its final attributes and times.
  if (Error error = reader.TakeSequenceError()) return error;
  // Attributes and times come after all content, since a read-only bit set earlier would block
  // later opens and later writes would change the last write time.
  if (Error error = ApplyAttributes()) return error;
  return ApplyTimes();
}

// One pass of DoBackupWrite over the pieces of the chunk.
class StreamWriter {
 public:
  StreamWriter(const wchar_t* path, FileHandle& file, BackupContext& context, bool process_security,
               const LogonToken& token)
      : path_(path), file_(file), context_(context), process_security_(process_security), token_(token) {}
  // Does nothing after an explicit Release, which clears the context; it matters when an exception
  // leaves Write.
  ~StreamWriter() { Release(); }

  Error Write(i_file& chunk);
  // Ends a started write; a failure of that replaces a result of success or "Canceled.".
  Error Release(Error result = {});

 private:
  enum class Outcome { Written, Ended, Failed };
  // One piece, asking about its failures; result holds the failure.
  Outcome WritePiece(std::uint8_t* piece, std::uint32_t count, Error& result);

  const wchar_t* path_;
  FileHandle& file_;
  BackupContext& context_;
  bool process_security_;
  const LogonToken& token_;
  // BackupWrite keeps its state here between calls: null before the first, then the same variable
  // each time until Release ends the write.
  void* write_context_ = nullptr;
  bool written_ = false;
};

StreamWriter::Outcome StreamWriter::WritePiece(std::uint8_t* piece, std::uint32_t count, Error& result) {
  for (;;) {
    DWORD written = 0;
    DWORD windows_error = ERROR_SUCCESS;
    Error failure;
    Error impersonation = UnderToken(token_, [&]() -> Error {
      if (g_file_calls.backup_write(file_.Handle(), piece, count, &written, FALSE, process_security_,
                                    &write_context_)) {
        return {};
      }
      windows_error = GetLastError();
      failure = context_.WrapError(COMMON_ERROR_SITE, RestoreError(COMMON_ERROR_SITE, "BackupWrite", path_),
                                   kStreamStepHints);
      return {};
    });
    if (impersonation) {
      result = std::move(impersonation);
      return Outcome::Failed;
    }
    // Taken before this call's bytes are counted, because the missing-path case below asks whether
    // an earlier call had already written something.
    const bool written_before = written_;
    if (written > 0) written_ = true;
    if (!failure) return Outcome::Written;

    // Without a callback a full disk ends as a cancel, with the failure as its cause.
    BackupDecision answer = BackupDecision::Cancel;
    if (windows_error == ERROR_DISK_FULL) {
      if (context_.Callback() != nullptr) answer = context_.Callback()->Ask(failure, path_);
    } else if ((windows_error == ERROR_ACCESS_DENIED || windows_error == kInvalidOwner) &&
               process_security_ && PathStartsWith(path_, kNetworkPrefix)) {
      if (context_.Callback() == nullptr) {
        result = SecurityRefused(context_, failure);
        return Outcome::Failed;
      }
      answer = context_.AskForSecurityWriting(failure);
      if (answer == BackupDecision::Ignore) {
        // A field and not a local, so the pieces that follow are written without security as well
        // and the question is not repeated.
        process_security_ = false;
        TraceDoneWithout(failure);
        continue;
      }
    } else if (windows_error == ERROR_PATH_NOT_FOUND && written_before) {
      answer = context_.ProcessAlternateStreamError();
    } else {
      result = std::move(failure);
      return Outcome::Failed;
    }
    switch (answer) {
      case BackupDecision::Cancel:
        result = Canceled(COMMON_ERROR_SITE, failure);
        return Outcome::Failed;
      case BackupDecision::Retry:
        continue;
      default:
        // Any other answer gives up the rest of the chunk but keeps what was written; Write then
        // reports success.
        TraceDoneWithout(failure);
        return Outcome::Ended;
    }
  }
}

Error StreamWriter::Write(i_file& chunk) {
  std::vector<std::uint8_t> piece(kPieceSize);
  Error result;
  for (;;) {
    std::uint32_t count = 0;
    chunk.Read(piece.data(), kPieceSize, count);
    bool stream_ended = false;
    if (chunk.HasError()) {
      Error error = chunk.TakeError();
      if (Error::GetCode(error) != Common::kEndOfFileErrorCode) {
        return context_.WrapError(COMMON_ERROR_SITE, error, kStreamStepHints);
      }
      // Bytes delivered with the end still go to the file.
      stream_ended = true;
      if (count == 0) return {};
    }
    const Outcome outcome = WritePiece(piece.data(), count, result);
    if (outcome == Outcome::Failed) return result;
    if (!context_.AddProgress(count)) return Canceled(COMMON_ERROR_SITE);
    // A piece that is not full is the last one: 100,000 bytes come as 65,536 and 34,464. A chunk
    // of exactly 65,536 needs another read, which finds the end.
    if (outcome == Outcome::Ended || stream_ended || count < kPieceSize) return {};
  }
}

Error StreamWriter::Release(Error result) {
  // Null when BackupWrite was never called, as for an empty chunk, so there is nothing to end.
  if (write_context_ == nullptr) return result;
  DWORD written = 0;
  const bool released =
      g_file_calls.backup_write(file_.Handle(), nullptr, 0, &written, TRUE, FALSE, &write_context_);
  write_context_ = nullptr;
  if (!released && (!result || Error::GetCode(result) == kCanceledErrorCode)) {
    return context_.WrapError(COMMON_ERROR_SITE, RestoreError(COMMON_ERROR_SITE, "BackupWrite", path_),
                              kStreamStepHints);
  }
  return result;
}

}  // namespace

Common::Error DoBackupWrite(const wchar_t* path, FileHandle& file, i_file& chunk, BackupContext& context,
                            bool process_security, const LogonToken& token) {
  StreamWriter writer(path, file, context, process_security, token);
  // Release runs on success, failure and cancel alike, so the context is freed before the caller
  // closes the file.
  return writer.Release(writer.Write(chunk));
}

Common::Error FillFileFrom(FileHandle& file, i_file& chunk, BackupContext& context) {
  std::vector<std::uint8_t> piece(kPieceSize);
  for (;;) {
    std::uint32_t count = 0;
    chunk.Read(piece.data(), kPieceSize, count);
    if (chunk.HasError()) return context.WrapError(COMMON_ERROR_SITE, chunk.TakeError(), kStreamStepHints);
    DWORD written = 0;
    const bool ok = g_file_calls.write_file(file.Handle(), piece.data(), count, &written, nullptr) != FALSE;
    // WriteFile can succeed with fewer bytes than asked and then leaves no error of its own; a
    // full disk is set as the reason before the error is built.
    if (ok && written != count) SetLastError(ERROR_DISK_FULL);
    if (!ok || written != count) {
      const Error cause =
          Common::MakeWindowsFileError(COMMON_ERROR_SITE, "WriteFile", Common::kWriteFileErrorCode,
                                       Common::GetMessageText(Common::Msg::FileWriteFailed));
      return context.WrapError(COMMON_ERROR_SITE, cause, kStreamStepHints);
    }
    if (!context.AddProgress(count)) return Canceled(COMMON_ERROR_SITE);
    if (count < kPieceSize) return {};
  }
}

Common::Error RestoreFile(const wchar_t* path, const file_restore_request& request, const LogonToken& token) {
  Restorer restorer(path, request, token);
  // Finish gets each result of Run, including an early failure, so a file moved aside is either
  // put back or its copy removed.
  return restorer.Finish(restorer.Run());
}
