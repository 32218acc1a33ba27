/*
 * Queues log records as JSON lines and uploads them in batches from a background thread. Start
 * takes the settings and starts the loops; bufferMessage turns a record into a line and puts it in
 * wb. In memory mode one loop moves wb to batch and uploads that; in file mode one loop writes wb
 * to the write buffer while another swaps the two files and uploads the snapshot. Both modes
 * upload through sendChunked, which sends one request after another and reports how far the server
 * accepted them. Shutdown stops the intake first, then the sending, then closes the files.
 */
#include "ovmera/internal/log/staging/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/staging/detail/limited_reader.h"
#include "ovmera/internal/metrics/metrics.h"
#include "platform/fd.h"
#include "platform/file.h"
#include "platform/http/client.h"
#include "platform/telemetry/trace.h"
#include "platform/text.h"
#include "tolvik/tolvik.h"

namespace ovmera::log::staging {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr int kDefaultMaxMemLines = 10000;
constexpr auto kDefaultBatchDelay = std::chrono::seconds(5);
constexpr int kDefaultSoftLimit = 524288;
constexpr int kHardLimitMargin = 262144;
constexpr std::size_t kLimitedBufferSize = 4096;
constexpr auto kRetryDelay = std::chrono::milliseconds(500);
// The longest a queued line waits for the write loop in file mode.
constexpr auto kWriteDelay = std::chrono::milliseconds(20);
// Queued lines are written to the buffer file in writes of about this size.
constexpr std::size_t kWriteChunk = 64 * 1024;
constexpr const char* kFirstBuffer = "log_staging_buf.1";
constexpr const char* kSecondBuffer = "log_staging_buf.2";

sevrane::metrics::Counter& notStagedCounter() {
  return ovmera::metrics::NotStagedMsgs();
}

// FormatTime of now; the text is made once per millisecond and thread.
const std::string& localTimeNow() {
  thread_local std::chrono::system_clock::time_point lastMs;
  thread_local std::string text;
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  // The empty text covers a thread's first call. The returned reference holds until the same
  // thread calls again, when the text may be rewritten.
  if (text.empty() || ms != lastMs) {
    lastMs = ms;
    text = log::FormatTime(ms);
  }
  return text;
}

platform::Error sysError(std::string_view what) {
  return Errorf("%s: %s", what, std::strerror(errno));
}

// A buffer file, read and written at its own position.
class bufferFile {
 public:
  bufferFile() = default;
  bufferFile(platform::UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}

  static Result<bufferFile> Open(const std::string& path, int flags) {
    // O_CREAT applies to reads too, so a buffer file that does not exist yet is made and then seen
    // as one of size 0 instead of an error.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, static_cast<mode_t>(platform::kOwnerOnly));
    if (fd < 0) return Fail(sysError("open " + path));
    return bufferFile(platform::UniqueFd(fd), path);
  }
  bool IsOpen() const { return fd_.get() >= 0; }
  const std::string& Name() const { return name_; }
  int Fd() const { return fd_.get(); }

  Result<std::int64_t> Size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return Fail(sysError("stat " + name_));
    return static_cast<std::int64_t>(st.st_size);
  }
  Result<void> WriteAll(std::string_view data) {
    // write may take fewer bytes than asked, so the rest is offered again until nothing is left; a
    // call interrupted by a signal is repeated. After a failure part of data may already be in the
    // file.
    while (!data.empty()) {
      ssize_t w = ::write(fd_.get(), data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(sysError("write " + name_));
      }
      data.remove_prefix(static_cast<std::size_t>(w));
    }
    return {};
  }
  Result<void> Seek(std::int64_t offset, int whence) {
    if (::lseek(fd_.get(), offset, whence) < 0) return Fail(sysError("seek " + name_));
    return {};
  }
  Result<void> Sync() {
    if (::fsync(fd_.get()) != 0) return Fail(sysError("sync " + name_));
    return {};
  }
  Result<void> Truncate() {
    if (::ftruncate(fd_.get(), 0) != 0) return Fail(sysError("truncate " + name_));
    return {};
  }
  Result<void> Close() {
    // The descriptor is given up before close, so a failed close is not tried again on a number
    // the system may have reused.
    int fd = fd_.release();
    if (fd >= 0 && ::close(fd) != 0) return Fail(sysError("close " + name_));
    return {};
  }

 private:
  platform::UniqueFd fd_;
  std::string name_;
};

class fileReader final : public platform::io::Reader {
 public:
  explicit fileReader(int fd) : fd_(fd) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    for (;;) {
      ssize_t r = ::read(fd_, buffer.data(), buffer.size());
      if (r >= 0) return static_cast<std::size_t>(r);
      if (errno != EINTR) return Fail(sysError("read staging buffer"));
    }
  }

 private:
  int fd_;
};

// The lines of the memory batch as one stream.
class batchReader final : public platform::io::Reader {
 public:
  explicit batchReader(const std::deque<std::string>& lines) : lines_(lines) {}
  Result<std::size_t> Read(std::span<char> buffer) override {
    std::size_t given = 0;
    while (given < buffer.size() && line_ < lines_.size()) {
      const std::string& l = lines_[line_];
      const std::size_t k = std::min(buffer.size() - given, l.size() - pos_);
      std::memcpy(buffer.data() + given, l.data() + pos_, k);
      given += k;
      pos_ += k;
      if (pos_ == l.size()) {
        ++line_;
        pos_ = 0;
      }
    }
    return given;
  }

 private:
  const std::deque<std::string>& lines_;
  std::size_t line_ = 0;
  std::size_t pos_ = 0;
};

// One request's body: the current request of the limited reader.
class requestBody final : public platform::io::Reader {
 public:
  explicit requestBody(detail::limitedReader& r) : r_(r) {}
  Result<std::size_t> Read(std::span<char> buffer) override { return r_.Read(buffer); }

 private:
  detail::limitedReader& r_;
};

// What the accepted requests of an upload took from its source.
struct accepted {
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  std::uint64_t dropped = 0;
};

}  // namespace

// State shared by the callers and the loops. mu guards the queue, the stop flags and options; mx
// guards which file is wf and which is sf. The loops never hold both at once. batch and
// snapshotSent belong to the send loop while it runs, and the settings are set before the threads
// start, so the loops read them without a lock.
struct Stager::Impl {
  Stager& self;
  std::atomic<std::int64_t> skippedCount{0};
  std::atomic<std::int32_t> state{0};

  // Settings of the current start.
  bool persistent = false;
  std::size_t maxMemLines = 0;
  platform::Duration batchDelay{0};
  std::int64_t softLimit = 0;
  std::int64_t hardLimit = 0;
  bool flushOnShutdown = false;
  std::shared_ptr<log::Logger> logger;
  std::shared_ptr<comm::Forwarder> services;
  std::size_t limitedBufferSize = 0;
  Options options;

  // The queue and the signals.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> wb;
  // The loops take the queued lines at their tick, or as soon as this many wait (so the queue never fills
  // while they keep up, and a burst of lines costs one wake-up, not one per line).
  std::size_t wakeAt = 1;
  bool cancelReceive = false;
  bool cancelSend = false;
  bool deadline = false;
  bool sendLoopDone = true;
  std::thread receiveLoop;
  std::thread sendLoop;

  // The buffer files.
  std::mutex mx;
  bufferFile wf;
  bufferFile sf;
  // Bytes at the snapshot's start that the server already accepted.
  std::int64_t snapshotSent = 0;

  // Memory mode's batch: lines not yet accepted.
  std::deque<std::string> batch;

  explicit Impl(Stager& s) : self(s) {}

  // Adds n lines to both the stager's own total and the metric. The total is atomic because
  // callers of bufferMessage and the send loop both come here.
  void skip(std::uint64_t n) {
    if (n == 0) return;
    skippedCount += static_cast<std::int64_t>(n);
    notStagedCounter().AddWithFields(static_cast<double>(n));
  }

  template <class... A>
  void logError(std::string_view format, const A&... args) const {
    if (logger) logger->Errorf(format, args...);
  }

  Result<void> start(Options opts);
  Result<void> shutdown(const platform::Context& ctx);
  void buffer(log::Message message);

  Result<void> initPersistent();
  void startTransient();
  void startPersistent();
  void sendMemLoop();
  // Moves the queued lines to the batch (mu held).
  void takeQueued(std::unique_lock<std::mutex>& lock);
  Result<void> flushMem();
  void writeFileLoop();
  void sendFileLoop();
  Result<bool> switchFileBufs();
  Result<void> sendFile();
  Result<void> sendWithDeadline(const std::function<Result<void>()>& upload);
  // With FlushOnShutdown, the upload under sendWithDeadline; a failure is logged for loop.
  void lastUpload(std::string_view loop, const std::function<Result<void>()>& upload);
  Result<void> sendChunked(platform::io::Reader& src, accepted& done);
  Result<void> send(std::unique_ptr<platform::io::Reader> body);
  Result<void> closeFiles();
};

Stager::Stager() : impl_(std::make_unique<Impl>(*this)) {}

// The loops hold a pointer to Impl, so they must be joined before impl_ is destroyed.
Stager::~Stager() {
  (void)Stop();
}

std::int64_t Stager::SkippedCount() const {
  return impl_->skippedCount.load();
}

Result<void> Stager::Start(std::string_view targetAddress, std::string_view targetEndpoint,
                           std::string_view agentID, AuthFunc auth) {
  std::int32_t stopped = 0;
  // state is 0 when stopped and 1 when started. A Start on a running stager stops it first, which
  // sets state back to 0, and then claims it again; if that stop fails, the stager stays stopped.
  if (!impl_->state.compare_exchange_strong(stopped, 1)) {
    if (auto r = Stop(); !r) return Fail(Errorf("failed to restart stager, error: %v", r.error()));
    impl_->state = 1;
  }
  auto r = impl_->start(Options{.TargetAddress = std::string(targetAddress),
                                .TargetEndpoint = std::string(targetEndpoint),
                                .AgentID = std::string(agentID),
                                .Auth = std::move(auth)});
  if (!r) impl_->state = 0;
  return r;
}

Result<void> Stager::Impl::start(Options opts) {
  if (!opts.Auth) return Fail(Errorf("log stager: auth func is nil"));
  // The public settings are copied here, so changing one on a running stager has no effect until
  // the next start. Values that are zero or negative fall back to the defaults.
  persistent = self.Persistent;
  batchDelay = self.BatchDelay > platform::Duration::zero()
                   ? self.BatchDelay
                   : std::chrono::duration_cast<platform::Duration>(kDefaultBatchDelay);
  softLimit = self.RequestSizeSoftLimit > 0 ? self.RequestSizeSoftLimit : kDefaultSoftLimit;
  // A hard limit below the soft one, unset included, is replaced: with the default soft limit it
  // becomes 524288 + 262144 = 786432 bytes.
  hardLimit =
      self.RequestSizeHardLimit >= softLimit ? self.RequestSizeHardLimit : softLimit + kHardLimitMargin;
  flushOnShutdown = self.FlushOnShutdown;
  logger = self.Logger;
  services = self.services_;
  limitedBufferSize = kLimitedBufferSize;
  {
    std::lock_guard lock(mu);
    options = std::move(opts);
    maxMemLines = static_cast<std::size_t>(self.MaxMemLines > 0 ? self.MaxMemLines : kDefaultMaxMemLines);
    // A quarter of the queue: the default 10000 lines wake a loop at 2500. For a maximum of 3 the
    // division gives 0, and the floor of 1 keeps the loops from spinning on an empty queue.
    wakeAt = std::max<std::size_t>(1, maxMemLines / 4);
    wb.clear();
    cancelReceive = cancelSend = deadline = false;
    sendLoopDone = false;
  }
  batch.clear();
  if (persistent) {
    if (auto r = initPersistent(); !r) {
      // No thread was started, so nothing else would set sendLoopDone again.
      std::lock_guard lock(mu);
      sendLoopDone = true;
      return r;
    }
    startPersistent();
  } else {
    startTransient();
  }
  return {};
}

void Stager::bufferMessage(log::Message message) {
  if (impl_->state.load() == 0) return;
  impl_->buffer(std::move(message));
}

void Stager::Impl::buffer(log::Message message) {
  std::string agentID;
  {
    std::lock_guard lock(mu);
    agentID = options.AgentID;
  }
  // localTime is overwritten even when the record brings its own, and so is agentID when one is
  // configured; unit is filled in just when missing.
  message["localTime"] = localTimeNow();
  if (!agentID.empty()) message["agentID"] = agentID;
  if (!message.contains("unit")) message["unit"] = "agent_core";
  // The record as one JSON object, members in the map's (sorted) order, written without a copy of it.
  std::string line;
  line.reserve(256);
  try {
    // One serializer for the whole line: making one per value is most of the cost of a record.
    nlohmann::detail::serializer<nlohmann::json> values(
        nlohmann::detail::output_adapter<char, std::string>(line), ' ',
        nlohmann::json::error_handler_t::strict);
    line.push_back('{');
    for (const auto& [key, value] : message) {
      if (line.size() > 1) line.push_back(',');
      platform::text::AppendJSONQuoted(line, key);
      line.push_back(':');
      values.dump(value, false, false, 0);
    }
    line.push_back('}');
  } catch (const nlohmann::json::exception& e) {
    logError("marshal staging message: %v", e.what());
    skip(1);
    return;
  }
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  {
    std::lock_guard lock(mu);
    // Start and stop may run between bufferMessage's look at state and this point. This second
    // check under mu keeps a late line out of a queue that the loops have finished with.
    if (cancelReceive) return;
    if (wb.size() < maxMemLines) {
      wb.push_back(std::move(line));
      // Equality gives one notification as the queue grows past the mark, not one per further
      // line. None is lost: the loops test the size under mu before they sleep, and they test for
      // at least wakeAt.
      if (wb.size() == wakeAt) cv.notify_all();
      return;
    }
  }
  skip(1);
}

// ---- Memory mode

void Stager::Impl::startTransient() {
  // sendLoopDone is set under mu as the thread's last act, after the last upload, because shutdown
  // waits on it before it sets the deadline.
  sendLoop = std::thread([this] {
    sendMemLoop();
    std::lock_guard lock(mu);
    sendLoopDone = true;
    cv.notify_all();
  });
}

void Stager::Impl::sendMemLoop() {
  auto tick = std::chrono::steady_clock::now() + batchDelay;
  std::unique_lock lock(mu);
  for (;;) {
    // A filling queue ends the wait early, but then the lines just move to batch; the upload still
    // waits for the tick. With a delay of 5 s and a burst after 1 s, the queue is emptied at 1 s
    // and sent at 5 s.
    cv.wait_until(lock, tick, [&] { return cancelSend || wb.size() >= wakeAt; });
    if (cancelSend) break;
    takeQueued(lock);
    if (std::chrono::steady_clock::now() >= tick) {
      tick = std::chrono::steady_clock::now() + batchDelay;
      // mu is released during the upload so that callers can go on queueing. The new tick is set
      // before it, so the time the upload takes counts towards the next delay.
      lock.unlock();
      if (auto r = flushMem(); !r) logError("sendMemLoop: %v", r.error());
      lock.lock();
    }
  }
  // The lines staged before the stop go out with the last upload.
  if (flushOnShutdown) takeQueued(lock);
  lock.unlock();
  lastUpload("sendMemLoop", [this] { return flushMem(); });
}

// Lines move oldest first, and batch never grows past maxMemLines. With a maximum of 100, 90 lines
// left in batch and 30 queued, the 20 oldest are dropped and 100 remain. mu is released for the
// counting and held again on return, so new lines may be in wb by then.
void Stager::Impl::takeQueued(std::unique_lock<std::mutex>& lock) {
  std::uint64_t dropped = 0;
  while (!wb.empty()) {
    if (batch.size() >= maxMemLines) {
      // Failing uploads: the oldest line makes room.
      batch.pop_front();
      ++dropped;
    }
    batch.push_back(std::move(wb.front()));
    wb.pop_front();
  }
  lock.unlock();
  skip(dropped);
  lock.lock();
}

Result<void> Stager::Impl::flushMem() {
  if (batch.empty()) return {};
  batchReader src(batch);
  accepted done;
  auto r = sendChunked(src, done);
  // The accepted lines leave the front even when a later request failed, so a retry does not send
  // them twice. If the first request took 4 of 10 lines and the second failed, 6 stay. done.lines
  // includes lines dropped as too long, which keeps it in step with the entries of batch.
  batch.erase(batch.begin(),
              batch.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(done.lines, batch.size())));
  if (r) {
    batch.clear();
    return {};
  }
  skip(batch.size());
  logError("sendMemLoop: send failed, error: %v", r.error());
  return r;
}

// ---- File mode

Result<void> Stager::Impl::initPersistent() {
  // Chooses the role of each file from what an earlier run left behind. The file with data becomes
  // the snapshot and is uploaded first, and the other takes new lines; with no data in either, the
  // first is written to. When both hold data they are merged into one beforehand.
  struct fileStat {
    std::int64_t size = 0;
    struct timespec mtime {};
  };
  auto getFileStat = [](const std::string& path) -> Result<fileStat> {
    auto f = PLATFORM_TRY(bufferFile::Open(path, O_RDONLY));
    struct stat st {};
    if (::fstat(f.Fd(), &st) != 0) return Fail(sysError("stat " + path));
    PLATFORM_TRY(f.Close());
    return fileStat{.size = st.st_size, .mtime = st.st_mtim};
  };
  const std::string first = fs::DataFile(kFirstBuffer);
  const std::string second = fs::DataFile(kSecondBuffer);
  auto st1 = getFileStat(first);
  if (!st1) return Fail(Errorf("log stager: cannot stat the first staging buffer, error: %v", st1.error()));
  auto st2 = getFileStat(second);
  if (!st2) return Fail(Errorf("log stager: cannot stat the second staging buffer, error: %v", st2.error()));
  bool firstHasData = st1->size > 0;
  if (st1->size > 0 && st2->size > 0) {
    // The newer file is appended to the older one, so the lines keep their order. Nanoseconds
    // decide within the same second; on equal times the second file counts as the newer.
    const bool firstNewer =
        st1->mtime.tv_sec > st2->mtime.tv_sec ||
        (st1->mtime.tv_sec == st2->mtime.tv_sec && st1->mtime.tv_nsec > st2->mtime.tv_nsec);
    const std::string& from = firstNewer ? first : second;
    const std::string& to = firstNewer ? second : first;
    auto moveFileContents = [&]() -> Result<void> {
      auto src = PLATFORM_TRY(bufferFile::Open(from, O_RDWR));
      auto dst = PLATFORM_TRY(bufferFile::Open(to, O_WRONLY | O_APPEND));
      fileReader in(src.Fd());
      std::vector<char> chunk(64 * 1024);
      for (;;) {
        auto n = PLATFORM_TRY(in.Read(chunk));
        if (n == 0) break;
        PLATFORM_TRY(dst.WriteAll(std::string_view(chunk.data(), n)));
      }
      // The copy must be on disk before its source is emptied. A crash between the two steps
      // leaves the lines in both files, where the reverse order could lose them.
      PLATFORM_TRY(dst.Sync());
      PLATFORM_TRY(src.Truncate());
      PLATFORM_TRY(dst.Close());
      return src.Close();
    };
    if (auto r = moveFileContents(); !r) {
      return Fail(Errorf("log stager: cannot drain the staging buffer, from: %s, to: %s, error: %v", from, to,
                         r.error()));
    }
    // The merged data sits in the older file: if the first was newer, it is now empty and becomes
    // the write buffer.
    firstHasData = !firstNewer;
  }
  const std::string& writeName = firstHasData ? second : first;
  const std::string& snapName = firstHasData ? first : second;
  std::lock_guard lock(mx);
  auto w = bufferFile::Open(writeName, O_RDWR);
  if (!w) {
    return Fail(Errorf("log stager: cannot open the write staging buffer, name: %s, error: %v", writeName,
                       w.error()));
  }
  auto s = bufferFile::Open(snapName, O_RDWR);
  if (!s) {
    return Fail(Errorf("log stager: cannot open the snapshot staging buffer, name: %s, error: %v", snapName,
                       s.error()));
  }
  // New lines go after whatever the write buffer holds.
  if (auto r = w->Seek(0, SEEK_END); !r) {
    return Fail(Errorf("log stager: cannot open the write staging buffer, name: %s, error: %v", writeName,
                       r.error()));
  }
  wf = std::move(*w);
  sf = std::move(*s);
  // The accepted offset is kept in memory only, so a new start sends a leftover snapshot from its
  // first byte.
  snapshotSent = 0;
  return {};
}

void Stager::Impl::startPersistent() {
  sendLoop = std::thread([this] {
    sendFileLoop();
    std::lock_guard lock(mu);
    sendLoopDone = true;
    cv.notify_all();
  });
  receiveLoop = std::thread([this] { writeFileLoop(); });
}

void Stager::Impl::writeFileLoop() {
  std::unique_lock lock(mu);
  for (bool last = false; !last;) {
    cv.wait_for(lock, kWriteDelay, [&] { return cancelReceive || wb.size() >= wakeAt; });
    // Lines queued before the stop are still written: the next start uploads them.
    last = cancelReceive;
    if (wb.empty()) continue;
    std::deque<std::string> lines;
    // Taking the whole queue in one swap lets callers go on queueing while the disk is written,
    // and mu is given up before mx is taken.
    lines.swap(wb);
    lock.unlock();
    {
      // mx is held for all the lines taken, so the send loop cannot swap the files between two
      // chunks.
      std::lock_guard files(mx);
      std::string chunk;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        chunk += lines[i];
        // Lines are gathered until the chunk reaches 65536 bytes or the last line is in, so a
        // chunk may exceed that size by part of a line.
        if (chunk.size() < kWriteChunk && i + 1 < lines.size()) continue;
        if (auto r = wf.WriteAll(chunk); !r) logError("writeFileLoop: write failed, error: %v", r.error());
        chunk.clear();
      }
    }
    lock.lock();
  }
}

void Stager::Impl::sendFileLoop() {
  auto tick = std::chrono::steady_clock::now() + batchDelay;
  std::unique_lock lock(mu);
  for (;;) {
    // Only a stop ends this wait early; notifications about a filling queue are for the write
    // loop.
    if (cv.wait_until(lock, tick, [&] { return cancelSend; })) break;
    tick = std::chrono::steady_clock::now() + batchDelay;
    lock.unlock();
    if (auto r = sendFile(); !r) logError("sendFileLoop: %v", r.error());
    lock.lock();
  }
  lock.unlock();
  lastUpload("sendFileLoop", [this] { return sendFile(); });
}

// Makes sure sf holds what is to be sent next, and gives false when both files are empty. A
// snapshot with data stays in place, so lines of a failed upload go before newer ones. Otherwise
// the files trade roles under mx, and the write loop goes on in the emptied one.
Result<bool> Stager::Impl::switchFileBufs() {
  std::lock_guard lock(mx);
  if (PLATFORM_TRY(sf.Size()) > 0) return true;
  if (PLATFORM_TRY(wf.Size()) == 0) return false;
  std::swap(wf, sf);
  snapshotSent = 0;
  if (auto r = sf.Sync(); !r) return Fail(Errorf("sync failed, error: %v", r.error()));
  if (auto r = sf.Seek(0, SEEK_SET); !r) return Fail(Errorf("seek failed, error: %v", r.error()));
  return true;
}

Result<void> Stager::Impl::sendFile() {
  auto has = switchFileBufs();
  if (!has) return Fail(Errorf("switch file buffers failed, error: %v", has.error()));
  if (!*has) return {};
  // Resume after what the server accepted in an earlier attempt.
  if (auto r = sf.Seek(snapshotSent, SEEK_SET); !r) return Fail(Errorf("seek failed, error: %v", r.error()));
  // The upload reads sf without mx: the write loop uses wf alone, and the swap is made on this
  // same thread.
  fileReader src(sf.Fd());
  accepted done;
  auto r = sendChunked(src, done);
  // Progress is kept on failure too. If the requests accepted so far took 600000 bytes before one
  // failed, the next attempt seeks to 600000, which is the start of a line because accepted
  // requests hold whole lines.
  snapshotSent += static_cast<std::int64_t>(done.bytes);
  if (!r) return Fail(Errorf("send failed, %v", r.error()));
  if (auto t = sf.Truncate(); !t) return Fail(Errorf("truncate failed, error: %v", t.error()));
  // Truncating does not move the file position, and this file becomes the write buffer at the next
  // swap. Without the seek, new lines would land at the old offset behind a hole of zero bytes.
  if (auto t = sf.Seek(0, SEEK_SET); !t) return Fail(Errorf("seek failed, error: %v", t.error()));
  if (auto t = sf.Sync(); !t) return Fail(Errorf("sync failed, error: %v", t.error()));
  snapshotSent = 0;
  return {};
}

// ---- Uploads

Result<void> Stager::Impl::sendWithDeadline(const std::function<Result<void>()>& upload) {
  std::unique_lock lock(mu);
  // When the deadline has already passed, the upload is not tried at all and this counts as
  // success.
  if (deadline) return {};
  for (;;) {
    lock.unlock();
    auto r = upload();
    lock.lock();
    if (r) return {};
    // Tries again every 500 ms until an upload succeeds or shutdown sets deadline, whose
    // notification cuts the pause short. The flag is looked at between attempts, not during one.
    if (cv.wait_for(lock, kRetryDelay, [&] { return deadline; })) return Fail(Errorf("deadline exceeded"));
  }
}

void Stager::Impl::lastUpload(std::string_view loop, const std::function<Result<void>()>& upload) {
  if (!flushOnShutdown) return;
  if (auto r = sendWithDeadline(upload); !r) logError("%s: %v", loop, r.error());
}

// Sends src as consecutive requests and stops at the first that fails. At least one request is
// made even for an empty source, so the callers check for data beforehand.
Result<void> Stager::Impl::sendChunked(platform::io::Reader& src, accepted& done) {
  detail::limitedReader lr(src, softLimit, hardLimit, limitedBufferSize);
  do {
    auto r = send(std::make_unique<requestBody>(lr));
    if (!r) return r;
    // done moves on only after the server accepted the request. Lines dropped while a failed
    // request was being read are therefore not counted yet; they are met and counted again in the
    // next attempt.
    done.bytes = lr.ConsumedBytes();
    done.lines = lr.ConsumedLines();
    skip(lr.Dropped() - done.dropped);
    done.dropped = lr.Dropped();
  } while (!lr.Ended());
  // A failing source also makes Ended true, so its error is looked for even after an accepted
  // request; otherwise the caller would discard lines that were never read.
  if (lr.Error()) return Fail(*lr.Error());
  return {};
}

Result<void> Stager::Impl::send(std::unique_ptr<platform::io::Reader> body) {
  Options opts;
  {
    std::lock_guard lock(mu);
    // The copy lets the token call and the transfer run without mu, which callers of bufferMessage
    // need.
    opts = options;
  }
  const std::string url = opts.TargetAddress + opts.TargetEndpoint;
  auto [ctx, span] = tolvik::Tracer()->Start(platform::Context::Background(), "POST " + opts.TargetEndpoint,
                                             {.kind = platform::telemetry::SpanKind::kClient});
  // The lambda gathers the early returns into one result, so the span gets its error and its end
  // in one place.
  auto result = [&]() -> Result<void> {
    auto req = platform::http::NewStreamRequest(ctx, "POST", url, std::move(body), -1);
    if (!req)
      return Fail(Errorf("staging log records: %w", Errorf("creating http request: %w", req.error())));
    // The token is asked for anew for each request, so a long upload can carry on with a renewed
    // one.
    auto token = opts.Auth();
    if (!token) return Fail(Errorf("staging log records: %w", token.error()));
    req->header.Set("Authorization", *token);
    auto resp = services->Forward(*req);
    if (!resp) return Fail(Errorf("staging log records: %w", resp.error()));
    // Only status 200 counts as accepted; any other answer, 204 included, is an error and its
    // lines stay with the caller.
    if (resp->status_code == 200) {
      auto read = platform::io::ReadAll(*resp->body);
      (void)resp->body->Close();
      return {};
    }
    auto dep = errors::DependencyError(*resp);
    (void)resp->body->Close();
    return Fail(Errorf("staging log records: %w", Errorf("%s: %w", errors::RequestMessage(*req), dep)));
  }();
  if (!result) {
    span->RecordError(result.error());
    span->SetStatus(platform::telemetry::StatusCode::kError, result.error().Message());
  }
  span->End();
  return result;
}

// ---- Stopping

Result<void> Stager::Stop() {
  // An already cancelled context makes shutdown set the deadline at once, so Stop starts no last
  // upload even with FlushOnShutdown.
  auto [ended, cancel] = platform::WithCancel(platform::Context::Background());
  cancel();
  return Shutdown(ended);
}

Result<void> Stager::Shutdown(const platform::Context& ctx) {
  std::int32_t started = 1;
  // Only the call that turns 1 into 0 does the work; a second or concurrent one returns success at
  // once, perhaps before the first is done.
  if (!impl_->state.compare_exchange_strong(started, 0)) return {};
  return impl_->shutdown(ctx);
}

Result<void> Stager::Impl::shutdown(const platform::Context& ctx) {
  {
    std::lock_guard lock(mu);
    cancelReceive = true;
    cv.notify_all();
  }
  // In file mode the write loop must finish before cancelSend is set, so that the last upload can
  // find the final lines in the file. In memory mode this thread was never started.
  if (receiveLoop.joinable()) receiveLoop.join();
  {
    std::unique_lock lock(mu);
    // Set in the same hold of mu as cancelSend, so a send loop that sees the stop also sees the
    // deadline.
    if (ctx.Done()) deadline = true;
    cancelSend = true;
    cv.notify_all();
    if (!deadline) {
      auto wake = ctx.OnDone([this] {
        std::lock_guard l(mu);
        cv.notify_all();
      });
      cv.wait(lock, [&] { return sendLoopDone || ctx.Done(); });
      lock.unlock();
      // The callback takes mu, so its registration is given up with mu released; holding mu here
      // could deadlock if Reset waits for a running callback.
      wake.Reset();
      lock.lock();
      // Ends the retries of a last upload that still fails once ctx is done, so the join below can
      // return.
      deadline = true;
      cv.notify_all();
    }
  }
  if (sendLoop.joinable()) sendLoop.join();
  {
    std::lock_guard lock(mu);
    options = Options{};
    wb.clear();
  }
  return closeFiles();
}

Result<void> Stager::Impl::closeFiles() {
  std::lock_guard lock(mx);
  // Both files are closed even when the first close fails, and that first error is the one
  // returned.
  if (auto r = wf.Close(); !r) {
    (void)sf.Close();
    return r;
  }
  return sf.Close();
}

// ---- Logger

Logger::Logger(std::shared_ptr<staging::Stager> stager, log::Level level)
    : lvl_(std::make_shared<std::atomic<std::int32_t>>(static_cast<std::int32_t>(level))),
      stager_(std::move(stager)) {}

log::Level Logger::Level() const {
  return static_cast<log::Level>(lvl_->load());
}

void Logger::SetLevel(log::Level level) {
  lvl_->store(static_cast<std::int32_t>(level));
}

void Logger::LogJSON(log::Message message) const {
  // A record without a readable level counts as Debug, so it passes only while this logger's level
  // is Debug.
  if (message.Level() < Level()) return;
  // try_emplace leaves existing keys alone, so a record's own member wins over a logger field of
  // the same name.
  for (const auto& [k, v] : fields_) message.try_emplace(k, v);
  stager_->bufferMessage(std::move(message));
}

}  // namespace ovmera::log::staging
