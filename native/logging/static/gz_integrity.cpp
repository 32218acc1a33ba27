// The check of an existing gzip log when it is opened: the members in its last 128 KiB are inflated from the
// last one backwards until a valid one is found; damaged and empty members after it are cut off and the text
// they still held is logged again between two marker lines.
#include <io.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/text.h"
#include "logging/gz_tail.h"
#include "logging/locks.h"
#include "logging/log_writers.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/gz_integrity";
constexpr std::size_t kWindow = kTailWindow;
constexpr std::int64_t kSmallest = 18;  // header and trailer of an empty member, without deflate data
constexpr const char* kBeginRestored = "\n------ begin of restored log ------\n";
constexpr const char* kEndRestored = "\n------ end of restored log ------\n";
constexpr std::uint32_t kMaxAsideIndex = 1000;  // numbers tried for a file set aside

}  // namespace

std::size_t GzWriter::InflateMember(std::int64_t offset, std::vector<char>& text) {
  if (_lseeki64(file_, offset, SEEK_SET) != offset) return 0;
  const int duplicate = FileIo::DuplicateDescriptor(file_, fileName_.c_str());
  if (duplicate == -1) return 0;
  gzFile stream = gzdopen(duplicate, "rb");
  if (stream == nullptr) {
    _close(duplicate);
    return 0;
  }
  std::size_t count = 0;
  while (count < text.size()) {
    const int got = gzread(stream, text.data() + count, static_cast<unsigned>(text.size() - count));
    if (got < 0) {
      count = 0;
      break;
    }
    if (got == 0) break;
    count += static_cast<std::size_t>(got);
  }
  gzclose(stream);
  return count;
}

std::uint32_t GzWriter::Verify() {
  if (file_ == -1) {
    Common::AssertionFailed("Handle != -1", kUnit, 14);
    return 1;
  }
  if (member_ != nullptr) {
    Common::AssertionFailed("!GZFile", kUnit, 15);
    return 1;
  }
  const std::int32_t size = FileSize();
  TraceSelfRedirected("gzWriter(%s): Verifying size=%u", fileName_.c_str(), static_cast<unsigned>(size));
  if (backend_ != nullptr) backend_->DebugTrace("@@ size of file %08X", static_cast<unsigned>(size));
  if (size < 0) return RotateOutUnchecked(std::string());
  if (size <= kSmallest) {
    TraceSelfRedirected("gzWriter(%s): size is too small", fileName_.c_str());
    return RestartAt(0);
  }
  const std::size_t window = static_cast<std::size_t>(size) < kWindow ? static_cast<std::size_t>(size) : kWindow;
  const std::int64_t window_start = size - static_cast<std::int64_t>(window);
  std::vector<unsigned char> tail(kWindow);
  if (_lseeki64(file_, window_start, SEEK_SET) != window_start) {
    ReportPanic("gzWriter(%s): _lseek error %i", fileName_.c_str(), errno);
    return RotateOutUnchecked(std::string());
  }
  std::size_t read = 0;
  while (read < window) {
    const int got = _read(file_, tail.data() + read, static_cast<unsigned>(window - read));
    if (got <= 0) {
      ReportPanic("gzWriter(%s): can't read tail of log - %s", fileName_.c_str(),
                  got < 0 ? std::strerror(errno) : "unexpected end of file");
      return RotateOutUnchecked(std::string());
    }
    read += static_cast<std::size_t>(got);
  }
  if (backend_ != nullptr) backend_->DebugTrace("@@ verifying chunks in last %08X bytes", static_cast<unsigned>(read));

  const std::vector<std::size_t> candidates = FindMemberHeaders(tail.data(), window);  // last first
  std::vector<char> text(kWindow);
  std::string recovered;  // explicit length: zero bytes of the text are kept
  bool damaged_cut = false;
  std::int64_t cut_at = size;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::size_t p = candidates[i];
    const std::int64_t offset = window_start + static_cast<std::int64_t>(p);
    if (backend_ != nullptr) backend_->DebugTrace("@@ analyzing chunk at %08X", static_cast<unsigned>(offset));
    const std::size_t count = InflateMember(offset, text);
    if (backend_ != nullptr) backend_->DebugTrace("@@ InflateLastChunk returned %li", static_cast<long>(count));
    const std::size_t trailer_end = i == 0 ? window : candidates[i - 1];
    const MemberJudgement judged = JudgeMember(tail.data(), p, trailer_end, text.data(), count);
    if (backend_ != nullptr) {
      switch (judged.verdict) {
        case MemberVerdict::kLengthMismatch:
          backend_->DebugTrace("@@ length is not equal to specified in footer: %li",
                               static_cast<long>(judged.lengthField));
          break;
        case MemberVerdict::kEmpty: backend_->DebugTrace("@@ drop empty chunk"); break;
        case MemberVerdict::kCrcMismatch: backend_->DebugTrace("@@ crc32 mismatch"); break;
        case MemberVerdict::kValid: backend_->DebugTrace("@@ chunk is valid"); break;
        case MemberVerdict::kUncheckable: break;
      }
    }
    if (judged.verdict == MemberVerdict::kUncheckable) return RotateOutUnchecked(recovered);
    if (judged.verdict == MemberVerdict::kValid) {
      if (!damaged_cut) {
        TraceSelfRedirected("gzWriter(%s): last chunk is correct. offset=%li length=%u %s", fileName_.c_str(),
                            static_cast<long>(offset), static_cast<unsigned>(count),
                            count == 0 ? "(will be dropped)" : "");
        return BeginChunk(count == 0 ? offset : -1);
      }
      return RestartAfterCut(cut_at, recovered);
    }
    recovered.insert(0, text.data(), count);
    if (judged.verdict != MemberVerdict::kEmpty) damaged_cut = true;
    if (backend_ != nullptr) backend_->DebugTrace("@@ truncate file to size %08X", static_cast<unsigned>(offset));
    if (Truncate(offset) != 0) return RotateOutUnchecked(recovered);
    cut_at = offset;
  }
  // Every member was damaged or empty and the file is cut to nothing: it starts again in place.
  if (cut_at == 0) return RestartAfterCut(-1, recovered);
  return RotateOutUnchecked(recovered);
}

std::uint32_t GzWriter::RestartAfterCut(std::int64_t position, const std::string& recovered) {
  const std::uint32_t code = BeginChunk(position);
  if (code == 0 && !recovered.empty()) {
    TraceSelfRedirected("gzWriter(%s): restored %u bytes of damaged chunk", fileName_.c_str(),
                        static_cast<unsigned>(recovered.size()));
    QueueRestored(recovered);
  }
  return code;
}

void GzWriter::QueueRestored(const std::string& recovered) {
  if (backend_ == nullptr) return;
  backend_->EnqueueText(kBeginRestored);
  backend_->EnqueueText(recovered.data(), static_cast<std::int64_t>(recovered.size()));
  backend_->EnqueueText(kEndRestored);
}

// A set of one file has no place for it: the file goes to the first number above 0 that is free (kept
// outside the set, which never deletes there). The name it got, or empty when no rename worked.
std::string GzWriter::MoveAside() {
  const std::wstring current = Common::Utf8ToWide(GetFileName(0, true).c_str());
  for (std::uint32_t index = 1; index <= kMaxAsideIndex; ++index) {
    const std::string target = GetFileName(index, true);
    if (MoveFileW(current.c_str(), Common::Utf8ToWide(target.c_str()).c_str())) return GetFileName(index, false);
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      ReportPanic("gzWriter(%s): unable to rename to %s. error %u", fileName_.c_str(), target.c_str(),
                  static_cast<unsigned>(error));
      break;
    }
  }
  return std::string();
}

// Nothing of the file is lost: it moves up the set as at a rotation (or aside, in a set of one file), and
// what was recovered from members already cut goes into the new file 0 between the markers.
std::uint32_t GzWriter::RotateOutUnchecked(const std::string& recovered) {
  std::uint32_t code = 1;
  {
    const SectionHold hold(lock_);
    code = MoveUncheckedAside();
  }
  if (code == 0 && !recovered.empty()) QueueRestored(recovered);
  return code;
}

std::uint32_t GzWriter::MoveUncheckedAside() {
  CloseFile();
  if (config_.MaxFiles == 1) {
    const std::string aside = MoveAside();
    if (aside.empty()) {
      ReportPanic("gzWriter(%s): the end of the log cannot be checked", fileName_.c_str());
    } else {
      ReportPanic("gzWriter(%s): the end of the log cannot be checked; it is kept as %s", fileName_.c_str(),
                  aside.c_str());
    }
  } else {
    ReportPanic("gzWriter(%s): the end of the log cannot be checked; it is kept as the previous file",
                fileName_.c_str());
    LogWriter::Rotate();
  }
  const std::string current = GetFileName(0, true);
  std::uint32_t code = 1;
  if (GetFileAttributesW(Common::Utf8ToWide(current.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES) {
    ReportPanic("gzWriter(%s): the unchecked log could not be moved; nothing is written to it", fileName_.c_str());
  } else {
    code = OpenFile();
  }
  return code;
}

}  // namespace Logging
