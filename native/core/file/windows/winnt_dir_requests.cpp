// The control requests of the NT directory and of its listing.
#include "file/windows/winnt_dir_requests.h"

#include <new>
#include <type_traits>

#include "common/messages.h"
#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/winnt_request_api.h"
#include "file/path.h"
#include "file/windows/ntfs_struct.h"
#include "file/windows/win32_file.h"
#include "file/windows/winnt_dir.h"
#include "file/windows/winnt_iterator.h"
#include "file/winnt_file_backup.h"
#include "winex/layer_nt.h"

namespace Common::detail {

NtRequestCalls g_nt_request_calls = {SetFileShortNameW, EncryptFileW, DecryptFileW};

}  // namespace Common::detail

namespace {

using Common::WideChar;
using Common::WideString;
using Common::detail::g_file_calls;
using Common::detail::g_nt_request_calls;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kCreateFailedCode = 0x4000A;
constexpr std::uint32_t kRenameFailedCode = 0x40009;
constexpr std::uint32_t kAccessDeniedCode = 0x40014;
constexpr DWORD kFileSystemNameSize = 64;

Common::Error CallError(const Common::ErrorLocation& site, const char* function, const WideString& path,
                        std::uint32_t code, std::uint32_t message) {
  return Common::MakeWindowsFileError(site, function, path.c_str(), code, Common::GetMessageText(message));
}

const FILETIME* AsFileTime(std::int64_t milliseconds, FILETIME& time) {
  if (milliseconds == 0) return nullptr;
  const auto value = static_cast<std::uint64_t>(Common::ToFileTime(milliseconds));
  time.dwLowDateTime = static_cast<DWORD>(value);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return &time;
}

// The size of a security blob as its four items tell it.
std::size_t SecurityBlobSize(const std::uint8_t* blob) {
  std::size_t size = 0;
  for (int item = 0; item < 4; ++item) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(blob[size + i]) << (8 * i);
    size += 4 + length;
  }
  return size;
}

// A drive path for the delayed rename: resolved against base, without a final "\"; false for UNC, device and
// long-form paths and for names that do not resolve.
bool FormPendingPath(const WideString& base, const WideChar* name, WideString& result) {
  WideString path;
  if (!Common::ResolvePath(base.c_str(), name, path, false, false) || path.empty() || path[0] == '\\') {
    return false;
  }
  if (path.back() == '\\') path.pop_back();
  result = std::move(path);
  return true;
}

}  // namespace

void winnt_dir::IOCTL(void* request) {
  const std::uint32_t code = request != nullptr ? *static_cast<const std::uint32_t*>(request) : 0;
  switch (code) {
    case Common::kSetTimesRequest:
      SetTimes(*static_cast<Common::SetTimesRequest*>(request));
      return;
    case Common::kFileRecordsRequest: {
      auto& record = *static_cast<Common::FileRecordsRequest*>(request);
      CreateVolumeReader(record.reader);
      return;
    }
    case Common::kUsnJournalRequest: {
      auto& record = *static_cast<Common::UsnJournalRequest*>(request);
      CreateVolumeReader(record.journal);
      return;
    }
    case Common::kSetShortNameRequest:
      SetShortName(*static_cast<Common::SetShortNameRequest*>(request));
      return;
    case Common::kPendingRenameRequest:
      SchedulePendingRename(*static_cast<Common::PendingRenameRequest*>(request));
      return;
    case Common::kBackupEntryRequest: {
      auto& record = *static_cast<Common::BackupEntryRequest*>(request);
      WideString path;
      if (!FormRequestEntryPath(record.entry, path, Common::kFileOpenErrorCode,
                                Common::Msg::FileOpenFailed)) {
        return;
      }
      AssignError(BackupFileStreams(path.c_str(), record.backup, LogonToken(token_)));
      return;
    }
    case Common::kRestoreEntryRequest: {
      auto& record = *static_cast<Common::RestoreEntryRequest*>(request);
      WideString path;
      if (!FormRequestEntryPath(record.entry, path, kCreateFailedCode, Common::Msg::FileCreateFailed)) return;
      AssignError(RestoreFile(path.c_str(), record.restore, LogonToken(token_)));
      return;
    }
    case Common::kSetSecurityRequest:
      SetSecurity(*static_cast<Common::SetSecurityRequest*>(request));
      return;
    case Common::kCompressRequest:
      Compress(static_cast<Common::CompressRequest*>(request)->compress != 0);
      return;
    case Common::kMatchIteratorRequest: {
      auto& record = *static_cast<Common::MatchIteratorRequest*>(request);
      if (path_.empty() || record.pattern == nullptr ||
          Common::CheckFileName(record.pattern, true) == Common::kInvalidFileName) {
        break;
      }
      record.iterator = CheckIterator(CreateEntryIterator(record.pattern, true));
      return;
    }
    case Common::kEncryptRequest:
      Encrypt(*static_cast<Common::EncryptRequest*>(request));
      return;
    case Common::kFileSystemNameRequest:
      GetFileSystemName(static_cast<Common::FileSystemNameRequest*>(request)->name);
      return;
    case Common::kGetTokenRequest:
      static_cast<Common::GetTokenRequest*>(request)->token = token_;
      return;
    default:
      break;
  }
  win32_dir::IOCTL(request);
}

void winnt_dir::SetTimes(const Common::SetTimesRequest& request) {
  WideString path;
  if (!FormEntryPath(request.name, path, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed)) return;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  const Common::KernelHandle handle(Windows::LayerNT::Instance->CreateFileW(
      path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    AssignError(CallError(COMMON_ERROR_SITE, "OpenFileW", path, Common::kFileOpenErrorCode,
                          Common::Msg::FileOpenFailed));
    return;
  }
  FILETIME creation, access, write;
  if (g_file_calls.set_file_time(handle.get(), AsFileTime(request.creation, creation),
                                 AsFileTime(request.last_access, access),
                                 AsFileTime(request.last_write, write))) {
    AssignError(Common::Error());
  } else {
    AssignError(CallError(COMMON_ERROR_SITE, "SetFileTime", path, Common::kWriteFileErrorCode,
                          Common::Msg::FileWriteFailed));
  }
}

template <typename Reader>
void winnt_dir::CreateVolumeReader(std::unique_ptr<Reader>& reader) {
  WideString volume;
  if (!FindVolumePath(volume)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return;
  }
  using Impl =
      std::conditional_t<std::is_same_v<Reader, UsnJournal>, UsnJournalImpl, FileRecordInfoReaderImpl>;
  try {
    reader = std::make_unique<Impl>(volume.c_str());
    AssignError(Common::Error());
  } catch (const Common::Error& error) {
    AssignError(error);
  } catch (const std::bad_alloc&) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
  }
}

void winnt_dir::SetShortName(const Common::SetShortNameRequest& request) {
  const Common::KernelHandle handle(OpenFile(request.name, nullptr, GENERIC_WRITE | DELETE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS));
  if (handle == nullptr || HasError()) return;
  if (g_nt_request_calls.set_file_short_name(handle.get(), request.short_name)) {
    AssignError(Common::Error());
  } else {
    AssignError(CallError(COMMON_ERROR_SITE, "SetFileShortNameW", path_, kRenameFailedCode,
                          Common::Msg::FileRenameFailed));
  }
}

void winnt_dir::SchedulePendingRename(const Common::PendingRenameRequest& request) {
  WideString source, target;
  const bool has_target = request.target != nullptr && request.target[0] != 0;
  if (request.source == nullptr || !FormPendingPath(path_, request.source, source) ||
      (has_target && !FormPendingPath(path_, request.target, target))) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, kRenameFailedCode, Common::Msg::FileRenameFailed));
    return;
  }
  // Under the directory's token, so that a service acting for a user schedules only what that user may.
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  if (MoveFileExW(source.c_str(), has_target ? target.c_str() : nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    AssignError(Common::Error());
  } else {
    AssignError(CallError(COMMON_ERROR_SITE, "MoveFileExW", source, kRenameFailedCode,
                          Common::Msg::FileRenameFailed));
  }
}

bool winnt_dir::FormRequestEntryPath(const file_identifier* entry, WideString& path, std::uint32_t code,
                                     std::uint32_t message) {
  if (entry == nullptr) return FormEntryPath(L".", path, code, message);
  const auto* identifier = dynamic_cast<const the_identifier*>(entry);
  return FormEntryPath(identifier != nullptr ? identifier->GetName() : nullptr, path, code, message);
}

bool winnt_dir::FormOwnPath(WideString& path) {
  if (GetFullPath(nullptr, path, false, false)) return true;
  AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
  return false;
}

void winnt_dir::SetSecurity(const Common::SetSecurityRequest& request) {
  WideString path;
  if (!FormEntryPath(request.name, path, kCreateFailedCode, Common::Msg::FileCreateFailed)) return;
  Common::SecurityInfoSet set;
  if (request.blob == nullptr || !set.Read(request.blob, SecurityBlobSize(request.blob))) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kWriteFileErrorCode, Common::Msg::FileWriteFailed));
    return;
  }
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  AssignError(set.Apply(path.c_str()));
}

void winnt_dir::Compress(bool on) {
  WideString path;
  if (!FormOwnPath(path)) return;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  const Common::KernelHandle handle(Windows::LayerNT::Instance->CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    AssignError(CallError(COMMON_ERROR_SITE, "OpenFileW", path, Common::kFileOpenErrorCode,
                          Common::Msg::FileOpenFailed));
    return;
  }
  AssignError(Common::SetCompressAttributes(handle.get(), on));
}

void winnt_dir::Encrypt(const Common::EncryptRequest& request) {
  WideString path;
  if (!FormEntryPath(request.name, path, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed)) return;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  const bool done = request.encrypt ? g_nt_request_calls.encrypt_file(path.c_str())
                                    : g_nt_request_calls.decrypt_file(path.c_str(), 0);
  if (done) {
    AssignError(Common::Error());
  } else {
    AssignError(CallError(COMMON_ERROR_SITE, request.encrypt ? "EncryptFileW" : "DecryptFileW", path,
                          kAccessDeniedCode, Common::Msg::FileAccessDenied));
  }
}

void winnt_dir::GetFileSystemName(WideChar* name) {
  name[0] = 0;
  WideString path;
  if (!FormOwnPath(path)) return;
  DWORD component_length = 0, flags = 0;
  const auto query = [&](const WideString& root) {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return false;
    return GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &component_length, &flags,
                                 reinterpret_cast<LPWSTR>(name), kFileSystemNameSize) != FALSE;
  };
  bool done = query(path);
  if (HasError()) return;
  if (!done && GetLastError() == ERROR_DIR_NOT_ROOT) {
    if (!FindVolumePath(path)) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
      return;
    }
    done = query(path);
    if (HasError()) return;
  }
  if (done) {
    AssignError(Common::Error());
  } else {
    AssignError(CallError(COMMON_ERROR_SITE, "GetVolumeInformationW", path, Common::kFileOpenErrorCode,
                          Common::Msg::FileOpenFailed));
  }
}

void winnt_nt_iterator::IOCTL(void* request) {
  const std::uint32_t code = request != nullptr ? *static_cast<const std::uint32_t*>(request) : 0;
  if (code != Common::kGetSecurityRequest) {
    file_object::IOCTL(request);
    return;
  }
  if (HasError() || current_ == nullptr) return;
  auto& record = *static_cast<Common::GetSecurityRequest*>(request);
  Common::SecurityInfoSet set;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return;
    set.Capture(EntryPath().c_str());
  }
  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> blob = set.Write(size);
  record.blob = blob.release();
  record.size = size;
}
