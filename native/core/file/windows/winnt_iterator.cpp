#include "file/windows/winnt_iterator.h"

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "common/messages.h"
#include "common/unique_handle.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/native_scope.h"
#include "file/detail/winnt_dir_api.h"
#include "file/windows/ntfs_struct.h"
#include "winex/security.h"

static_assert(offsetof(Common::BothDirRecord, short_name) + sizeof(Common::BothDirRecord::short_name) ==
              Common::kBothDirNameOffset);
static_assert(offsetof(Common::IdBothDirRecord, file_id) + sizeof(LARGE_INTEGER) ==
              Common::kIdBothDirNameOffset);

namespace {

using Common::WideChar;
using Common::WideString;
using Common::detail::g_file_calls;
using Common::detail::g_nt_dir_calls;
using Common::detail::MakeMessageError;

constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
constexpr LONG kStatusInvalidLevel = static_cast<LONG>(0xC0000148);

constexpr ACCESS_MASK kListAccess = SYNCHRONIZE | FILE_LIST_DIRECTORY;  // 0x100001
constexpr ULONG kListOptions = 0x4021;  // directory, synchronous non-alertable, for backup
constexpr ULONG kNtFileOpen = 1;        // FILE_OPEN
constexpr std::uint32_t kNameSurrogateBit = 0x20000000;
constexpr DWORD kSparseOrCompressed = FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_COMPRESSED;  // 0xA00
constexpr std::uint32_t kReparseBufferSize = 16384;

bool IsErrorStatus(LONG status) {
  return static_cast<ULONG>(status) >= 0xC0000000;
}

bool IsDotName(const WideString& name) {
  return name == L"." || name == L"..";
}

bool StartsWith(const WideString& text, const wchar_t* prefix) {
  return text.compare(0, std::char_traits<wchar_t>::length(prefix), prefix) == 0;
}

// Milliseconds since 1970 of a FILETIME in its 64-bit form; 0 stays 0.
std::int64_t ToUnixMilliseconds(const LARGE_INTEGER& time) {
  if (time.QuadPart == 0) return 0;
  return time.QuadPart / 10000 - 11644473600000LL;
}

// The error of a failed native call: the status as a Windows error for the mapping, and the status itself
// when it has no Windows equivalent.
Common::Error MakeStatusError(const Common::ErrorLocation& site, const char* function, const WideString& path,
                              LONG status) {
  const ULONG windows_error = g_file_calls.nt_status_to_dos_error(status);
  SetLastError(windows_error);
  Common::Error error = Common::MakeWindowsFileError(site, function, path.c_str(), Common::kFileReadErrorCode,
                                                     Common::GetMessageText(Common::Msg::FileReadFailed));
  if (windows_error == ERROR_MR_MID_NOT_FOUND)
    Common::Error::AddNTStatus(error, static_cast<std::uint32_t>(status));
  return error;
}

Common::Error EndOfData(const Common::ErrorLocation& site) {
  return MakeMessageError(site, Common::kEndOfFileErrorCode, Common::Msg::EndOfFile);
}

}  // namespace

winnt_nt_iterator::winnt_nt_iterator(const WideChar* path, LogonToken token) : token_(std::move(token)) {
  const Common::detail::NativeFileScope native;
  const WideString full = path != nullptr ? path : L"";
  const std::size_t slash = full.rfind(L'\\');
  folder_path_ = slash == WideString::npos ? WideString() : full.substr(0, slash + 1);
  pattern_ = slash == WideString::npos ? full : full.substr(slash + 1);
  if (pattern_ == L"*") {
    pattern_.clear();
  } else {
    wildcards_ = pattern_.find_first_of(L"*?") != WideString::npos;
  }
  Common::NtObjectName object(folder_path_.c_str());
  Common::detail::NtIoStatus io = {};
  LONG status = 0;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return;
    HANDLE handle = nullptr;
    // A listing lets others delete and rename beside it, in the folder and of the folder itself.
    status = g_nt_dir_calls.nt_create_file(&handle, kListAccess, object.Attributes(), &io, nullptr, 0,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           kNtFileOpen, kListOptions, nullptr, 0);
    if (!IsErrorStatus(status)) handle_ = handle;
  }
  if (IsErrorStatus(status)) {
    AssignError(MakeStatusError(COMMON_ERROR_SITE, "NtCreateFile", folder_path_, status));
    return;
  }
  Fetch(true);
  if (HasError()) return;
  LoadEntry();
  while (IsDotName(name_) && Advance()) {
  }
}

winnt_nt_iterator::~winnt_nt_iterator() {
  if (handle_ != nullptr) g_nt_dir_calls.nt_close(handle_);
}

const Common::BothDirRecord* winnt_nt_iterator::Current() const {
  return HasError() ? nullptr : reinterpret_cast<const Common::BothDirRecord*>(current_);
}

void winnt_nt_iterator::Fetch(bool first) {
  current_ = nullptr;
  if (handle_ == nullptr) {
    AssignError(EndOfData(COMMON_ERROR_SITE));
    return;
  }
  UNICODE_STRING pattern;
  pattern.Length = pattern.MaximumLength = static_cast<USHORT>(pattern_.size() * sizeof(WideChar));
  pattern.Buffer = const_cast<PWSTR>(pattern_.c_str());
  PUNICODE_STRING pattern_arg = first && !pattern_.empty() ? &pattern : nullptr;
  Common::detail::NtIoStatus io = {};
  LONG status =
      g_nt_dir_calls.nt_query_directory_file(handle_, nullptr, nullptr, nullptr, &io, buffer_, sizeof buffer_,
                                             info_class_, FALSE, pattern_arg, FALSE);
  if (first && info_class_ == Common::kIdBothDirectoryClass &&
      (status == kStatusInvalidParameter || status == kStatusNotSupported || status == kStatusInvalidLevel)) {
    info_class_ = Common::kBothDirectoryClass;
    io = {};
    status = g_nt_dir_calls.nt_query_directory_file(handle_, nullptr, nullptr, nullptr, &io, buffer_,
                                                    sizeof buffer_, info_class_, FALSE, pattern_arg, TRUE);
  }
  const bool exact_name = !pattern_.empty() && !wildcards_;
  if (status == 0) {
    current_ = buffer_;
    AssignError(Common::Error());
    if (exact_name) {
      g_nt_dir_calls.nt_close(handle_);
      handle_ = nullptr;
    }
  } else if (status == kStatusNoMoreFiles) {
    AssignError(EndOfData(COMMON_ERROR_SITE));
  } else if (status == kStatusNoSuchFile) {
    AssignError(exact_name ? MakeMessageError(COMMON_ERROR_SITE, Common::kFileNotFoundErrorCode,
                                              Common::Msg::FileNotFound)
                           : EndOfData(COMMON_ERROR_SITE));
  } else {
    AssignError(MakeStatusError(COMMON_ERROR_SITE, "NtQueryDirectoryFile", folder_path_, status));
  }
}

bool winnt_nt_iterator::Advance() {
  const auto* record = reinterpret_cast<const Common::BothDirRecord*>(current_);
  if (record->next_entry_offset != 0 &&
      record->next_entry_offset < sizeof buffer_ - static_cast<std::size_t>(current_ - buffer_)) {
    current_ += record->next_entry_offset;
  } else {
    Fetch(false);
    if (current_ == nullptr) return false;
  }
  LoadEntry();
  return true;
}

void winnt_nt_iterator::LoadEntry() {
  ClearEntryCaches();
  const auto* record = reinterpret_cast<const Common::BothDirRecord*>(current_);
  const std::size_t offset = info_class_ == Common::kIdBothDirectoryClass ? Common::kIdBothDirNameOffset
                                                                          : Common::kBothDirNameOffset;
  const std::size_t room = sizeof buffer_ - static_cast<std::size_t>(current_ - buffer_);
  const std::size_t bytes =
      offset <= room ? std::min<std::size_t>(record->file_name_length, room - offset) : 0;
  name_.assign(reinterpret_cast<const WideChar*>(current_ + offset), bytes / sizeof(WideChar));
}

void winnt_nt_iterator::Next() {
  if (HasError()) return;
  if (current_ == nullptr) {
    AssignError(EndOfData(COMMON_ERROR_SITE));
    return;
  }
  while (Advance() && IsDotName(name_)) {
  }
}

void winnt_nt_iterator::ClearEntryCaches() {
  link_count_ = 0;
  owner_fetched_ = owner_present_ = false;
  owner_.clear();
  target_fetched_ = target_present_ = false;
  target_.clear();
  short_name_.clear();
}

file_identifier* winnt_nt_iterator::GetIdentifier() {
  return Current() != nullptr ? the_identifier::Create(name_.c_str()) : nullptr;
}

const WideChar* winnt_nt_iterator::GetName() {
  return Current() != nullptr ? name_.c_str() : nullptr;
}

const WideChar* winnt_nt_iterator::GetShortName() {
  const auto* record = Current();
  if (record == nullptr || record->short_name_length <= 0) return nullptr;
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::size_t>(record->short_name_length) / sizeof(WideChar), 12);
  short_name_.assign(record->short_name, length);
  return short_name_.c_str();
}

std::uint64_t winnt_nt_iterator::GetSize() {
  const auto* record = Current();
  return record != nullptr ? static_cast<std::uint64_t>(record->end_of_file.QuadPart) : 0;
}

std::uint64_t winnt_nt_iterator::GetAllocatedSize() {
  const auto* record = Current();
  if (record == nullptr) return 0;
  if (record->allocation_size.QuadPart != 0 || (record->file_attributes & kSparseOrCompressed) != 0) {
    return static_cast<std::uint64_t>(record->allocation_size.QuadPart);
  }
  return static_cast<std::uint64_t>(record->end_of_file.QuadPart);
}

std::uint32_t winnt_nt_iterator::GetType() {
  const auto* record = Current();
  if (record == nullptr) return 0;
  const bool directory = (record->file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if ((record->file_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (record->file_attributes & FILE_ATTRIBUTE_OFFLINE) == 0) {
    const std::uint32_t tag = record->ea_size;
    if (tag == Common::kCsvTag) return kind_csv;
    if (tag == Common::kDfsTag || tag == Common::kDfsrTag || tag == Common::kSymlinkTag) {
      return directory ? kind_symlink_dir : kind_symlink_file;
    }
    if (directory && (tag & kNameSurrogateBit) != 0) return kind_mount_point;
  }
  return directory ? kind_directory : kind_file;
}

std::int64_t winnt_nt_iterator::GetModificationTime() {
  const auto* record = Current();
  return record != nullptr ? ToUnixMilliseconds(record->last_write_time) : 0;
}
std::int64_t winnt_nt_iterator::GetChangeTime() {
  const auto* record = Current();
  return record != nullptr ? ToUnixMilliseconds(record->change_time) : 0;
}
std::int64_t winnt_nt_iterator::GetCreationTime() {
  const auto* record = Current();
  return record != nullptr ? ToUnixMilliseconds(record->creation_time) : 0;
}
std::int64_t winnt_nt_iterator::GetAccessTime() {
  const auto* record = Current();
  return record != nullptr ? ToUnixMilliseconds(record->last_access_time) : 0;
}

std::uint32_t winnt_nt_iterator::GetDOSAttributes() {
  const auto* record = Current();
  return record != nullptr ? record->file_attributes : 0xFFFFFFFF;
}

bool winnt_nt_iterator::IsHidden() {
  const auto* record = Current();
  return record != nullptr && (record->file_attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
}

std::uint32_t winnt_nt_iterator::GetChildrenHint() {
  if (Current() == nullptr) return 0;
  return StartsWith(folder_path_, L"\\\\?\\UNC\\") ? 2 : 1;
}

std::uint64_t winnt_nt_iterator::InodeId() {
  const auto* record = Current();
  if (record == nullptr || info_class_ != Common::kIdBothDirectoryClass) return 0;
  return static_cast<std::uint64_t>(
      reinterpret_cast<const Common::IdBothDirRecord*>(record)->file_id.QuadPart);
}

std::uint32_t winnt_nt_iterator::GetHardlinkCount() {
  const Common::detail::NativeFileScope native;
  if (Current() == nullptr) return 0;
  if (link_count_ == 0) {
    const WideString path = EntryPath();
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return 1;
    const Common::KernelHandle handle(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) {
      AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "OpenFileW", path.c_str(),
                                               Common::kFileOpenErrorCode,
                                               Common::GetMessageText(Common::Msg::FileOpenFailed)));
      return 1;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) {
      AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, "GetFileInformationByHandleW", path.c_str(),
                                               Common::kNotSupportedErrorCode,
                                               Common::GetMessageText(Common::Msg::NotSupported)));
      return 1;
    }
    link_count_ = info.nNumberOfLinks;
  }
  return link_count_ != 0 ? link_count_ : 1;
}

const WideChar* winnt_nt_iterator::GetOwnerSid() {
  const Common::detail::NativeFileScope native;
  if (Current() == nullptr) return nullptr;
  if (!owner_fetched_) {
    owner_fetched_ = true;
    const WideString path = EntryPath();
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return nullptr;
    const auto denied = [&](const char* function) {
      AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, function, path.c_str(),
                                               kFileAccessDeniedErrorCode,
                                               Common::GetMessageText(Common::Msg::FileAccessDenied)));
      return nullptr;
    };
    alignas(8) std::uint8_t small[1024];
    std::unique_ptr<std::uint8_t[]> large;
    void* descriptor = small;
    DWORD needed = 0;
    if (!g_file_calls.get_file_security(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor, sizeof small,
                                        &needed)) {
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return denied("GetFileSecurityW");
      large.reset(new (std::nothrow) std::uint8_t[needed]);
      if (large == nullptr) {
        AssignError(
            MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
        return nullptr;
      }
      descriptor = large.get();
      if (!g_file_calls.get_file_security(path.c_str(), OWNER_SECURITY_INFORMATION, descriptor, needed,
                                          &needed)) {
        return denied("GetFileSecurityW");
      }
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted))
      return denied("GetSecurityDescriptorOwner");
    wchar_t text[Windows::kSidTextCapacity];
    if (owner == nullptr || !Windows::SidToString(text, owner)) {
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, kFileAccessDeniedErrorCode, Common::Msg::FileAccessDenied));
      return nullptr;
    }
    owner_ = text;
    owner_present_ = true;
  }
  return owner_present_ ? owner_.c_str() : nullptr;
}

const WideChar* winnt_nt_iterator::GetLinkTarget() {
  if (Current() == nullptr) return nullptr;
  if (!target_fetched_) {
    target_fetched_ = true;
    FetchLinkTarget();
  }
  return target_present_ ? target_.c_str() : nullptr;
}

void winnt_nt_iterator::FetchLinkTarget() {
  const Common::detail::NativeFileScope native;
  const auto* record = Current();
  const std::uint32_t listed_tag = record->ea_size;
  if ((record->file_attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE)) == 0 ||
      (listed_tag != Common::kDfsTag && listed_tag != Common::kDfsrTag &&
       listed_tag != Common::kMountPointTag && listed_tag != Common::kSymlinkTag)) {
    return;
  }
  const WideString path = EntryPath();
  const auto open_error = [&](const char* function) {
    AssignError(Common::MakeWindowsFileError(COMMON_ERROR_SITE, function, path.c_str(),
                                             Common::kFileOpenErrorCode,
                                             Common::GetMessageText(Common::Msg::FileOpenFailed)));
  };
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[kReparseBufferSize]);
  if (data == nullptr) {
    AssignError(
        MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory));
    return;
  }
  DWORD returned = 0;
  {
    SavedImpersonation saved;
    ImpersonateObjectToken(saved, token_, *this);
    if (HasError()) return;
    const Common::KernelHandle handle(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) return open_error("OpenReparsePointW");
    if (!g_file_calls.device_io_control(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(),
                                        kReparseBufferSize, &returned, nullptr)) {
      return open_error("FSCTL_GET_REPARSE_POINT");
    }
  }
  switch (Common::DecodeReparseTarget(data.get(), returned, target_)) {
    case Common::ReparseTarget::found:
      target_present_ = true;
      return;
    case Common::ReparseTarget::none:
      return;
    case Common::ReparseTarget::invalid:
      AssignError(
          MakeMessageError(COMMON_ERROR_SITE, Common::kFileOpenErrorCode, Common::Msg::FileOpenFailed));
      return;
  }
}

namespace {

WideString LastComponent(const WideChar* path) {
  const WideString text = path != nullptr ? path : L"";
  const std::size_t slash = text.rfind(L'\\');
  return slash == WideString::npos ? text : text.substr(slash + 1);
}

}  // namespace

share_iterator::share_iterator(const WideChar* path)
    : single_entry_iterator(LastComponent(path), kind_share) {}

void single_entry_iterator::Next() {
  if (!HasError()) AssignError(EndOfData(COMMON_ERROR_SITE));
}
file_identifier* single_entry_iterator::GetIdentifier() {
  return HasError() ? nullptr : the_identifier::Create(name_.c_str());
}
const WideChar* single_entry_iterator::GetName() {
  return HasError() ? nullptr : name_.c_str();
}
std::uint32_t single_entry_iterator::GetType() {
  return HasError() ? 0 : kind_;
}

const WideChar* root_iterator::GetName() {
  return L"";
}
