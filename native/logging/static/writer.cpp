// The numbered log set shared by both writers: names, rotation, renumbering and the batch cut.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/assert.h"
#include "common/text.h"
#include "logging/locks.h"
#include "logging/log_scope.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/writer";

// kUnknown stands for errors other than a missing file or path. Renumbering stops on it, since a
// file that merely cannot be queried must not be taken for a gap.
enum class Presence { kExists, kMissing, kUnknown };

Presence Check(const std::string& path) {
  if (GetFileAttributesW(Common::Utf8ToWide(path.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES)
    return Presence::kExists;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Presence::kMissing : Presence::kUnknown;
}

int Remove(const std::string& path) { return _wremove(Common::Utf8ToWide(path.c_str()).c_str()); }

int Rename(const std::string& from, const std::string& to) {
  return _wrename(Common::Utf8ToWide(from.c_str()).c_str(), Common::Utf8ToWide(to.c_str()).c_str());
}

// A rename whose source is missing is a gap in the numbering, not a failure.
bool RenameReported(const std::string& from, const std::string& to) {
  if (Rename(from, to) == 0) return true;
  if (errno != ENOENT) ReportPanic("LogScopeBackend: unable to rename %s to %s. error %i", from.c_str(), to.c_str(), errno);
  return false;
}

}  // namespace

LogScopeBackend::LogWriter::LogWriter(const std::string& directory, const LogScopeConfig& config,
                                      LogScopeBackend* backend)
    : directory_(directory), config_(config), backend_(backend) {}

// Gives the day of the month, 1 to 31, or 0 when the time cannot be converted. Equal results do
// not mean the same date.
int LogScopeBackend::LogWriter::LocalDay(std::int64_t seconds) {
  const __time64_t time = seconds;
  std::tm local = {};
  return _localtime64_s(&local, &time) == 0 ? local.tm_mday : 0;
}

// The first caller's thread id is remembered, and a call from another thread raises the assertion.
// Zero can mean "none yet" because Windows does not use it as a thread id.
void LogScopeBackend::LogWriter::CheckWriterThread(DWORD& remembered, const char* expression, const char* unit,
                                                   int line) {
  const DWORD id = GetCurrentThreadId();
  if (remembered == 0) {
    remembered = id;
  } else if (remembered != id) {
    Common::AssertionFailed(expression, unit, line);
  }
}

// The name is built and converted ahead of time, so that the process-end code can open file 0 from
// endPath_ without building strings.
void LogScopeBackend::LogWriter::PrepareProcessEnd() { endPath_ = Common::Utf8ToWide(GetFileName(0, true).c_str()); }

namespace {

// The ending thread's own opens of file 0 let every other handle be: one an ended rename left open on it (with
// delete access) does not keep the lines out. The writer's own handles share reading only.
constexpr DWORD kEndSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// GetHandleInformation fails for a value that is no longer an open handle, which the two
// comparisons cannot detect.
bool Usable(HANDLE handle) {
  DWORD flags = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
}

}  // namespace

// The ended thread's streams and descriptors stay as they are (the runtime's locks on them may be held): the
// file is written through the system handle under them, and a handle in use needs no new system object.
bool LogScopeBackend::LogWriter::FindEndHandle(HANDLE current, HANDLE opening, bool temporary) {
  // On true, the handle belongs to an earlier open and the caller must set its position. On false,
  // either file 0 was opened here and stands at its end, or endOpened_ is cleared and EndHandle
  // opens it later.
  endOpened_ = true;
  if (Usable(current)) {
    endFile_ = current;
    return true;
  }
  if (Usable(opening) && !temporary) {
    endFile_ = opening;
    return true;
  }
  if (Usable(opening) && !endPath_.empty()) {
    // The temporary file being made: once renamed it is file 0, which its handle keeps from other writers.
    endFile_ = CreateFileW(endPath_.c_str(), GENERIC_READ | GENERIC_WRITE, kEndSharing, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A sharing violation here means that file 0 is held by a handle that refuses writers, taken
    // to be opening itself after its rename, so that handle is used.
    if (endFile_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
      endFile_ = opening;
      return true;
    }
    LARGE_INTEGER start{};
    if (endFile_ != INVALID_HANDLE_VALUE && SetFilePointerEx(endFile_, start, nullptr, FILE_END)) return false;
    if (endFile_ != INVALID_HANDLE_VALUE) CloseHandle(endFile_);
    endFile_ = INVALID_HANDLE_VALUE;
  }
  endOpened_ = false;  // opened (or made) by the first write
  return false;
}

HANDLE LogScopeBackend::LogWriter::EndHandle() {
  if (endOpened_) return endFile_;
  // Set before the attempt, so a failed open is not repeated on each write.
  endOpened_ = true;
  if (endPath_.empty()) return endFile_;
  // OPEN_ALWAYS creates file 0 if a rotation had already moved it away; an existing file keeps its
  // content and is continued at its end.
  endFile_ = CreateFileW(endPath_.c_str(), GENERIC_READ | GENERIC_WRITE, kEndSharing, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER start{};
  if (endFile_ != INVALID_HANDLE_VALUE && !SetFilePointerEx(endFile_, start, nullptr, FILE_END)) {
    CloseHandle(endFile_);
    endFile_ = INVALID_HANDLE_VALUE;
  }
  return endFile_;
}

bool LogScopeBackend::LogWriter::WriteThroughEndHandle(const void* data, std::size_t size) {
  const HANDLE file = EndHandle();
  if (file == INVALID_HANDLE_VALUE) return false;
  const auto* head = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 0x40000000));
    DWORD written = 0;
    // A successful call that wrote nothing also counts as failure, as the loop would otherwise
    // never end.
    if (!WriteFile(file, head, piece, &written, nullptr) || written == 0) return false;
    head += written;
    size -= written;
  }
  return true;
}

// With prefix "app", extension "txt" and index 3 the name is "app.3.txt". directory_ is put in
// front as it is, so it must already end with a separator. A name beyond 255 characters is cut.
std::string LogScopeBackend::LogWriter::GetFileName(std::uint32_t index, bool with_directory) {
  char name[256];
  std::snprintf(name, sizeof name, "%s.%d.%s", config_.prefix.c_str(), static_cast<int>(index),
                config_.extension.c_str());
  return with_directory ? directory_ + name : std::string(name);
}

// Frees number 0 by moving each file up one. With MaxFiles 4, file 3 is deleted, then 2 becomes 3,
// 1 becomes 2 and 0 becomes 1. Gaps are closed first, so the oldest file is not deleted while a
// lower number is free. The caller must have closed file 0.
void LogScopeBackend::LogWriter::Rotate() {
  if (config_.MaxFiles == 0) {
    Common::AssertionFailed("Config.MaxFiles", kUnit, 99);
    return;
  }
  CompactNumbers();
  const std::string last = GetFileName(config_.MaxFiles - 1, true);
  if (Remove(last) != 0 && errno != ENOENT)
    ReportPanic("LogScopeBackend: unable to remove %s. error %i", last.c_str(), errno);
  // The index runs downwards so that each target has already been vacated. It is signed because it
  // ends at -1, where it also starts when MaxFiles is 1 and deleting file 0 is all there is to do.
  for (std::int64_t i = static_cast<std::int64_t>(config_.MaxFiles) - 2; i >= 0; --i) {
    const auto index = static_cast<std::uint32_t>(i);
    if (index > 0) {
      // Clears a target left behind by an earlier failed rename, since _wrename refuses an
      // existing name.
      Remove(GetFileName(index + 1, true));
      RenameReported(GetFileName(index, true), GetFileName(index + 1, true));
    } else {
      RenameFirst(GetFileName(0, true), GetFileName(1, true));
    }
  }
  if (backend_ != nullptr && backend_->rotationCallback != nullptr)
    backend_->rotationCallback(backend_->rotationUserData, 0, 0, 0);
}

void LogScopeBackend::LogWriter::RenameFirst(const std::string& source, const std::string& target) {
  Remove(target);
  RenameReported(source, target);
}

void LogScopeBackend::LogWriter::CompactNumbers() {
  // File 0 is left out, and so is the last number, which has nothing above it to move down. The
  // test for MaxFiles above 0 comes first because the unsigned subtraction would wrap.
  for (std::uint32_t i = 1; config_.MaxFiles > 0 && i < config_.MaxFiles - 1;) {
    const Presence presence = Check(GetFileName(i, true));
    if (presence == Presence::kExists) {
      ++i;
    } else if (presence == Presence::kMissing && ShiftDown(i)) {
      // Starts over after a shift, as further gaps may remain. If ShiftDown moved nothing, the
      // loop ends instead, so it cannot repeat without progress.
      i = 1;
    } else {
      return;
    }
  }
}

// Closes the gap at start by moving the next existing file and those after it down by the same
// distance. With files 1, 4 and 5, MaxFiles 6 and start 2, first is 4, so 4 becomes 2 and 5
// becomes 3. If no file lies above the gap, nothing moves and the result is false.
bool LogScopeBackend::LogWriter::ShiftDown(std::uint32_t start) {
  std::uint32_t first = start + 1;
  for (; first < config_.MaxFiles; ++first) {
    const Presence presence = Check(GetFileName(first, true));
    if (presence == Presence::kExists) break;
    if (presence == Presence::kUnknown) return false;
  }
  bool moved = false;
  for (std::uint32_t m = first; m < config_.MaxFiles; ++m) {
    if (Rename(GetFileName(m, true), GetFileName(start + m - first, true)) == 0) {
      moved = true;
    } else if (errno != ENOENT) {
      // Stops at a file that cannot be moved, so that later ones do not slip below it and upset
      // the order by age.
      break;
    }
  }
  return moved;
}

// Takes chunks from the front of lengths and returns their sum. For 60, 30 and 50 with limit 100
// it takes 60 and 30, or all 140 bytes if allow_one_over is set. The first chunk is taken whatever
// its size, so an oversized one still makes progress. Empty lengths give 0.
std::uint64_t LogScopeBackend::LogWriter::TakeChunk(std::vector<std::uint64_t>& lengths, std::uint64_t limit,
                                                    bool allow_one_over) {
  if (limit == 0) {
    Common::AssertionFailed("maxSize", kUnit, 148);
    return 0;
  }
  std::uint64_t sum = 0;
  std::size_t taken = 0;
  for (; taken < lengths.size(); ++taken) {
    const std::uint64_t next = sum + lengths[taken];
    // Reaching the limit exactly counts as over: 60 and 40 with limit 100 give 60 unless
    // allow_one_over is set.
    if (taken > 0 && next >= limit) {
      if (allow_one_over) {
        sum = next;
        ++taken;
      }
      break;
    }
    sum = next;
    if (taken == 0 && sum >= limit) {
      ++taken;
      break;
    }
  }
  lengths.erase(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(taken));
  return sum;
}

}  // namespace Logging
