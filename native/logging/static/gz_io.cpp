// The gzip writer's file and its members: opening or creating file 0, beginning a member on a duplicate of
// the descriptor, closing, truncating and restarting.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "common/text.h"

#include "common/assert.h"
#include "logging/log_writers.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/gz_io";

// Renames an open file (its handle has DELETE access) to the path, which must not exist; errno set on failure.
bool RenameThroughHandle(HANDLE file, const std::string& path) {
  const Common::WideString target = Common::Utf8ToWide(path.c_str());
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> block(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t), 0);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.c_str(), name_bytes);
  if (SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(block.size()))) return true;
  const DWORD error = GetLastError();
  errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EACCES;
  return false;
}

}  // namespace

std::uint32_t GzWriter::OpenFile() {
  if (file_ != -1) {
    Common::AssertionFailed("Handle == -1", kUnit, 88);
    return 1;
  }
  if (member_ != nullptr) {
    Common::AssertionFailed("!GZFile", kUnit, 89);
    return 1;
  }
  const std::string path = GetFileName(0, true);
  int descriptor = OpenLogFile(path.c_str(), _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE, &opening_);
  if (descriptor != -1) file_ = descriptor;
  opening_ = nullptr;
  if (descriptor != -1) {
    fileTime_ = FileIo::ModificationTime(descriptor);
    return Verify();
  }
  if (errno != ENOENT) {
    ReportPanic("gzWriter(%s): failed to open log: %s", fileName_.c_str(), std::strerror(errno));
    return 1;
  }
  // A new file 0 is made under a temporary name, holds an empty member when it takes its own, and is opened
  // again (the handle that renamed it keeps readers out): a writer that ends on the way leaves no empty file 0,
  // which no gzip reader takes.
  const std::string temporary = path + kTemporary;
  creating_ = true;
  descriptor = OpenLogFile(temporary.c_str(), _O_RDWR | _O_BINARY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE,
                           &opening_, DELETE);
  const bool named = descriptor != -1 && _write(descriptor, kEmptyMember, sizeof kEmptyMember) == sizeof kEmptyMember &&
                     RenameThroughHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), path);
  const int error = errno;
  if (descriptor != -1) _close(descriptor);
  opening_ = nullptr;
  creating_ = false;
  if (descriptor != -1 && !named) DeleteFileW(Common::Utf8ToWide(temporary.c_str()).c_str());
  if (named) {
    descriptor = OpenLogFile(path.c_str(), _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE, &opening_);
    if (descriptor != -1) file_ = descriptor;
    opening_ = nullptr;
  } else {
    descriptor = -1;
    errno = error;
  }
  if (descriptor == -1) {
    ReportPanic("GzWriter(%s): failed to create log file: %s", fileName_.c_str(), std::strerror(errno));
    return 1;
  }
  fileTime_ = FileIo::ModificationTime(descriptor);
  // The file begins as a new one does, without the empty member.
  const std::uint32_t cut = Truncate(0);
  return cut != 0 ? cut : BeginChunk(-1);
}

std::uint32_t GzWriter::BeginChunk(std::int64_t position) {
  if (file_ == -1) {
    Common::AssertionFailed("Handle != -1", kUnit, 50);
    return 1;
  }
  if (member_ != nullptr) {
    Common::AssertionFailed("!GZFile", kUnit, 51);
    return 1;
  }
  const std::int64_t reached = position < 0 ? _lseeki64(file_, 0, SEEK_END) : _lseeki64(file_, position, SEEK_SET);
  if (reached < 0) {
    ReportPanic("gzWrite(%s): seek failed: %i", fileName_.c_str(), errno);
    return 1;
  }
  if (position >= 0 && reached != position) {
    ReportPanic("gzWrite(%s): seek failed: requested pos=%li, returned=%li", fileName_.c_str(),
                static_cast<long>(position), static_cast<long>(reached));
    return 1;
  }
  chunkStart_ = reached;
  memberText_.clear();
  // The duplicate shares the file position; closing the member closes it.
  const int duplicate = FileIo::DuplicateDescriptor(file_, fileName_.c_str());
  if (duplicate != -1) member_ = gzdopen(duplicate, "w5");
  if (member_ == nullptr) {
    if (duplicate != -1 && _close(duplicate) != 0)
      ReportPanic("gzWriter(%s): closing of the duplicated handle failed: %i", fileName_.c_str(), errno);
    ReportPanic("gzWrite(%s): failed to open zip stream", fileName_.c_str());
    return 1;
  }
  memberOpen_ = true;
  return 0;
}

void GzWriter::CloseStream() {
  if (member_ == nullptr) return;
  const int result = gzclose(member_);
  memberOpen_ = false;
  if (result != Z_OK) ReportPanic("gzWriter(%s): gzclose failed: %i", fileName_.c_str(), result == -1 ? errno : result);
  member_ = nullptr;
}

void GzWriter::CloseFile() {
  CloseStream();
  if (file_ != -1 && _close(file_) != 0) ReportPanic("gzWriter(%s): _close failed: %i", fileName_.c_str(), errno);
  file_ = -1;
}

std::int32_t GzWriter::FileSize() {
  if (file_ == -1) {
    Common::AssertionFailed("Handle != -1", kUnit, 209);
    return -1;
  }
  const std::int64_t end = _lseeki64(file_, 0, SEEK_END);
  if (end < 0) ReportPanic("gzWrite(%s): seek failed: %i", fileName_.c_str(), errno);
  return static_cast<std::int32_t>(end);
}

std::uint32_t GzWriter::Truncate(std::int64_t size) {
  if (file_ == -1) {
    Common::AssertionFailed("Handle != -1", kUnit, 185);
    return 1;
  }
  if (member_ != nullptr) {
    Common::AssertionFailed("!GZFile", kUnit, 186);
    return 1;
  }
  if (size < 0) size = 0;
  const errno_t error = _chsize_s(file_, size);
  if (error != 0) {
    ReportPanic("gzWriter(%s): truncate(%li) failed: %s", fileName_.c_str(), static_cast<long>(size),
                std::strerror(error));
    return 1;
  }
  return 0;
}

std::uint32_t GzWriter::RestartAt(std::int64_t position) {
  const std::uint32_t code = Truncate(position);
  if (code != 0) return code;
  return BeginChunk(position == 0 ? -1 : position);
}

}  // namespace Logging
