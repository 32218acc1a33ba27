// The chunked gzip writer: lines into members of at most CHUNK_SIZE bytes of text, rotation, reading back.
#include <fcntl.h>
#include <io.h>
#include <zlib.h>

#include <memory>

#include "common/assert.h"
#include "common/text.h"
#include "common/unique_handle.h"
#include "logging/locks.h"
#include "logging/log_clock.h"
#include "logging/log_writers.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/gz_writer";
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;

// A read-only descriptor that leaves the writer's own open undisturbed; -1 when the file cannot be opened.
int OpenForReading(const std::string& path) {
  Common::KernelHandle handle(CreateFileW(Common::Utf8ToWide(path.c_str()).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return -1;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (descriptor != -1) handle.release();  // the descriptor owns it
  return descriptor;
}

// The system handle under a descriptor, closed without the runtime (whose lock on the descriptor an ended
// thread may hold); the descriptor itself is never used again.
void CloseSystemHandle(int descriptor) {
  if (descriptor == -1) return;
  const intptr_t handle = _get_osfhandle(descriptor);
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

}  // namespace

GzWriter::GzWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend)
    : LogWriter(directory, config, backend) {
  InitializeCriticalSection(&lock_);
  memberText_.reserve(2 * CHUNK_SIZE);  // a member's text grows in place (only a longer line moves it)
}

GzWriter::~GzWriter() {
  CloseFile();
  DeleteCriticalSection(&lock_);
}

std::string GzWriter::GetFileName(std::uint32_t index, bool with_directory) {
  return LogWriter::GetFileName(index, with_directory) + ".gz";
}

std::uint32_t GzWriter::Open() {
  CompactNumbers();
  CloseFile();
  fileName_ = GetFileName(0, false);
  TraceSelfRedirected("process=%i LogScope %s", static_cast<int>(GetCurrentProcessId()), fileName_.c_str());
  OpenFile();
  return LOGGING_RC_NOERROR;
}

void GzWriter::Rotate() {
  const SectionHold hold(lock_);
  CloseFile();
  LogWriter::Rotate();
  OpenFile();
}

void GzWriter::EndChunk() {
  if (threadId_ != 0 && threadId_ != GetCurrentThreadId())
    Common::AssertionFailed("!ThreadId || ThreadId == GetCurrentThreadId()", kUnit, 109);
  if (file_ == -1 && OpenFile() != 0) return;
  if (member_ != nullptr) {
    const z_off_t position = gztell(member_);
    if (position < 0) {
      ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
      return;
    }
    if (position == 0) return;
    CloseStream();
    const std::int64_t now = LogClockNow();
    if (keepFile_) {
      // Past an ended pass the file stays: a call the ended thread was in may have left a handle on it that
      // a rename would meet. The next opening rotates it.
    } else if (config_.oneday && DifferentLocalDate(fileTime_, now)) {
      TraceSelfRedirected("gzWrite(%s): rotate logs day=%i prev=%i", fileName_.c_str(), LocalDay(now),
                          LocalDay(fileTime_));
      Rotate();
      fileTime_ = now;
      return;
    } else if (config_.maxSize != kNoLimit) {
      const auto size = static_cast<std::uint32_t>(FileSize());
      if (size >= config_.maxSize) {
        TraceSelfRedirected("gzWrite(%s): rotate logs size=%u limit=%u", fileName_.c_str(), size, config_.maxSize);
        Rotate();
        return;
      }
    }
  }
  if (BeginChunk(-1) != 0) {
    CloseFile();
    OpenFile();
  }
}

void GzWriter::Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) {
  CheckWriterThread(threadId_, "!ThreadId || ThreadId == id", kUnit, 163);
  const std::int64_t now = LogClockNow();
  if (config_.oneday && !keepFile_ && DifferentLocalDate(fileTime_, now)) {
    // An empty member would stay open through EndChunk and take the new day's lines into the old file.
    if (member_ != nullptr && gztell(member_) == 0) {
      TraceSelfRedirected("gzWrite(%s): rotate logs day=%i prev=%i", fileName_.c_str(), LocalDay(now),
                          LocalDay(fileTime_));
      Rotate();
      fileTime_ = now;
    } else {
      EndChunk();
    }
  }
  const char* head = data;
  const char* const tail = data + size;
  bool after_end = false;
  while (head < tail) {
    if (member_ == nullptr) return;  // the rest of the batch is dropped
    z_off_t position = gztell(member_);
    if (position < 0) {
      ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
      return;
    }
    if (position < static_cast<z_off_t>(CHUNK_SIZE)) {
      const std::uint64_t count = TakeChunk(lengths, CHUNK_SIZE - static_cast<std::uint64_t>(position), false);
      if (count == 0 || count > static_cast<std::uint64_t>(tail - head)) {
        Common::AssertionFailed("numChunkBytes <= cb", kUnit, __LINE__);  // lengths that do not match the bytes
        return;
      }
      KeepForMember(head, static_cast<std::size_t>(count));
      const int written = gzwrite(member_, head, static_cast<unsigned>(count));
      head += count;
      after_end = false;
      if (written < 0 || static_cast<std::uint64_t>(written) < count) {
        ReportPanic("gzWriter: gzwrite failed: nb=%u rc=%i", static_cast<unsigned>(count), written);
        CloseStream();
        ReportPanic("gzWriter: overwrite damaged chunk at %llxh", static_cast<unsigned long long>(chunkStart_));
        const std::uint32_t code = RestartAt(chunkStart_);
        if (code != 0) {
          ReportPanic("gzWriter: unable to begin chunk: %i", static_cast<int>(code));
          return;
        }
        continue;
      }
      position = gztell(member_);
      if (position < 0) {
        ReportPanic("gzWriter(%s): gztell failed", fileName_.c_str());
        return;
      }
    }
    if (position >= static_cast<z_off_t>(CHUNK_SIZE)) {
      if (after_end) {
        ReportPanic("gzWriter: pos >= CHUNK_SIZE after flush");
        return;
      }
      EndChunk();
      after_end = true;
    }
  }
}

bool GzWriter::AdoptThread() { return AdoptWriterThread(threadId_, lock_); }

void GzWriter::KeepForMember(const char* data, std::size_t size) {
  textBefore_ = memberText_.size();
  handedBefore_ = handed_.load();
  keeping_ = true;
  memberText_.append(data, size);
  handed_ += size;
  keeping_ = false;
}

bool GzWriter::RecoverEndedPass(std::uint64_t& handed) {
  const bool keeping = keeping_;
  handed = keeping ? handedBefore_.load() : handed_.load();
  handed_ = handed;
  keeping_ = false;
  const bool was_open = memberOpen_;
  const std::string text = was_open ? memberText_.substr(0, keeping ? textBefore_.load() : memberText_.size())
                                    : std::string();
  threadId_ = 0;
  keepFile_ = true;
  // Held by the ended thread (within a rotation): the lock is made anew, nobody else is left to take it.
  if (!SectionHold(lock_, kTryOnly).Held()) InitializeCriticalSection(&lock_);
  // The stream and the file's descriptor may have been inside a call: both are left as they are, their
  // system handles closed past them (the file's deny-write opening and renaming must not meet them), and a
  // duplicate of the file's handle takes its place.
  member_ = nullptr;
  memberOpen_ = false;
  CloseSystemHandle(memberDescriptor_.exchange(-1));
  if (file_ != -1) {
    const int ended = file_;
    file_ = FileIo::DuplicateDescriptor(ended, fileName_.c_str());
    if (file_ == -1) return false;
    CloseSystemHandle(ended);
    if ((was_open ? RestartAt(chunkStart_) : BeginChunk(-1)) != 0) return false;
  } else if (OpenFile() != 0) {
    return false;  // ended between two files of a rotation
  }
  if (text.empty() || member_ == nullptr) return member_ != nullptr;
  memberText_ = text;
  return gzwrite(member_, text.data(), static_cast<unsigned>(text.size())) == static_cast<int>(text.size());
}

std::uint32_t GzWriter::ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) {
  text.clear();
  {
    const SectionHold hold(lock_);
    const int descriptor = OpenForReading(GetFileName(file_index, true));
    if (descriptor == -1) return LOGGING_RC_NO_ACCESS;
    gzFile stream = gzdopen(descriptor, "rb");
    if (stream == nullptr) {
      _close(descriptor);
      return LOGGING_RC_INTERNAL;
    }
    // The stream is closed also when the text cannot grow.
    const std::unique_ptr<gzFile_s, int (*)(gzFile)> reading(stream, gzclose);
    char piece[4095];
    int got = 0;
    while ((got = gzread(stream, piece, sizeof piece)) > 0) text.append(piece, static_cast<std::size_t>(got));
  }
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  if (text.empty()) starts.clear();
  if (lines > 0 && lines <= starts.size()) text.erase(0, starts[starts.size() - lines]);
  return LOGGING_RC_NOERROR;
}

}  // namespace Logging
