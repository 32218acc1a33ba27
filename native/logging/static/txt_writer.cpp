// The text writer of the numbered set and the background compression of its rotated files.
#include <fcntl.h>
#include <io.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <utility>

#include "common/assert.h"
#include "common/text.h"
#include "logging/locks.h"
#include "logging/log_clock.h"
#include "logging/log_writers.h"
#include "logging/manager.h"

namespace Logging {

namespace {

constexpr const char* kUnit = "logging/static/txt_writer";
constexpr std::uint32_t kNoLimit = 0xFFFFFFFF;
constexpr std::uint64_t kLargestWrite = 0x40000000;

// ---- Background compression

struct CompressionQueue {
  CompressionQueue() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  // Each pair is the file to compress, then the temporary name for its gzip copy. The lock guards
  // this queue together with thread and finished.
  std::deque<std::pair<std::string, std::string>> pairs;
  WorkerThread* thread = nullptr;
  // True while no compressor thread is at work. The thread sets it just before it ends, and
  // QueueCompression clears it after starting a new one.
  bool finished = true;
};

CompressionQueue& Compression() {
  static CompressionQueue* queue = new CompressionQueue;  // lives to the process end, past static destructors
  return *queue;
}

// The gzip copy is complete and closed before the file goes; otherwise the copy goes and the file stays.
void Compress(const std::string& file, const std::string& temporary) {
  const Common::WideString wide_file = Common::Utf8ToWide(file.c_str());
  const Common::WideString wide_temporary = Common::Utf8ToWide(temporary.c_str());
  FILE* in = _wfopen(wide_file.c_str(), L"rb");
  if (in == nullptr) return;
  gzFile out = gzopen_w(wide_temporary.c_str(), "wb");
  if (out == nullptr) {
    std::fclose(in);
    ReportPanic("LogScopeBackend: unable to compress %s: cannot create %s. error %i", file.c_str(),
                temporary.c_str(), errno);
    return;
  }
  bool complete = true;
  char block[4096];
  std::size_t got = 0;
  while (complete && (got = std::fread(block, 1, sizeof block, in)) > 0)
    complete = gzwrite(out, block, static_cast<unsigned>(got)) == static_cast<int>(got);
  // fread returns 0 both at the end of the file and on an error, so a read that broke off is told
  // apart here.
  if (std::ferror(in)) complete = false;
  std::fclose(in);
  // gzclose writes out what zlib still buffers, so a full disk may show up here for the first
  // time.
  if (gzclose(out) != Z_OK) complete = false;
  if (!complete) {
    _wremove(wide_temporary.c_str());
    ReportPanic("LogScopeBackend: unable to compress %s; the file is kept", file.c_str());
    return;
  }
  // _wrename does not replace an existing file, so the original has to go before the copy can take
  // its name. If it cannot be removed, the copy is dropped and the plain file stays.
  if (_wremove(wide_file.c_str()) != 0) {
    _wremove(wide_temporary.c_str());
    ReportPanic("LogScopeBackend: unable to remove %s. error %i", file.c_str(), errno);
    return;
  }
  if (_wrename(wide_temporary.c_str(), wide_file.c_str()) != 0)
    ReportPanic("LogScopeBackend: unable to rename %s to %s. error %i", temporary.c_str(), file.c_str(), errno);
}

// A pair that throws (no memory for its names) is reported and skipped; the thread ends only when the queue
// is empty, so that the waits for compression end.
void CompressorMain(void*) {
  CompressionQueue& queue = Compression();
  for (;;) {
    std::pair<std::string, std::string> pair;
    {
      const SectionHold hold(queue.lock);
      // The empty check and finished share one hold of the lock. A pair queued later then finds
      // finished set and starts a new thread; with a gap between the two steps it could be left
      // with no thread to take it.
      if (queue.pairs.empty()) {
        queue.finished = true;
        return;
      }
      pair.swap(queue.pairs.front());
      queue.pairs.pop_front();
    }
    // Runs outside the lock, so writers can queue more files while a large one is being
    // compressed.
    CallGuarded("LogScopeBackend: compression", [&pair] { Compress(pair.first, pair.second); });
  }
}

}  // namespace

// Without a compressor thread (it cannot start) the pair is compressed on the caller's thread: a pair left
// queued with none to take it would keep every wait for compression waiting.
void QueueCompression(const std::string& file, const std::string& temporary) {
  CompressionQueue& queue = Compression();
  {
    const SectionHold hold(queue.lock);
    // Queued before the thread starts, so a new thread finds work at once. It cannot look before
    // this block ends, because it needs the lock held here.
    queue.pairs.emplace_back(file, temporary);
    if (!queue.finished) return;
    // A finished thread takes the lock no more, so it is joined under it.
    if (queue.thread != nullptr) JoinWorkerThread(std::exchange(queue.thread, nullptr));
    CallGuarded("LogScopeBackend: compression thread",
                [&queue] { queue.thread = CreateWorkerThread(CompressorMain, nullptr); });
    if (queue.thread != nullptr) {
      // Set while the lock is still held; otherwise CompressionIdle could see the queue as idle
      // between the start of the thread and this line.
      queue.finished = false;
      return;
    }
    // The last pair is the one added above: the finished thread had left the queue empty, and the
    // lock has been held since.
    queue.pairs.pop_back();
  }
  ReportPanic("LogScopeBackend: unable to start the compression thread");
  CallGuarded("LogScopeBackend: compression", [&file, &temporary] { Compress(file, temporary); });
}

// Polls every 10 ms for the whole process, so a writer also waits for files queued by other
// writers. It must not be called with the queue's lock held by another waiting party.
void WaitForCompression() {
  while (!CompressionIdle()) Sleep(10);
}

bool CompressionIdle() {
  CompressionQueue& queue = Compression();
  const SectionHold hold(queue.lock);
  // Both tests are needed: while the last pair is being compressed the queue is already empty, but
  // finished is still false.
  return queue.pairs.empty() && queue.finished;
}

// ---- Text writer

TxtWriter::TxtWriter(const std::string& directory, const LogScopeConfig& config, LogScopeBackend* backend)
    : LogWriter(directory, config, backend), file_(*this) {
  InitializeCriticalSection(&lock_);
}

// A closed channel's rotated files are all compressed before it goes (the process may end right after).
TxtWriter::~TxtWriter() {
  file_.Close();
  if (config_.compress == 2) WaitForCompression();
  DeleteCriticalSection(&lock_);
}

// File 0 is being written and stays plain; higher numbers carry the compressed name. With prefix
// "app" and extension "txt", index 0 gives "app.0.txt" and index 2 gives "app.2.txt.gz".
std::string TxtWriter::GetFileName(std::uint32_t index, bool with_directory) {
  std::string name = LogWriter::GetFileName(index, with_directory);
  if (config_.compress == 2 && index != 0) name += ".gz";
  return name;
}

void TxtWriter::RenameFirst(const std::string& source, const std::string& target) {
  LogWriter::RenameFirst(source, target);
  // The target already has its compressed name but holds plain text until Compress puts the gzip
  // copy in its place.
  if (config_.compress == 2) QueueCompression(target, target + ".tmp");
}

void TxtWriter::Rotate() {
  // The compressor opens, removes and renames by name, so the numbers must not shift under it
  // while a file is still waiting or in work.
  if (config_.compress == 2) WaitForCompression();
  LogWriter::Rotate();
}

std::uint32_t TxtWriter::Open() {
  // Renumbering touches files 1 and up, so it can come before file 0 is closed.
  CompactNumbers();
  file_.Close();
  PrepareProcessEnd();
  // The result is not passed on: Open reports success even so, and Write tries again when it finds
  // the file closed.
  OpenCurrent(true);
  return LOGGING_RC_NOERROR;
}

bool TxtWriter::OpenCurrent(bool append) {
  // opening_ is lent to the open call and cleared after it, so it can name a handle to
  // RecoverEndedPass just while an open is in progress.
  const bool opened = file_.Open(append, 0, nullptr, true, &opening_);
  opening_ = nullptr;
  return opened;
}

// A piece cut off counts as not handed: it is written again with the rest of its batch, or lost with it.
bool TxtWriter::RecoverEndedPass(std::uint64_t& handed, std::uint64_t& lost) {
  lost = 0;
  // In the middle of a write the count from before it applies; otherwise handed_ is complete.
  const bool writing = writing_;
  handed = writing ? handedBefore_.load() : handed_.load();
  const HANDLE current =
      file_.IsOpen() ? reinterpret_cast<HANDLE>(_get_osfhandle(file_.Descriptor())) : INVALID_HANDLE_VALUE;
  if (!FindEndHandle(current, opening_, false)) return true;  // file 0 opened anew, at its end
  LARGE_INTEGER at{};
  // A piece cut off is removed by going back to its start and ending the file there. If 120 of 300
  // bytes had reached a file that was 1000 bytes long, it is cut back to 1000 and the whole piece
  // counts as unwritten. With no write under way the position just moves to the end.
  at.QuadPart = writing ? pieceStart_.load() : 0;
  if (!SetFilePointerEx(EndHandle(), at, nullptr, writing ? FILE_BEGIN : FILE_END)) return false;
  return !writing || SetEndOfFile(EndHandle());
}

bool TxtWriter::WriteAtProcessEnd(const char* data, std::size_t size) {
  return size == 0 || WriteThroughEndHandle(data, size);
}

// Takes the lock that both rotations hold, so a reader does not meet the set with its files half
// renamed.
std::uint32_t TxtWriter::ReadLog(std::uint32_t lines, std::string& text, std::uint32_t file_index) {
  const SectionHold hold(lock_);
  return file_.ReadLog(lines, text, file_index);
}

std::int64_t TxtWriter::CurrentSize() {
  if (!file_.IsOpen()) {
    Common::AssertionFailed("File != -1", kUnit, 96);
    return -1;
  }
  // Besides giving the size, the seek leaves the position at the end of the file, where the next
  // write goes on.
  const std::int64_t end = _lseeki64(file_.Descriptor(), 0, SEEK_END);
  if (end < 0) ReportPanic("TxtWriter: _lseek error %i", errno);
  return end;
}

bool TxtWriter::WriteBytes(const char* data, std::uint64_t size, std::int64_t at) {
  // The start and the old count are stored before writing_ is set, and handed_ is raised before it
  // is cleared. RecoverEndedPass therefore finds matching values wherever the thread stopped.
  pieceStart_ = at;
  handedBefore_ = handed_.load();
  writing_ = true;
  const auto write = [this, data, size] {
    const char* head = data;
    const char* const tail = data + size;
    while (head < tail) {
      // _write takes an unsigned count but returns an int, so a piece must stay within the int
      // range. The loop also carries on after a partial write.
      const auto piece = static_cast<unsigned>(std::min<std::uint64_t>(tail - head, kLargestWrite));
      const int written = _write(file_.Descriptor(), head, piece);
      if (written < 0) {
        ReportPanic("TxtWriter: write error %i", errno);
        return false;
      }
      if (written == 0) {
        ReportPanic("TxtWriter: write returned 0");
        return false;
      }
      head += written;
      if (head > tail) {
        Common::AssertionFailed("head <= tail", kUnit, 186);
        return false;
      }
    }
    return true;
  };
  const bool written = write();
  // The count grows by the full size even when the write failed.
  handed_ += size;
  writing_ = false;
  return written;
}

bool TxtWriter::RotateByDay() {
  const std::int64_t now = LogClockNow();
  if (!DifferentLocalDate(file_.OpenTime(), now)) return true;
  const SectionHold hold(lock_);
  // The file is closed before Rotate because an open file 0 could not be renamed.
  file_.Close();
  TraceSelfRedirected("TxtWriter(%s): Rotate logs. day=%li prev=%li", GetFileName(0, true).c_str(),
                      static_cast<long>(LocalDay(now)), static_cast<long>(LocalDay(file_.OpenTime())));
  Rotate();
  const bool opened = OpenCurrent(false);
  if (opened) file_.SetOpenTime(now);
  return opened;
}

// Under the writer's lock; false when the new file 0 cannot take lines. current becomes its size.
bool TxtWriter::RotateBySize(std::uint64_t& current, std::uint64_t limit) {
  const SectionHold hold(lock_);
  file_.Close();
  TraceSelfRedirected("TxtWriter(%s): Rotate logs. size=%llu max=%llu", GetFileName(0, true).c_str(),
                      static_cast<unsigned long long>(current), static_cast<unsigned long long>(limit));
  Rotate();
  if (!OpenCurrent(false)) return false;
  const std::int64_t reopened = _lseeki64(file_.Descriptor(), 0, SEEK_END);
  if (reopened < 0) {
    ReportPanic("TxtWriter: _lseek error %i", errno);
    return false;
  }
  current = static_cast<std::uint64_t>(reopened);
  // If the old file 0 could not be moved away, the new one may still be full. Giving up here keeps
  // Write from rotating over and over.
  if (current >= limit) {
    ReportPanic("txtWriter: size >= maxSize after log rotation");
    return false;
  }
  return true;
}

// Writes a batch and rotates whenever file 0 reaches the limit. lengths holds the sizes of the
// batch's chunks in order and must add up to size; TakeChunk removes the ones it uses, so cuts
// fall between chunks.
void TxtWriter::Write(const char* data, std::size_t size, std::vector<std::uint64_t>& lengths) {
  CheckWriterThread(threadId_, "ThreadId == 0 || ThreadId == id", kUnit, 129);
  if (!file_.IsOpen() && !OpenCurrent(true)) return;
  const std::uint64_t limit = config_.maxSize == kNoLimit ? UINT64_MAX : config_.maxSize;
  if (config_.oneday && !RotateByDay()) return;
  const std::int64_t start = CurrentSize();
  // An empty batch stops here, after the file has been opened and the change of day handled.
  if (start < 0 || size == 0) return;
  std::uint64_t current = static_cast<std::uint64_t>(start);
  const char* head = data;
  const char* const tail = data + size;
  for (;;) {
    const auto remaining = static_cast<std::uint64_t>(tail - head);
    if (current < limit && current + std::min<std::uint64_t>(remaining, 0xFFFFFFFF) <= limit) {
      WriteBytes(head, remaining, static_cast<std::int64_t>(current));
      return;
    }
    if (current < limit) {
      const std::uint64_t room = std::min<std::uint64_t>(limit - current, 0xFFFFFFFF);
      // The chunk that crosses the limit still goes into the old file. With limit 1000, current
      // 900 and chunks of 60, 30 and 50, all 140 bytes are written, the file ends at 1040 and is
      // rotated.
      const std::uint64_t taken = TakeChunk(lengths, room, true);
      if (taken == 0) {
        Common::AssertionFailed("numChunkBytes", kUnit, 165);
        return;
      }
      if (taken > remaining) {
        Common::AssertionFailed("numChunkBytes <= cb", kUnit, 166);
        return;
      }
      if (!WriteBytes(head, taken, static_cast<std::int64_t>(current))) return;
      head += taken;
      current += taken;
      if (current < limit) {
        if (head == tail) return;
        continue;
      }
    }
    // Rotation comes before the test for the end of the batch, so a file filled by the last chunk
    // is moved away at once.
    if (!RotateBySize(current, limit)) return;
    if (head == tail) return;
  }
}

}  // namespace Logging
