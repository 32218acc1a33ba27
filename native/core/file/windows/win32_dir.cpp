#include "file/windows/win32_dir.h"

#include <winioctl.h>

#include <memory>
#include <new>

#include "common/messages.h"
#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/winnt_backup.h"
#include "file/path.h"
#include "file/windows/win32_file.h"
#include "file/windows/win32_shell.h"
#include "file/windows/winnt_dir.h"

namespace {

using Common::WideChar;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// "C:\.." resolves to the namespace root.
constexpr WideChar kNamespaceRootPath[] = {'C', ':', '\\', '.', '.', 0};

using Common::detail::MakeMessageError;

std::size_t Length(const WideChar* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool IsDriveName(const WideChar* name) {
  const WideChar letter = name[0];
  return ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && name[1] == ':' &&
         name[2] == 0;
}

}  // namespace

win32_dir::win32_dir(const WideChar* path, LogonToken token)
    : path_(path != nullptr ? path : L""), token_(std::move(token)) {}

win32_dir::~win32_dir() {
  if (GetNotificationCookie() != 0) EnableNotification(nullptr);
}

// The opening routine: every open of a file ends here.
rio_file* win32_dir::OpenFile(const WideChar* name, security_provider* security, DWORD access, bool share,
                              DWORD disposition) {
  const DWORD share_mode = share ? kShareAll : (access & GENERIC_WRITE) != 0 ? 0 : FILE_SHARE_READ;
  Common::KernelHandle handle(
      OpenFile(name, security, access, share_mode, disposition, FILE_ATTRIBUTE_NORMAL));
  if (handle == nullptr) return nullptr;
  AssignError(Common::Error());
  auto* file = new (std::nothrow) win32_file(handle.get());
  if (file == nullptr) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
  } else {
    handle.release();  // the file owns it
  }
  return file;
}

rio_file* win32_dir::OpenFile(const file_identifier* id, DWORD access, bool share) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  if (identifier == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenFile(identifier->GetName(), nullptr, access, share, OPEN_EXISTING);
}

rio_file* win32_dir::OpenFile(iterator* iter, DWORD access, bool share) {
  const WideChar* name = iter != nullptr && !iter->HasError() ? iter->GetName() : nullptr;
  if (name == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenFile(name, nullptr, access, share, OPEN_EXISTING);
}

si_file* win32_dir::OpenI(const file_identifier* id, bool share) {
  return OpenFile(id, GENERIC_READ, share);
}
si_file* win32_dir::OpenI(iterator* iter, bool share) {
  return OpenFile(iter, GENERIC_READ, share);
}
si_file* win32_dir::OpenI(const WideChar* name, bool share) {
  return OpenFile(name, nullptr, GENERIC_READ, share, OPEN_EXISTING);
}
o_file* win32_dir::OpenO(const file_identifier* id, bool share) {
  return OpenFile(id, GENERIC_WRITE, share);
}
o_file* win32_dir::OpenO(iterator* iter, bool share) {
  return OpenFile(iter, GENERIC_WRITE, share);
}
o_file* win32_dir::OpenO(const WideChar* name, bool share) {
  return OpenFile(name, nullptr, GENERIC_WRITE, share, OPEN_EXISTING);
}
rio_file* win32_dir::OpenIO(const file_identifier* id, bool share) {
  return OpenFile(id, GENERIC_READ | GENERIC_WRITE, share);
}
rio_file* win32_dir::OpenIO(iterator* iter, bool share) {
  return OpenFile(iter, GENERIC_READ | GENERIC_WRITE, share);
}
rio_file* win32_dir::OpenIO(const WideChar* name, bool share) {
  return OpenFile(name, nullptr, GENERIC_READ | GENERIC_WRITE, share, OPEN_EXISTING);
}
rio_file* win32_dir::CreateO(const WideChar* name, bool share, security_provider* security) {
  return OpenFile(name, security, GENERIC_READ | GENERIC_WRITE, share, CREATE_ALWAYS);
}
rio_file* win32_dir::CreateNewO(const WideChar* name, bool share, security_provider* security) {
  return OpenFile(name, security, GENERIC_READ | GENERIC_WRITE, share, CREATE_NEW);
}

rio_dir* win32_dir::OpenDir(iterator* iter) {
  const WideChar* name = iter != nullptr && !iter->HasError() ? iter->GetName() : nullptr;
  if (name == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenDir(name);
}

rio_dir* win32_dir::OpenDir(const WideChar* name) {
  return OpenWin32Dir(name);
}

i_dir* win32_dir::OpenSpecialDir(std::uint32_t number) {
  switch (number) {
    case special_computer:
      return OpenDir(kNamespaceRootPath);
    case special_common_appdata:
    case special_appdata:
    case special_local_appdata:
    case special_common_appdata_alias:
      break;
    default:
      AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
      return nullptr;
  }
  const std::unique_ptr<i_dir> desktop(CreateDesktopDir());
  if (desktop == nullptr) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  const std::unique_ptr<i_dir> folder(desktop->OpenSpecialDir(number));
  if (folder == nullptr) {
    AssignError(desktop->TakeError());
    return nullptr;
  }
  const WideChar* path = folder->GetPath();
  if (path == nullptr || path[0] == 0) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  const std::unique_ptr<rio_dir> root(OpenDir(kNamespaceRootPath));
  if (root == nullptr) return nullptr;
  rio_dir* result = root->OpenDir(path);
  AssignError(root->TakeError());
  return result;
}

int win32_dir::GetRelation(i_dir* other) {
  if (other == nullptr) return relation_unrelated;
  if (other == static_cast<i_dir*>(this)) return relation_same;
  const std::size_t length = path_.size();
  const WideChar* other_path = other->GetPath();
  if (other_path == nullptr) return length != 0 ? relation_unrelated : relation_same;
  const std::size_t other_length = Length(other_path);
  if (length != 0 && (other_length < length || !ComparePaths(path_.c_str(), other_path, length))) {
    return relation_unrelated;
  }
  return other_length > length ? relation_inside : relation_same;
}

void win32_dir::EnableNotification(change_notifier* notifier) {
  const std::uint32_t cookie = GetNotificationCookie();
  if (notifier == nullptr) {
    Common::SetDirNotification(cookie, nullptr, nullptr, nullptr);
    SetNotificationCookie(0);
    AssignError(Common::Error());
    return;
  }
  std::uint32_t result = 0;
  if (cookie == 0) {
    if (path_.empty()) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
      return;
    }
    HANDLE handle = OpenNotification();
    if (handle == nullptr) return;
    result = Common::SetDirNotification(0, handle, this, notifier);
  } else {
    result = Common::SetDirNotification(cookie, nullptr, this, notifier);
  }
  SetNotificationCookie(result);
  AssignError(result == 0 ? MakeMessageError(COMMON_ERROR_SITE, Common::kFileReadErrorCode,
                                             Common::Msg::FileReadFailed)
                          : Common::Error());
}

void win32_dir::AcknowledgeNotification() {
  if (GetNotificationCookie() != 0) Common::RearmDirNotification(GetNotificationCookie());
}

rio_file* win32_dir::OpenNoCache(const WideChar* name, std::uint32_t mode, bool share) {
  const bool acceptable =
      name != nullptr &&
      (path_.empty() ? IsDriveName(name) : Common::CheckFileName(name, false) == Common::kPlainFileName);
  if (sector_size_ == 0 || !acceptable) {
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return nullptr;
  }
  static constexpr DWORD kDispositions[] = {CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS};
  const DWORD disposition = mode < 3 ? kDispositions[mode] : 0;
  Common::KernelHandle handle(OpenFile(name, nullptr, GENERIC_READ | GENERIC_WRITE, share ? kShareAll : 0,
                                       disposition, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL));
  if (handle == nullptr) return nullptr;
  AssignError(Common::Error());
  auto* file = new (std::nothrow) win32_nocache_file(handle.get(), sector_size_);
  if (file == nullptr) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
  } else {
    handle.release();  // the file owns it
  }
  return file;
}

void win32_dir::IOCTL(void* request) {
  const std::uint32_t code = request != nullptr ? *static_cast<const std::uint32_t*>(request) : 0;
  switch (code) {
    case Common::kSetPasswordRequest: {
      const auto* record = static_cast<const Common::SetPasswordRequest*>(request);
      AssignError(SubstToken::CreateLogonToken(record->user, record->password, token_));
      return;
    }
    case Common::kReparsePointRequest:
      GetReparsePointIoctl(*static_cast<Common::ReparsePointRequest*>(request));
      return;
    case Common::kGetSystemPathRequest:
      static_cast<Common::GetSystemPathRequest*>(request)->path = GetPath();
      AssignError(Common::Error());
      return;
    case Common::kNoCacheDirRequest:
      static_cast<Common::NoCacheDirRequest*>(request)->dir = this;
      AssignError(Common::Error());
      return;
    case Common::kBackupOpenRequest:
      OpenForBackup(*static_cast<Common::BackupOpenRequest*>(request));
      return;
    default:
      AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  }
}

void win32_dir::GetReparsePointIoctl(Common::ReparsePointRequest& request) {
  const Common::KernelHandle handle(OpenFile(request.path, nullptr, GENERIC_READ, FILE_SHARE_READ,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
  if (handle == nullptr) return;
  DWORD returned = 0;
  if (Common::detail::g_file_calls.device_io_control(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0,
                                                     request.buffer, request.buffer_size, &returned,
                                                     nullptr)) {
    request.returned = returned;
    AssignError(Common::Error());
  } else {
    const auto windows_error = static_cast<std::int32_t>(GetLastError());
    Common::Error error =
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileReadErrorCode, Common::Msg::FileReadFailed);
    AssignError(Common::Error::AddWindowsError(error, windows_error));
  }
}

void win32_dir::OpenForBackup(Common::BackupOpenRequest& request) {
  request.file = nullptr;
  EnableBackupPrivilege();
  Common::KernelHandle handle(OpenFile(request.path, nullptr, GENERIC_READ,
                                       request.share ? kShareAll : FILE_SHARE_READ, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL));
  if (handle == nullptr) return;
  AssignError(Common::Error());
  request.file = new (std::nothrow) win32_file(handle.get());
  if (request.file == nullptr) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
  } else {
    handle.release();  // the file owns it
  }
}

win32_dir::letter_iterator* win32_dir::GetLetterIterator() {
  return new (std::nothrow) letter_iterator(GetLogicalDrives());
}

void win32_dir::letter_iterator::Next() {
  if (HasError()) return;
  type_ = 0;
  file_index_ = 0;
  while (name_[0] < 'Z') {
    ++name_[0];
    if ((drive_mask_ & (1u << (name_[0] - 'A'))) != 0) return;
  }
  AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode, Common::Msg::EndOfFile));
}

void win32_dir::letter_iterator::Find(WideChar letter) {
  name_[0] = static_cast<WideChar>(letter & ~0x20);
  type_ = 0;
  file_index_ = 0;
  const bool present = name_[0] >= 'A' && name_[0] <= 'Z' && (drive_mask_ & (1u << (name_[0] - 'A'))) != 0;
  AssignError(present
                  ? Common::Error()
                  : MakeMessageError(COMMON_ERROR_SITE, Common::kEndOfFileErrorCode, Common::Msg::EndOfFile));
}

file_identifier* win32_dir::letter_iterator::GetIdentifier() {
  if (HasError()) return nullptr;
  const char extra[3] = {static_cast<char>(name_[0]), ':', 0};
  return the_identifier::Create(name_, extra, sizeof extra);
}

const WideChar* win32_dir::letter_iterator::GetName() {
  return HasError() ? nullptr : name_;
}

std::uint32_t win32_dir::letter_iterator::GetType() {
  if (HasError()) return kind_unknown_drive;
  if (type_ == 0) {
    const char root[4] = {static_cast<char>(name_[0]), ':', '\\', 0};
    type_ = Common::MapDriveType(GetDriveTypeA(root));
  }
  return type_;
}

std::uint64_t win32_dir::letter_iterator::InodeId() {
  if (HasError()) return 0;
  if (file_index_ == 0) {
    const WideChar root[4] = {name_[0], ':', '\\', 0};
    const Common::KernelHandle handle(CreateFileW(root, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
      return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(handle.get(), &info)) {
      file_index_ = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    } else {
      AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    }
  }
  return file_index_;
}

namespace {

win32_dir* NewNtDir(const WideChar* path) {
  try {
    return new winnt_dir(path, LogonToken());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

win32_dir* CreateRootDir() {
  // Taken once: later changes of the current folder do not move the root.
  static const Common::WideString kept = [] {
    WideChar buffer[MAX_PATH + 1];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, buffer);
    Common::WideString path;
    if (length == 0 || length > MAX_PATH || !Common::ResolvePath(L"", buffer, path, false, false))
      path.clear();
    return path;
  }();
  return NewNtDir(kept.c_str());
}

win32_dir* CreateEmptyRootDir() {
  return NewNtDir(L"");
}
