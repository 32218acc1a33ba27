/*
 * Prepares log folders and paths on Windows, opens log files, and wraps one open descriptor for
 * writing, reading back and duplicating. FileIo::Open repeats OpenLogFile until it succeeds or the
 * time is up. OpenLogFile first runs CheckLogPath, which clears links out of the way, then turns C
 * runtime flags into a CreateFileW call and hands the handle to a descriptor. Open failures travel
 * as errno, so system errors pass through ErrnoOf. Paths are UTF-8 and become wide just before a
 * system call. The FileIo methods share file_, where -1 means that no file is open.
 */
#include "logging/file_io.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "common/assert.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "logging/manager.h"
#include "logging/names.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/file_io";

Common::WideString Wide(const std::string& path) { return Common::Utf8ToWide(path.c_str()); }

// Several system errors fold into one errno value: a file held open by another process gives
// EACCES, just like a denied access, and a code not listed gives EINVAL.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
      return ENOMEM;
    default:
      return EINVAL;
  }
}

DWORD SystemAttributes(const wchar_t* path) { return GetFileAttributesW(path); }
BOOL SystemRemoveDirectory(const wchar_t* path) { return RemoveDirectoryW(path); }
BOOL SystemDeleteFile(const wchar_t* path) { return DeleteFileW(path); }
BOOL SystemCreateDirectory(const wchar_t* path) { return CreateDirectoryW(path, nullptr); }
// The link check reaches the system through this table so that a test can swap it. A replacement
// has to set the last error on failure, because CheckLogPath reads GetLastError after a failed
// removal.
const LogPathSystem kSystem = {SystemAttributes, SystemRemoveDirectory, SystemDeleteFile, SystemCreateDirectory};
const LogPathSystem* g_system = &kSystem;

// A reparse point that is not an offline file.
bool IsLink(const Common::WideString& path) {
  // A path that does not exist is no link, so a log file still to be created passes the check.
  const DWORD attributes = g_system->get_attributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (attributes & FILE_ATTRIBUTE_OFFLINE) == 0;
}

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// A colon as second character is enough, so "C:a.log" counts as absolute too, and PlaceInFolder
// then returns it unchanged.
bool IsAbsolutePath(const std::string& name) {
  return (name.size() > 1 && name[1] == ':') || (!name.empty() && (name[0] == '/' || name[0] == '\\'));
}

std::string HomeOrProgramFolder(const std::string& home) { return home.empty() ? GetModuleFolder() : home; }

std::string PlaceInFolder(const std::string& folder, const std::string& name) {
  if (IsAbsolutePath(name)) return name;
  return folder.empty() || folder.back() != '\\' ? folder + '\\' + name : folder + name;
}

// Creates the missing folders from the root down and judges success by whether the whole path is a
// folder at the end, not by the single calls. A folder that another process creates in between
// therefore does no harm. An empty path, or one of a single separator that is a folder, needs no
// work.
bool MakeLogFolder(const std::string& folder) {
  std::string path = folder;
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  const auto is_folder = [](const std::string& name) {
    const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (path.empty() || is_folder(path)) return true;
  // Each step below the root: a drive ("C:"), a share ("\\\\server\\share") or a leading separator stays.
  std::size_t at = 0;
  // The search starts behind the part that cannot be created. For "C:\logs\app" it starts at 2,
  // finds the separator at 7 and creates "C:\logs"; the next search finds none, so the step is the
  // whole path and the loop ends.
  if (path.size() > 1 && path[1] == ':') {
    at = 2;
  } else if (path.rfind("\\\\", 0) == 0) {
    at = path.find_first_of("/\\", path.find_first_of("/\\", 2) + 1);
  }
  // Reported when no step fails or none is tried, as for a bare share name that cannot be reached.
  // Otherwise the last failing step sets the code.
  DWORD error = ERROR_PATH_NOT_FOUND;
  while (at != std::string::npos && at < path.size()) {
    at = path.find_first_of("/\\", at + 1);
    const std::string step = path.substr(0, at);
    if (!is_folder(step) && !CreateDirectoryW(Wide(step).c_str(), nullptr)) error = GetLastError();
  }
  if (is_folder(path)) return true;
  ReportPanic("unable to create the log folder %s. error %i", path.c_str(), ErrnoOf(error));
  return false;
}

// Null brings back the real system calls. The pointer is kept, not the table's contents, so the
// table must live as long as it is set.
void SetLogPathSystemForTest(const LogPathSystem* system) { g_system = system != nullptr ? system : &kSystem; }

// Compares calendar days in local time, not elapsed time: 23:59 and 00:01 two minutes later
// differ, while 00:01 and 23:59 of one day do not. A time that cannot be converted counts as no
// change.
bool DifferentLocalDate(std::int64_t first, std::int64_t second) {
  const __time64_t a = first, b = second;
  std::tm one = {}, two = {};
  if (_localtime64_s(&one, &a) != 0 || _localtime64_s(&two, &b) != 0) return false;
  return one.tm_year != two.tm_year || one.tm_mon != two.tm_mon || one.tm_mday != two.tm_mday;
}

// The folder is handled before the file, because the file's path is resolved through it. False
// means that a link could not be replaced and the path must not be opened.
bool CheckLogPath(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? path : path.substr(0, slash);
  const Common::WideString wide_folder = Wide(folder);
  if (IsLink(wide_folder)) {
    ReportPanic("Symlink found %s", folder.c_str());
    // Directory links and file links need different calls, so both are tried, the one expected for
    // a folder first. Either removes the link itself and leaves its target alone.
    if (!g_system->remove_directory(wide_folder.c_str()) && !g_system->delete_file(wide_folder.c_str())) {
      ReportPanic("Cannot remove %s, %i", folder.c_str(), ErrnoOf(GetLastError()));
      return false;
    }
    // Removing the link leaves nothing at this place, so an empty real folder has to take it
    // before a file can be created there.
    if (!g_system->create_directory(wide_folder.c_str())) {
      ReportPanic("Cannot create %s", folder.c_str());
      return false;
    }
  }
  const Common::WideString wide_path = Wide(path);
  if (IsLink(wide_path)) {
    ReportPanic("Symlink found %s", path.c_str());
    if (!g_system->delete_file(wide_path.c_str()) && !g_system->remove_directory(wide_path.c_str())) {
      ReportPanic("Cannot remove %s, %i", path.c_str(), ErrnoOf(GetLastError()));
      return false;
    }
  }
  return true;
}

// Returns a binary-mode descriptor, or -1 with errno set. A refused path gives EACCES, the same
// value as a sharing conflict.
int OpenLogFile(const char* path, int flags, int /*permission*/, std::atomic<HANDLE>* opening, DWORD extra_access) {
  if (path == nullptr || !CheckLogPath(path)) {
    errno = EACCES;
    return -1;
  }
  DWORD access = 0;
  switch (flags & (_O_RDONLY | _O_WRONLY | _O_RDWR)) {
    case _O_WRONLY: access = GENERIC_WRITE; break;
    case _O_RDWR: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  access |= extra_access;
  DWORD disposition = OPEN_EXISTING;
  if (flags & _O_CREAT) {
    // Exclusive creation wins over truncation. Create with truncate empties an existing file,
    // create alone keeps its contents, and truncate without create fails when the file is missing.
    disposition = (flags & _O_EXCL) ? CREATE_NEW : (flags & _O_TRUNC) ? CREATE_ALWAYS : OPEN_ALWAYS;
  } else if (flags & _O_TRUNC) {
    disposition = TRUNCATE_EXISTING;
  }
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};  // not inherited
  // Others may read the file but not open it for writing while this handle lives. The reparse flag
  // opens a link itself instead of its target, which is what lets the attribute query below notice
  // it.
  Common::KernelHandle handle(CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ, &security, disposition,
                                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  if (opening != nullptr) *opening = handle.get();
  // Opened through a link planted after the check: refused. (The attribute query alone: the whole file
  // information also asks for the volume, several system requests more on every shared-file record.)
  FILE_ATTRIBUTE_TAG_INFO information = {};
  if (!GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &information, sizeof information) ||
      (information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    handle.reset();
    errno = EACCES;
    return -1;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), (flags & _O_APPEND) | _O_BINARY);
  // Without a descriptor the handle still belongs to this function and has to be closed here.
  if (descriptor == -1) {
    handle.reset();
    errno = EMFILE;
  } else {
    handle.release();  // the descriptor owns it
  }
  return descriptor;
}

FileIo::FileIo(std::string home_directory) : homeDirectory_(std::move(home_directory)) {}

FileIo::~FileIo() { Close(); }

// Each failure is retried, whatever its cause, with a pause of at least a millisecond; a timeout
// of 0 means a single attempt. A null path stands for file 0 of the set. Without append an
// existing file is emptied.
bool FileIo::Open(bool append, std::uint32_t timeout, const char* path, bool open_time,
                  std::atomic<HANDLE>* opening) {
  if (file_ != -1) {
    Common::AssertionFailed("File == -1", kUnit, 307);
    Close();
  }
  const std::string name = path != nullptr ? std::string(path) : GetFileName(0);
  const std::uint32_t start = TickCount();
  for (;;) {
    const int descriptor = OpenLogFile(name.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | (append ? 0 : _O_TRUNC),
                                       _S_IREAD | _S_IWRITE, opening);
    if (descriptor != -1) {
      file_ = descriptor;
      if (open_time) openTime_ = ModificationTime(descriptor);
      return true;
    }
    // Saved at once, since the calls that follow may change errno before it is reported.
    const int error = errno;
    const std::uint32_t now = TickCount();
    // A tick count below the start means the counter wrapped; that ends the waiting as well.
    if (now < start || now - start >= timeout) {
      ReportPanic("FileIo(%s): open failed. Error %i", name.c_str(), error);
      return false;
    }
    Sleep(1);
  }
}

void FileIo::Write(const char* data, std::size_t length) {
  if (file_ == -1) {
    Common::AssertionFailed("File != -1", kUnit, 380);
    return;
  }
  // The descriptor is opened without append mode, so each write has to move to the end itself.
  _lseeki64(file_, 0, SEEK_END);
  if (_write(file_, data, static_cast<unsigned>(length)) < 0)
    ReportPanic("FileIo(%s): write() failed: %i", GetFileName(0).c_str(), errno);
}

// Moves the file position to the end as a side effect; a reader has to seek again afterwards.
std::int64_t FileIo::EndPosition() { return file_ == -1 ? 0 : _lseeki64(file_, 0, SEEK_END); }

// Reads through a separate stream opened by name, so file_ and its position stay untouched. With
// lines at 0 the whole file is returned.
std::uint32_t FileIo::ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) {
  text.clear();
  FILE* stream = _wfopen(Wide(GetFileName(file_index)).c_str(), L"rt");
  if (stream == nullptr) return LOGGING_RC_NO_ACCESS;
  std::vector<std::size_t> starts;
  char block[4096];
  while (std::fgets(block, sizeof block, stream) != nullptr) {
    // A piece holds at most 4095 characters, so a longer line takes up several entries here.
    starts.push_back(text.size());
    text += block;
  }
  std::fclose(stream);
  if (lines > 0 && lines < starts.size()) text.erase(0, starts[starts.size() - lines - 1]);
  return LOGGING_RC_NOERROR;
}

void FileIo::Close() {
  if (file_ != -1) _close(file_);
  file_ = -1;
}

// The copy refers to the same open file and shares its position: GzWriter::InflateMember seeks on
// the original and then reads through the copy. Closing the copy leaves the original open. The
// name serves only for messages.
int FileIo::DuplicateDescriptor(int descriptor, const char* name) {
  const intptr_t handle = _get_osfhandle(descriptor);
  if (handle == -1) {
    ReportPanic("FileIo(%s): failed to get OS handle of the file: %i", name, errno);
    return -1;
  }
  Common::KernelHandle copy;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(handle), GetCurrentProcess(), copy.put(),
                       0, FALSE, DUPLICATE_SAME_ACCESS)) {
    errno = ErrnoOf(GetLastError());
    ReportPanic("FileIo(%s): failed to duplicate the file handle: %i", name, errno);
    return -1;
  }
  const int duplicate = _open_osfhandle(reinterpret_cast<intptr_t>(copy.get()), _O_BINARY);
  if (duplicate == -1) {
    ReportPanic("FileIo(%s): failed to get fd from the duplicated OS handle: %i", name, errno);
    copy.reset();
  } else {
    copy.release();  // the descriptor owns it
  }
  return duplicate;
}

// The last write time in seconds since 1970, as fstat gives it, from the handle's times alone.
std::int64_t FileIo::ModificationTime(int descriptor) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  FILETIME written = {};
  // When the time cannot be read, the current time stands in, so callers get a usable value.
  if (handle == INVALID_HANDLE_VALUE || !GetFileTime(handle, nullptr, nullptr, &written)) {
    ReportPanic("fstat() failed: %i", handle == INVALID_HANDLE_VALUE ? EBADF : ErrnoOf(GetLastError()));
    return Now();
  }
  constexpr std::int64_t kTicksTo1970 = 116444736000000000ll;
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  // File times count steps of 100 ns, so 15000000 ticks past 1970 give 1 second; the fraction is
  // dropped.
  return (ticks - kTicksTo1970) / 10000000;
}

}  // namespace Logging
