// Tree and file removal relative to open handles, through the native open, listing and set-information calls.
#include "file/unfollowed_removal.h"

#include <windows.h>

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/messages.h"
#include "file/detail/file_api.h"
#include "file/detail/message_error.h"
#include "file/detail/native_scope.h"
#include "file/detail/winnt_dir_api.h"
#include "file/dir.h"
#include "file/file_object.h"
#include "file/windows/ntfs_struct.h"
#include "file/windows/winnt_iterator.h"
#include "winex/security.h"

namespace Common {
namespace {

using detail::g_file_calls;
using detail::g_nt_dir_calls;
using detail::NtIoStatus;

constexpr std::uint32_t kFileDeleteFailedCode = 0x40008;

constexpr ULONG kFileOpen = 1;                   // FILE_OPEN
constexpr ULONG kDirectoryOption = 0x1;          // FILE_DIRECTORY_FILE
constexpr ULONG kSynchronousOption = 0x20;       // FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kBackupOption = 0x4000;          // FILE_OPEN_FOR_BACKUP_INTENT
constexpr ULONG kReparsePointOption = 0x200000;  // FILE_OPEN_REPARSE_POINT
constexpr ULONG kCaseInsensitive = 0x40;         // OBJ_CASE_INSENSITIVE
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kListAccess = SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_TRAVERSE;
constexpr ACCESS_MASK kEntryAccess =
    DELETE | SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

constexpr ULONG kBothDirectoryClass = 3;        // FileBothDirectoryInformation
constexpr ULONG kBasicInformationClass = 4;     // FileBasicInformation
constexpr ULONG kInternalInformationClass = 6;  // FileInternalInformation
constexpr ULONG kDispositionClass = 13;         // FileDispositionInformation

constexpr LONG kStatusNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
constexpr LONG kStatusNoSuchFile = static_cast<LONG>(0xC000000F);
constexpr LONG kStatusObjectNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
constexpr LONG kStatusCannotDelete = static_cast<LONG>(0xC0000121);
constexpr LONG kStatusInvalidLevel = static_cast<LONG>(0xC0000148);

constexpr std::size_t kListingBufferSize = 64 * 1024;

struct BasicInformation {
  LARGE_INTEGER creation_time;
  LARGE_INTEGER last_access_time;
  LARGE_INTEGER last_write_time;
  LARGE_INTEGER change_time;
  ULONG attributes;
};

bool IsError(LONG status) {
  return static_cast<ULONG>(status) >= 0xC0000000;
}

bool IsFolder(ULONG attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The file library's error for a failed native call on path.
Error StatusError(const ErrorLocation& site, const char* function, const WideString& path, LONG status,
                  std::uint32_t code, std::uint32_t message) {
  const ULONG windows_error = g_file_calls.nt_status_to_dos_error(status);
  SetLastError(windows_error);
  Error error = MakeWindowsFileError(site, function, path.c_str(), code, GetMessageText(message));
  if (windows_error == ERROR_MR_MID_NOT_FOUND) Error::AddNTStatus(error, static_cast<std::uint32_t>(status));
  return error;
}

class NtHandle {
 public:
  NtHandle() = default;
  NtHandle(const NtHandle&) = delete;
  NtHandle& operator=(const NtHandle&) = delete;
  NtHandle(NtHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  NtHandle& operator=(NtHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  ~NtHandle() { Close(); }

  HANDLE get() const noexcept { return handle_; }
  HANDLE* out() noexcept { return &handle_; }
  void Close() noexcept {
    if (handle_ != nullptr) g_nt_dir_calls.nt_close(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// One entry as its parent lists it.
struct Listed {
  WideString name;
  ULONG attributes = 0;
  LONGLONG id = 0;  // 0 where the file system gives none
};

// Opens name below the parent's handle; never follows a reparse point.
LONG OpenBelow(HANDLE parent, const WideString& name, ACCESS_MASK access, NtHandle& handle) {
  UNICODE_STRING object_name;
  object_name.Length = object_name.MaximumLength = static_cast<USHORT>(name.size() * sizeof(WideChar));
  object_name.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(name.c_str()));
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof attributes;
  attributes.RootDirectory = parent;
  attributes.ObjectName = &object_name;
  attributes.Attributes = kCaseInsensitive;
  NtIoStatus io = {};
  return g_nt_dir_calls.nt_create_file(handle.out(), access, &attributes, &io, nullptr, 0, kShareAll,
                                       kFileOpen, kSynchronousOption | kBackupOption | kReparsePointOption,
                                       nullptr, 0);
}

// The entries of the folder's handle; pattern: one name only. Answers the status of the listing's end (no
// more files for a complete one).
LONG ListEntries(HANDLE folder, const WideString* pattern, std::vector<Listed>& entries) {
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kListingBufferSize]);
  if (!buffer) return static_cast<LONG>(0xC0000017);  // STATUS_NO_MEMORY
  UNICODE_STRING mask;
  if (pattern != nullptr) {
    mask.Length = mask.MaximumLength = static_cast<USHORT>(pattern->size() * sizeof(WideChar));
    mask.Buffer = const_cast<PWSTR>(reinterpret_cast<const wchar_t*>(pattern->c_str()));
  }
  ULONG info_class = kIdBothDirectoryClass;
  for (bool first = true;; first = false) {
    NtIoStatus io = {};
    LONG status = g_nt_dir_calls.nt_query_directory_file(folder, nullptr, nullptr, nullptr, &io, buffer.get(),
                                                         kListingBufferSize, info_class, pattern != nullptr,
                                                         pattern != nullptr ? &mask : nullptr, first);
    if (first && info_class == kIdBothDirectoryClass &&
        (status == kStatusInvalidLevel || status == kStatusNotSupported ||
         status == kStatusInvalidParameter)) {
      // A file system without file IDs.
      info_class = kBothDirectoryClass;
      first = true;
      status = g_nt_dir_calls.nt_query_directory_file(folder, nullptr, nullptr, nullptr, &io, buffer.get(),
                                                      kListingBufferSize, info_class, pattern != nullptr,
                                                      pattern != nullptr ? &mask : nullptr, TRUE);
    }
    if (status == kStatusNoSuchFile) return kStatusNoMoreFiles;
    if (status != 0) return status;
    const std::size_t name_offset =
        info_class == kIdBothDirectoryClass ? kIdBothDirNameOffset : kBothDirNameOffset;
    for (std::size_t at = 0; at < io.information;) {
      const auto* record = reinterpret_cast<const BothDirRecord*>(buffer.get() + at);
      if (at + name_offset > io.information || at + name_offset + record->file_name_length > io.information)
        break;
      Listed entry;
      entry.name.assign(reinterpret_cast<const WideChar*>(buffer.get() + at + name_offset),
                        record->file_name_length / sizeof(WideChar));
      entry.attributes = record->file_attributes;
      if (info_class == kIdBothDirectoryClass)
        entry.id = reinterpret_cast<const IdBothDirRecord*>(record)->file_id.QuadPart;
      if (entry.name != WideString{'.'} && entry.name != WideString{'.', '.'})
        entries.push_back(std::move(entry));
      if (pattern != nullptr || record->next_entry_offset == 0) break;
      at += record->next_entry_offset;
    }
    if (pattern != nullptr) return entries.empty() ? kStatusNoMoreFiles : 0;
  }
}

class Walk {
 public:
  explicit Walk(RemovalObserver* observer) : observer_(observer) {}

  // An opened entry and what its handle shows.
  struct Opened {
    NtHandle handle;
    WideString path;
    ULONG attributes = 0;  // as the handle shows them
    bool folder = false;   // a plain folder to enter
  };

  // Opens the listed entry below parent; false (the failure recorded) when it cannot be opened, or silently
  // when it went in between. parent_path ends with its separator; so does the opened path of anything that is
  // or shows a folder.
  bool Open(HANDLE parent, const WideString& parent_path, const Listed& entry, Opened& opened,
            ACCESS_MASK access = kEntryAccess) {
    opened.path = parent_path + entry.name;
    if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) opened.path += WideChar{'\\'};
    const LONG status = OpenBelow(parent, entry.name, access, opened.handle);
    if (status == kStatusObjectNameNotFound || status == kStatusNoSuchFile) return false;
    if (IsError(status)) {
      Fail(opened.path, StatusError(COMMON_ERROR_SITE, "NtCreateFile", opened.path, status,
                                    kFileOpenErrorCode, Msg::FileOpenFailed));
      return false;
    }
    BasicInformation basic = {};
    NtIoStatus io = {};
    LONG queried = g_file_calls.nt_query_information_file(opened.handle.get(), &io, &basic, sizeof basic,
                                                          kBasicInformationClass);
    if (IsError(queried)) {
      Fail(opened.path, StatusError(COMMON_ERROR_SITE, "NtQueryInformationFile", opened.path, queried,
                                    kFileOpenErrorCode, Msg::FileOpenFailed));
      return false;
    }
    opened.attributes = basic.attributes;
    if ((basic.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && opened.path.back() != '\\')
      opened.path += WideChar{'\\'};
    LARGE_INTEGER id = {};
    queried = g_file_calls.nt_query_information_file(opened.handle.get(), &io, &id, sizeof id,
                                                     kInternalInformationClass);
    const bool same = IsError(queried) || id.QuadPart == 0 || entry.id == 0 || id.QuadPart == entry.id;
    // What the handle reached must be the plain folder the listing named: a link, or an entry swapped after
    // the listing (a file system that opens a link as its target shows that target), is one entry.
    opened.folder = IsFolder(entry.attributes) && IsFolder(basic.attributes) && same;
    return true;
  }

  // Deletes the opened entry through its handle once it is closed.
  void Delete(Opened& opened) {
    const LONG status = SetDisposition(opened.handle.get());
    if (status == kStatusCannotDelete && (opened.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      BasicInformation basic = {};
      basic.attributes = opened.attributes & ~static_cast<ULONG>(FILE_ATTRIBUTE_READONLY);
      if (basic.attributes == 0) basic.attributes = FILE_ATTRIBUTE_NORMAL;
      NtIoStatus io = {};
      const LONG cleared = g_file_calls.nt_set_information_file(opened.handle.get(), &io, &basic,
                                                                sizeof basic, kBasicInformationClass);
      if (!IsError(cleared)) {
        Finish(opened, SetDisposition(opened.handle.get()));
        return;
      }
    }
    Finish(opened, status);
  }

  // Lists the opened folder through its handle; false (recorded) when the listing broke off.
  bool List(Opened& opened, std::vector<Listed>& entries) {
    const LONG status = ListEntries(opened.handle.get(), nullptr, entries);
    if (status == kStatusNoMoreFiles) return true;
    Error cause = StatusError(COMMON_ERROR_SITE, "NtQueryDirectoryFile", opened.path, status,
                              kFileReadErrorCode, Msg::FileReadFailed);
    Error error = detail::MakeMessageError(COMMON_ERROR_SITE, kInvalidFileObjectErrorCode,
                                           Msg::FileObjectInvalid, cause);
    if (observer_ != nullptr) observer_->OnFailure(opened.path, error);
    result_ = error;  // a listing that broke off outweighs the failures before it
    return false;
  }

  void Fail(const WideString& path, const Error& error) {
    if (observer_ != nullptr) observer_->OnFailure(path, error);
    if (!result_) result_ = error;
  }

  Error TakeResult() { return std::move(result_); }

 private:
  static LONG SetDisposition(HANDLE handle) {
    BOOLEAN remove = TRUE;
    NtIoStatus io = {};
    return g_file_calls.nt_set_information_file(handle, &io, &remove, sizeof remove, kDispositionClass);
  }

  void Finish(Opened& opened, LONG status) {
    if (IsError(status)) {
      Fail(opened.path, StatusError(COMMON_ERROR_SITE, "NtSetInformationFile", opened.path, status,
                                    kFileDeleteFailedCode, Msg::FileDeleteFailed));
    }
    opened.handle.Close();
  }

  RemovalObserver* observer_;
  Error result_;
};

// Empties the opened folder depth first, each entry through a handle opened below its folder's; the folders
// themselves are deleted on the way back up, the top one only without keep.
void RemoveBelow(Walk& walk, Walk::Opened top, bool keep) {
  struct Frame {
    Walk::Opened folder;
    std::vector<Listed> entries;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({std::move(top), {}, 0});
  if (!walk.List(stack.back().folder, stack.back().entries)) stack.back().entries.clear();
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      Walk::Opened done = std::move(frame.folder);
      stack.pop_back();
      if (stack.empty() && keep) return;
      walk.Delete(done);
      continue;
    }
    const Listed& entry = frame.entries[frame.next++];
    Walk::Opened opened;
    if (!walk.Open(frame.folder.handle.get(), frame.folder.path, entry, opened)) continue;
    if (!opened.folder) {
      walk.Delete(opened);
      continue;
    }
    Frame below{std::move(opened), {}, 0};
    if (!walk.List(below.folder, below.entries)) below.entries.clear();
    stack.push_back(std::move(below));
  }
}

enum class Expected { kFolder, kFile };

// The length of the drive root that starts the path ("C:\\", "\\\\?\\C:\\"); 0 for any other form.
std::size_t DriveRootLength(const WideString& path) {
  const WideString long_prefix = {'\\', '\\', '?', '\\'};
  const std::size_t at = path.compare(0, long_prefix.size(), long_prefix) == 0 ? long_prefix.size() : 0;
  if (path.size() < at + 3 || path[at + 1] != ':' || path[at + 2] != '\\') return 0;
  const WideChar letter = static_cast<WideChar>(path[at] | 0x20);
  return letter >= 'a' && letter <= 'z' ? at + 3 : 0;
}

// The entry of the folder's handle by its name (as the folder spells it).
Error LookUp(HANDLE folder, const WideString& folder_path, const WideString& name, Listed& found) {
  std::vector<Listed> entries;
  const LONG status = ListEntries(folder, &name, entries);
  if (status == kStatusNoMoreFiles) {
    return detail::MakeMessageError(COMMON_ERROR_SITE, kFileNotFoundErrorCode, Msg::FileNotFound);
  }
  if (status != 0) {
    return StatusError(COMMON_ERROR_SITE, "NtQueryDirectoryFile", folder_path + name, status,
                       kFileReadErrorCode, Msg::FileReadFailed);
  }
  found = std::move(entries.front());
  return {};
}

Error RemoveUnfollowed(const WideChar* path, Expected expected, bool keep, RemovalObserver* observer) {
  const detail::NativeFileScope native;
  WideString full = path != nullptr ? path : WideString();
  for (WideChar& c : full) {
    if (c == '/') c = '\\';
  }
  if (full.size() < 2 || full[0] != '\\' || full[1] != '\\') {
    // Drive paths made absolute ("." and ".." resolved); long and device paths stay as given.
    std::vector<wchar_t> buffer(full.size() + MAX_PATH);
    const DWORD length = GetFullPathNameW(reinterpret_cast<const wchar_t*>(full.c_str()),
                                          static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) {
      return MakeWindowsFileError(COMMON_ERROR_SITE, "GetFullPathNameW", full.c_str(), kFileOpenErrorCode,
                                  GetMessageText(Msg::FileOpenFailed));
    }
    full.assign(reinterpret_cast<const WideChar*>(buffer.data()), length);
  }
  while (full.size() > 1 && full.back() == '\\') full.pop_back();
  const std::size_t slash = full.rfind('\\');
  if (slash == WideString::npos || slash + 1 == full.size() || full.back() == ':') {
    return detail::MakeMessageError(COMMON_ERROR_SITE, kFileOpenErrorCode, Msg::FileOpenFailed);
  }
  const WideString parent_path =
      full.substr(0, slash + 1);  // opened by its path where no drive root starts it
  const WideString name = full.substr(slash + 1);

  // A drive's root is opened by its path and every folder below it, down to the entry, is looked up and
  // opened below its parent's handle: a link on the way is refused. Other paths open the entry's folder by
  // its path.
  const std::size_t root_length = DriveRootLength(full);
  WideString opened_path = root_length != 0 ? full.substr(0, root_length) : parent_path;
  NtObjectName object(opened_path.c_str());
  NtHandle parent;
  NtIoStatus io = {};
  const LONG opened_root = g_nt_dir_calls.nt_create_file(
      parent.out(), kListAccess, object.Attributes(), &io, nullptr, 0, kShareAll, kFileOpen,
      kDirectoryOption | kSynchronousOption | kBackupOption, nullptr, 0);
  if (IsError(opened_root)) {
    return StatusError(COMMON_ERROR_SITE, "NtCreateFile", opened_path, opened_root, kFileOpenErrorCode,
                       Msg::FileOpenFailed);
  }
  Walk walk(observer);
  for (std::size_t at = opened_path.size(); at <= slash;) {
    const std::size_t end = full.find('\\', at);
    const WideString component = full.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;
    Listed step_entry;
    if (Error error = LookUp(parent.get(), opened_path, component, step_entry)) return error;
    Walk::Opened step;
    if (!walk.Open(parent.get(), opened_path, step_entry, step, kListAccess | FILE_READ_ATTRIBUTES)) {
      Error error = walk.TakeResult();
      return error ? error
                   : detail::MakeMessageError(COMMON_ERROR_SITE, kFileNotFoundErrorCode, Msg::FileNotFound);
    }
    if (!step.folder) {
      Error error = detail::MakeMessageError(COMMON_ERROR_SITE, kFileOpenErrorCode, Msg::FileOpenFailed);
      const auto encountered = static_cast<std::int32_t>(Windows::kReparsePointEncountered);
      return Error::AddWindowsError(error, COMMON_ERROR_SITE, encountered);
    }
    parent = std::move(step.handle);
    opened_path = step.path;
  }
  Listed found;
  if (Error error = LookUp(parent.get(), opened_path, name, found)) return error;

  Walk::Opened top;
  if (!walk.Open(parent.get(), opened_path, found, top)) {
    Error error = walk.TakeResult();
    return error ? error
                 : detail::MakeMessageError(COMMON_ERROR_SITE, kFileNotFoundErrorCode, Msg::FileNotFound);
  }
  // Anything but a plain file or a plain folder: a link, or a folder swapped after the lookup.
  const ULONG kinds = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const bool one_entry = !top.folder && ((found.attributes | top.attributes) & kinds) != 0;
  if (top.folder) {
    if (expected == Expected::kFile) {
      return detail::MakeMessageError(COMMON_ERROR_SITE, kFileOpenErrorCode, Msg::FileOpenFailed);
    }
    RemoveBelow(walk, std::move(top), keep);
  } else if (expected == Expected::kFolder && !one_entry) {
    return detail::MakeMessageError(COMMON_ERROR_SITE, kFileOpenErrorCode, Msg::FileOpenFailed);
  } else if (!keep) {
    walk.Delete(top);
  }
  return walk.TakeResult();
}

}  // namespace

Error RemoveTreeUnfollowed(const WideChar* path, bool keep, RemovalObserver* observer) {
  return RemoveUnfollowed(path, Expected::kFolder, keep, observer);
}

Error RemoveFileUnfollowed(const WideChar* path) {
  return RemoveUnfollowed(path, Expected::kFile, false, nullptr);
}

}  // namespace Common
