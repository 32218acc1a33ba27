#include "file/windows/winnt_dir.h"

#include <winioctl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/assert.h"
#include "common/messages.h"
#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/native_scope.h"
#include "file/detail/winnt_dir_api.h"
#include "file/path.h"

namespace {

using Common::WideChar;
using Common::WideString;

constexpr std::uint32_t kFileCreateFailedCode = 0x4000A;
constexpr std::uint32_t kFileDeleteFailedCode = 0x40008;
constexpr std::uint32_t kFileRenameFailedCode = 0x40009;
// The largest reparse data a junction may carry.
constexpr std::size_t kReparseBufferLimit = 16384;
constexpr std::size_t kTempPathCapacity = 260;

using Common::detail::MakeMessageError;

// The security record of a creation, released at the end of the scope.
class CreationSecurity {
 public:
  explicit CreationSecurity(security_provider* provider) : provider_(provider) {}
  CreationSecurity(const CreationSecurity&) = delete;
  CreationSecurity& operator=(const CreationSecurity&) = delete;
  ~CreationSecurity() {
    if (attributes_ != nullptr) provider_->Release();
  }

  // Null with the error when the record cannot be had; the record, or null without a provider. A refusal of
  // the provider's preparation carries its Windows error when name_refusal is set.
  SECURITY_ATTRIBUTES* Get(Common::Error& error, bool name_refusal = false) {
    if (provider_ == nullptr) return nullptr;
    attributes_ = provider_->Get();
    if (attributes_ == nullptr) {
      error = MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
      return nullptr;
    }
    if (const std::uint32_t refusal = provider_->Prepare(); refusal != 0 && name_refusal) {
      SetLastError(refusal);
      error =
          Common::MakeWindowsFileError(COMMON_ERROR_SITE, "GetSecurityAttributes", kFileAccessDeniedErrorCode,
                                       Common::GetMessageText(Common::Msg::FileAccessDenied));
      return nullptr;
    } else if (refusal != 0) {
      error = MakeMessageError(COMMON_ERROR_SITE, kFileAccessDeniedErrorCode, Common::Msg::FileAccessDenied);
      return nullptr;
    }
    return attributes_;
  }

  // The record for an entry call, whose refusal names the provider's error; false with the error in owner.
  bool Acquire(file_object& owner, SECURITY_ATTRIBUTES*& attributes) {
    Common::Error error;
    attributes = Get(error, true);
    if (!error) return true;
    owner.AssignError(std::move(error));
    return false;
  }

 private:
  security_provider* provider_;
  SECURITY_ATTRIBUTES* attributes_ = nullptr;
};

// The error of a failed Windows call on path, from the thread's last error.
Common::Error CallError(const Common::ErrorLocation& site, const char* function, const WideString& path,
                        std::uint32_t code, std::uint32_t message) {
  return Common::MakeWindowsFileError(site, function, path.c_str(), code, Common::GetMessageText(message));
}

}  // namespace

bool winnt_dir::GetFullPath(const WideChar* name, WideString& result, bool streams, bool wildcards) const {
  constexpr WideChar kChild[] = {'x', 0};
  WideString path;
  if (!Common::ResolvePath(path_.c_str(), name != nullptr ? name : kChild, path, streams, wildcards)) {
    return false;
  }
  path.pop_back();
  if (name == nullptr) path.pop_back();  // the "x"
  if (path.empty() || path[0] != '\\') {
    path.insert(0, L"\\\\?\\");
  } else if (path.size() < 3 || path[2] != '?') {
    path.insert(1, L"\\?\\UNC");
  }
  result = std::move(path);
  return true;
}

bool winnt_dir::FindVolumePath(WideString& result) {
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) return false;
  std::vector<WideChar> volume(path.size() + 1);
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return false;
  if (!GetVolumePathNameW(path.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) return false;
  result = volume.data();
  return true;
}

rio_dir* winnt_dir::OpenWin32Dir(const WideChar* name) {
  WideString path;
  if (!Common::ResolvePath(path_.c_str(), name, path, false, false)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  try {
    auto* dir = new winnt_dir(path.c_str(), token_);
    AssignError(Common::Error());
    return dir;
  } catch (const std::bad_alloc&) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
    return nullptr;
  }
}

HANDLE winnt_dir::OpenFile(const WideChar* name, security_provider* security, DWORD access, DWORD share,
                           DWORD disposition, DWORD flags_and_attributes) {
  const Common::detail::NativeFileScope native;
  const bool creating = disposition == CREATE_ALWAYS || disposition == CREATE_NEW;
  WideString path;
  if (name == nullptr || !GetFullPath(name, path, true, false)) {
    AssignError(
        creating
            ? MakeMessageError(COMMON_ERROR_SITE, kFileCreateFailedCode, Common::Msg::FileCreateFailed)
            : MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  CreationSecurity creation(security);
  Common::Error security_error;
  SECURITY_ATTRIBUTES* attributes = creation.Get(security_error);
  if (security_error) {
    AssignError(std::move(security_error));
    return nullptr;
  }
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return nullptr;
  HANDLE handle =
      CreateFileW(path.c_str(), access, share, attributes, disposition, flags_and_attributes, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  if (creating) {
    const char* function =
        (flags_and_attributes & FILE_FLAG_NO_BUFFERING) != 0 ? "CreateFileNoCacheW" : "CreateFileW";
    AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, function, path.c_str(), kFileCreateFailedCode,
                                             Common::GetMessageText(Common::Msg::FileCreateFailed)));
  } else {
    AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "OpenFileW", path.c_str(),
                                             Common::kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
  }
  return nullptr;
}

HANDLE winnt_dir::OpenNotification() {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return nullptr;
  constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
  HANDLE handle = FindFirstChangeNotificationW(path.c_str(), FALSE, kChanges);
  if (handle != INVALID_HANDLE_VALUE) return handle;
  AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "FindFirstChangeNotificationW", path.c_str(),
                                           Common::kFileOpenErrorCode,
                                           Common::GetMessageText(Common::Msg::FileOpenFailed)));
  return nullptr;
}

bool winnt_dir::ComparePaths(const WideChar* a, const WideChar* b, std::size_t length) {
  if (std::char_traits<WideChar>::compare(a, b, length) == 0) return true;
  WideChar* buffer = new (std::nothrow) WideChar[2 * length + 1];
  if (buffer == nullptr) return false;
  std::char_traits<WideChar>::copy(buffer, a, length);
  std::char_traits<WideChar>::copy(buffer + length, b, length);
  const auto count = static_cast<DWORD>(2 * length);
  if (CharUpperBuffW(buffer, count) < count) CharUpperBuffW(buffer + length, static_cast<DWORD>(length));
  const bool equal = std::char_traits<WideChar>::compare(buffer, buffer + length, length) == 0;
  delete[] buffer;
  return equal;
}

std::uint32_t winnt_dir::GetSectorSize() {
  sector_size_ = 512;
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) return sector_size_;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  BOOL done = FALSE;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return sector_size_;
    done =
        GetDiskFreeSpaceW(path.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters);
  }
  if (!done && GetLastError() == ERROR_DIR_NOT_ROOT && FindVolumePath(path)) {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return sector_size_;
    done =
        GetDiskFreeSpaceW(path.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters, &clusters);
  }
  if (done && bytes_per_sector != 0) sector_size_ = bytes_per_sector;
  AssignError(Common::Error());
  return sector_size_;
}

int winnt_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  const auto* first = dynamic_cast<const the_identifier*>(a);
  const auto* second = dynamic_cast<const the_identifier*>(b);
  const WideChar* empty = L"";
  return CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, first != nullptr ? first->GetName() : empty,
                        -1, second != nullptr ? second->GetName() : empty, -1) -
         2;
}

bool winnt_dir::FormEntryPath(const WideChar* name, WideString& path, std::uint32_t code,
                              std::uint32_t message) {
  if (name != nullptr && GetFullPath(name, path, false, false)) return true;
  AssignError(MakeMessageError(COMMON_ERROR_SITE, code, message));
  return false;
}

template <typename Call>
bool winnt_dir::CallUnderToken(const WideString& path, const char* function, std::uint32_t code,
                               std::uint32_t message, Call call) {
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return false;
  if (call()) return true;
  AssignError(CallError(COMMON_ERROR_SITE, function, path, code, message));
  return false;
}

i_dir* winnt_dir::OpenSpecialDir(std::uint32_t number) {
  if (number != special_temp) return win32_dir::OpenSpecialDir(number);
  WideChar buffer[kTempPathCapacity];
  DWORD length = 0;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return nullptr;
    length = GetTempPathW(kTempPathCapacity, buffer);
  }
  if (length == 0 || length >= kTempPathCapacity) {
    if (length != 0) SetLastError(ERROR_INSUFFICIENT_BUFFER);
    AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "GetTempPathW", Common::kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
    return nullptr;
  }
  WideString path;
  if (!Common::ResolvePath(L"", buffer, path, false, false)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
    return nullptr;
  }
  return OpenWin32Dir(path.c_str());
}

std::uint32_t winnt_dir::GetVolumeType() {
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) return kind_unknown_drive;
  UINT type = DRIVE_UNKNOWN;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return kind_remote;
    type = GetDriveTypeW(path.c_str());
  }
  if (type == DRIVE_NO_ROOT_DIR && FindVolumePath(path)) {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return kind_remote;
    type = GetDriveTypeW(path.c_str());
  }
  return Common::MapDriveType(type);
}

void winnt_dir::GetDriveSize(std::uint64_t& total, std::uint64_t& free, std::uint64_t& available) {
  const Common::detail::NativeFileScope native;
  total = free = available = 0;
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, Common::kFileReadErrorCode, Common::Msg::FileReadFailed));
    return;
  }
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  ULARGE_INTEGER caller = {}, bytes = {}, unused = {};
  BOOL done = GetDiskFreeSpaceExW(path.c_str(), &caller, &bytes, &unused);
  if (!done && GetLastError() == ERROR_ACCESS_DENIED) {
    WideChar volume[MAX_PATH] = {};
    if (!GetVolumePathNameW(path.c_str(), volume, MAX_PATH - 1)) {
      AssignError(CallError(COMMON_ERROR_SITE, "GetVolumePathNameW", path, Common::kFileReadErrorCode,
                            Common::Msg::FileReadFailed));
      return;
    }
    path = volume;
    done = GetDiskFreeSpaceExW(path.c_str(), &caller, &bytes, &unused);
  }
  if (!done) {
    AssignError(CallError(COMMON_ERROR_SITE, "GetDiskFreeSpaceExW", path, Common::kFileReadErrorCode,
                          Common::Msg::FileReadFailed));
    return;
  }
  total = bytes.QuadPart;
  free = unused.QuadPart;
  available = caller.QuadPart;
}

void winnt_dir::GetVolumeLabel(WideChar* buffer, std::uint32_t size) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!GetFullPath(nullptr, path, false, false)) {
    if (size != 0) buffer[0] = 0;
    AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
    return;
  }
  BOOL done = FALSE;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (!HasError())
      done = GetVolumeInformationW(path.c_str(), buffer, size, nullptr, nullptr, nullptr, nullptr, 0);
  }
  // The system answers for volume roots only: a folder asks for the root of its volume.
  if (!done && !HasError() && GetLastError() == ERROR_DIR_NOT_ROOT && FindVolumePath(path)) {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (!HasError())
      done = GetVolumeInformationW(path.c_str(), buffer, size, nullptr, nullptr, nullptr, nullptr, 0);
  }
  if (done) return;
  const DWORD windows_error = GetLastError();
  if (size != 0) buffer[0] = 0;
  if (!HasError()) {
    SetLastError(windows_error);
    AssignError(CallError(COMMON_ERROR_SITE, "GetVolumeInformationW", path, Common::kFileReadErrorCode,
                          Common::Msg::FileReadFailed));
  }
}

bool winnt_dir::GetFinalPath(const WideString& path, WideString& result) {
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return false;
  const Common::KernelHandle handle(CreateFileW(path.c_str(), 0,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return false;
  const auto& final_path = Common::detail::g_nt_dir_calls.get_final_path_name_by_handle;
  const DWORD caps = final_path(handle.get(), nullptr, 0, 0);
  std::vector<WideChar> buffer(caps + 1);
  const DWORD n = caps != 0 ? final_path(handle.get(), buffer.data(), caps, 0) : 0;
  COMMON_SAFE_ASSERT(n <= caps);
  if (n == 0 || n > caps) return false;
  result.assign(buffer.data(), n);
  return true;
}

i_dir::resolved_entry winnt_dir::ResolveSymLinks(const file_identifier* id, std::uint32_t flags) {
  const auto* identifier = dynamic_cast<const the_identifier*>(id);
  WideString path, final_path;
  if (identifier != nullptr && GetFullPath(identifier->GetName(), path, false, false) &&
      GetFinalPath(path, final_path)) {
    const WideChar* last = final_path.c_str();
    std::unique_ptr<rio_dir> parent(OpenParentDir(last));
    if (parent == nullptr) return {nullptr, nullptr};
    the_identifier* entry = the_identifier::Create(last);
    if (entry == nullptr) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
      return {nullptr, nullptr};
    }
    return {parent.release(), entry};
  }
  if (GetFullPath(nullptr, path, false, false) && GetFinalPath(path, final_path)) {
    std::unique_ptr<rio_dir> dir(OpenDir(final_path.c_str()));
    if (dir == nullptr || id == nullptr) return {dir.release(), nullptr};
    file_identifier* copy = id->Clone();
    if (copy == nullptr) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
      return {nullptr, nullptr};
    }
    return {dir.release(), copy};
  }
  return i_dir::ResolveSymLinks(id, flags);
}

void winnt_dir::Remove(const WideChar* name) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!FormEntryPath(name, path, kFileDeleteFailedCode, Common::Msg::FileDeleteFailed)) return;
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError() || Common::detail::g_nt_dir_calls.delete_file(path.c_str())) return;
  Common::Error error =
      CallError(COMMON_ERROR_SITE, "DeleteFileW", path, kFileDeleteFailedCode, Common::Msg::FileDeleteFailed);
  if (Common::Error::GetCode(error) == kFileAccessDeniedErrorCode) {
    // Access is denied to an entry whose deletion is pending: it is gone once the probe no longer finds it.
    const Common::KernelHandle probe(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                                 nullptr));
    if (!probe && GetLastError() == ERROR_FILE_NOT_FOUND) {
      error = Common::detail::MakeMessageError(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode,
                                               Common::Msg::FileNotFound, error);
    }
  }
  AssignError(std::move(error));
}

void winnt_dir::Rename(const WideChar* old_name, const WideChar* new_name) {
  const Common::detail::NativeFileScope native;
  WideString old_path, new_path;
  if (!FormEntryPath(old_name, old_path, kFileRenameFailedCode, Common::Msg::FileRenameFailed) ||
      !FormEntryPath(new_name, new_path, kFileRenameFailedCode, Common::Msg::FileRenameFailed)) {
    return;
  }
  CallUnderToken(old_path, "MoveFileExW", kFileRenameFailedCode, Common::Msg::FileRenameFailed,
                 [&] {
                   return MoveFileExW(old_path.c_str(), new_path.c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
                 });
}

void winnt_dir::CreateHardLink(const WideChar* new_name, const WideChar* existing_name) {
  WideString new_path, existing_path;
  if (!FormEntryPath(new_name, new_path, kFileCreateFailedCode, Common::Msg::FileCreateFailed) ||
      !FormEntryPath(existing_name, existing_path, kFileCreateFailedCode, Common::Msg::FileCreateFailed)) {
    return;
  }
  // Under the token like every other call: the link is made with the rights of the account the directory
  // acts for.
  CallUnderToken(new_path, "CreateHardLinkW", kFileCreateFailedCode, Common::Msg::FileCreateFailed,
                 [&] { return ::CreateHardLinkW(new_path.c_str(), existing_path.c_str(), nullptr); });
}

void winnt_dir::CreateSymLink(const WideChar* link, const WideChar* target) {
  const Common::detail::NativeFileScope native;
  WideString link_path, substitute, display;
  if (link == nullptr || target == nullptr || !GetFullPath(link, link_path, false, false) ||
      !GetFullPath(target, substitute, false, false) ||
      !Common::ResolvePath(path_.c_str(), target, display, false, false)) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, kFileCreateFailedCode, Common::Msg::FileCreateFailed));
    return;
  }
  if (display.size() == 3) {
    substitute += L'\\';  // a drive root keeps its separator
  } else {
    display.pop_back();
  }
  const std::size_t names = 2 * (substitute.size() + display.size());
  if (names + 20 > kReparseBufferLimit) {
    AssignError(MakeMessageError(COMMON_ERROR_SITE, kFileCreateFailedCode, Common::Msg::FileCreateFailed));
    return;
  }
  SavedImpersonation saved;
  ImpersonateObjectToken(saved, token_, *this);
  if (HasError()) return;
  if (!CreateDirectoryW(link_path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    AssignError(CallError(COMMON_ERROR_SITE, "CreateDirectoryW", link_path, kFileCreateFailedCode,
                          Common::Msg::FileCreateFailed));
    return;
  }
  Common::KernelHandle handle(CreateFileW(link_path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                          nullptr));
  if (!handle) {
    AssignError(CallError(COMMON_ERROR_SITE, "OpenDirectoryW", link_path, kFileCreateFailedCode,
                          Common::Msg::FileCreateFailed));
    RemoveDirectoryW(link_path.c_str());
    return;
  }
  // The mount-point reparse data: tag, data length, reserved, the two names' offsets and lengths, then the
  // substitute name in its "\??\" form and the print name, each ended by a zero.
  std::vector<std::uint8_t> data(names + 20, 0);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const auto field = static_cast<std::uint16_t>(value);
    std::memcpy(data.data() + at, &field, sizeof field);
  };
  const std::uint32_t tag = 0xA0000003;
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, names + 12);
  put16(10, 2 * substitute.size());
  put16(12, 2 * substitute.size() + 2);
  put16(14, 2 * display.size());
  substitute[1] = '?';
  std::memcpy(data.data() + 16, substitute.data(), 2 * substitute.size());
  std::memcpy(data.data() + 16 + 2 * substitute.size() + 2, display.data(), 2 * display.size());
  DWORD returned = 0;
  const bool set = Common::detail::g_file_calls.device_io_control(
                       handle.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                       nullptr, 0, &returned, nullptr) != FALSE;
  if (!set) {
    AssignError(CallError(COMMON_ERROR_SITE, "FSCTL_SET_REPARSE_POINT", link_path, kFileCreateFailedCode,
                          Common::Msg::FileCreateFailed));
  }
  handle.reset();  // closed before the directory can be removed
  if (!set) RemoveDirectoryW(link_path.c_str());
}

void winnt_dir::CreateDir(const WideChar* name, security_provider* security) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!FormEntryPath(name, path, kFileCreateFailedCode, Common::Msg::FileCreateFailed)) return;
  CreationSecurity creation(security);
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (!creation.Acquire(*this, attributes)) return;
  CallUnderToken(path, "CreateDirectoryW", kFileCreateFailedCode, Common::Msg::FileCreateFailed,
                 [&] { return CreateDirectoryW(path.c_str(), attributes); });
}

void winnt_dir::RemoveDir(const WideChar* name) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!FormEntryPath(name, path, kFileDeleteFailedCode, Common::Msg::FileDeleteFailed)) return;
  CallUnderToken(path, "RemoveDirectoryW", kFileDeleteFailedCode, Common::Msg::FileDeleteFailed,
                 [&] { return RemoveDirectoryW(path.c_str()); });
}

void winnt_dir::SetAccessRights(const WideChar* name, security_provider* security) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!FormEntryPath(name, path, kFileCreateFailedCode, Common::Msg::FileCreateFailed)) return;
  if (security == nullptr) {
    // Without a descriptor there is nothing to set.
    Common::Error error =
        MakeMessageError(COMMON_ERROR_SITE, Common::kWriteFileErrorCode, Common::Msg::FileWriteFailed);
    AssignError(Common::Error::AddWindowsError(error, COMMON_ERROR_SITE, ERROR_INVALID_PARAMETER));
    return;
  }
  CreationSecurity creation(security);
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (!creation.Acquire(*this, attributes)) return;
  CallUnderToken(path, "SetFileSecurityW", Common::kWriteFileErrorCode, Common::Msg::FileWriteFailed, [&] {
    return Common::detail::g_file_calls.set_file_security(path.c_str(), DACL_SECURITY_INFORMATION,
                                                          attributes->lpSecurityDescriptor);
  });
}

void winnt_dir::SetDOSAttributes(const WideChar* name, std::uint32_t attributes) {
  const Common::detail::NativeFileScope native;
  WideString path;
  if (!FormEntryPath(name, path, kFileCreateFailedCode, Common::Msg::FileCreateFailed)) return;
  CallUnderToken(path, "SetFileAttributesW", Common::kWriteFileErrorCode, Common::Msg::FileWriteFailed,
                 [&] { return SetFileAttributesW(path.c_str(), attributes); });
}
