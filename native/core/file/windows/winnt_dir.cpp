#include "file/windows/winnt_dir.h"

#include <new>
#include <vector>

#include "common/messages.h"
#include "file/detail/message_error.h"
#include "file/path.h"

namespace {

using Common::WideChar;
using Common::WideString;

constexpr std::uint32_t kFileCreateFailedCode = 0x4000A;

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

  // Null with the error when the record cannot be had; the record, or null without a provider.
  SECURITY_ATTRIBUTES* Get(Common::Error& error) {
    if (provider_ == nullptr) return nullptr;
    attributes_ = provider_->Get();
    if (attributes_ == nullptr) {
      error = MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
      return nullptr;
    }
    if (provider_->Prepare() != 0) {
      error = MakeMessageError(COMMON_ERROR_SITE, kFileAccessDeniedErrorCode, Common::Msg::FileAccessDenied);
      return nullptr;
    }
    return attributes_;
  }

 private:
  security_provider* provider_;
  SECURITY_ATTRIBUTES* attributes_ = nullptr;
};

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
  const bool creating = disposition == CREATE_ALWAYS;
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

i_dir::iterator* winnt_dir::GetIterator(const file_identifier*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
i_dir::iterator* winnt_dir::GetIterator(const WideChar*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
i_dir::iterator* winnt_dir::GetIterator() {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
i_dir::iterator* winnt_dir::GetSelfIterator() {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
  return nullptr;
}
void winnt_dir::Remove(const WideChar*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
}
void winnt_dir::Rename(const WideChar*, const WideChar*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
}
void winnt_dir::CreateDir(const WideChar*, security_provider*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
}
void winnt_dir::RemoveDir(const WideChar*) {
  AssignError(Common::MakeNotSupportedError(COMMON_ERROR_SITE));
}
