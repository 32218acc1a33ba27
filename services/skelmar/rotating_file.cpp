#include "skelmar/rotating_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/file.h"
#include "platform/format.h"
#include "platform/os/executable.h"
#include "platform/time.h"
#include "skelmar/std_streams.h"

namespace skelmar {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kMegabyte = 1024 * 1024;
constexpr std::int64_t kDefaultMaxBytes = 100 * kMegabyte;
constexpr auto kNewFileMode = static_cast<mode_t>(platform::kOwnerOnly);
constexpr std::string_view kStampExample = "2006-01-02T15-04-05.000";
constexpr std::string_view kGzipExt = ".gz";
// Writes put into one system call at most.
constexpr std::size_t kMaxRun = 64;
// How long a caller waits awake for the one doing the file work before it sleeps.
constexpr auto kSpinWait = std::chrono::microseconds(20);

// Lets a core that waits awake in a loop go easy.
void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

platform::Error ErrnoError(std::string_view what, const fs::path& path) {
  return platform::Errorf("%s %s: %s", what, path.string(), std::strerror(errno));
}

// The program file's name (with its extension, if any).
std::string ProgramFileName() {
  if (auto exe = platform::os::ExecutablePath(); exe && !fs::path(*exe).filename().empty())
    return fs::path(*exe).filename().string();
  return program_invocation_short_name;
}

// "YYYY-MM-DDTHH-MM-SS.mmm": an RFC 3339 time cut before its zone, with dashes for colons.
std::string Stamp(platform::Time t, bool local) {
  std::string s = platform::FormatRFC3339(t, 3, false, local ? platform::Zone::kLocal : platform::Zone::kUTC);
  s.resize(kStampExample.size());
  std::replace(s.begin(), s.end(), ':', '-');
  return s;
}

std::optional<platform::Time> ParseStamp(std::string_view s, bool local) {
  if (s.size() != kStampExample.size()) return std::nullopt;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool digit = kStampExample[i] >= '0' && kStampExample[i] <= '9';
    if (digit ? (s[i] < '0' || s[i] > '9') : s[i] != kStampExample[i]) return std::nullopt;
  }
  auto field = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    std::from_chars(s.data() + pos, s.data() + pos + len, v);
    return v;
  };
  std::tm tm{};
  tm.tm_year = field(0, 4) - 1900;
  tm.tm_mon = field(5, 2) - 1;
  tm.tm_mday = field(8, 2);
  tm.tm_hour = field(11, 2);
  tm.tm_min = field(14, 2);
  tm.tm_sec = field(17, 2);
  tm.tm_isdst = -1;
  const std::time_t secs = local ? std::mktime(&tm) : timegm(&tm);
  if (secs == static_cast<std::time_t>(-1)) return std::nullopt;
  return platform::Time(std::chrono::seconds(secs)) + std::chrono::milliseconds(field(20, 3));
}

void Report(const platform::Error& err) {
  (void)Stderr()->Write(platform::Sprintf("skelmar: rotated log files: %s\n", err.Message()));
}

// Copies src into dst as gzip through a temporary file, so that a ".gz" name always holds a whole file.
platform::Result<void> Gzip(const fs::path& src, const fs::path& dst) {
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return platform::Fail(ErrnoError("open", src));
  struct stat st {};
  const mode_t mode = ::fstat(in, &st) == 0 ? (st.st_mode & 07777) : kNewFileMode;
  const fs::path tmp = fs::path(dst).concat(".tmp");
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    auto err = ErrnoError("create", tmp);
    ::close(in);
    return platform::Fail(err);
  }
  gzFile gz = gzdopen(out, "wb");
  std::optional<platform::Error> failure;
  if (gz == nullptr) {
    ::close(out);
    failure = platform::Errorf("gzip %s: cannot start compression", tmp.string());
  } else {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = ErrnoError("read", src);
        break;
      }
      if (n == 0) break;
      if (gzwrite(gz, buf, static_cast<unsigned>(n)) != n) {
        failure = platform::Errorf("gzip %s: write failed", tmp.string());
        break;
      }
    }
    if (gzclose(gz) != Z_OK && !failure) failure = platform::Errorf("gzip %s: close failed", tmp.string());
  }
  ::close(in);
  if (!failure && ::rename(tmp.c_str(), dst.c_str()) != 0) failure = ErrnoError("rename", tmp);
  if (failure) {
    ::unlink(tmp.c_str());
    return platform::Fail(*failure);
  }
  if (::unlink(src.c_str()) != 0) return platform::Fail(ErrnoError("remove", src));
  return {};
}

}  // namespace

fs::path DefaultLogFilename() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / (ProgramFileName() + "-skelmar.log");
}

RotatingFileWriter::RotatingFileWriter(RotatingFileOptions options)
    : options_(std::move(options)),
      filename_(options_.filename.empty() ? DefaultLogFilename() : options_.filename),
      max_bytes_(options_.max_bytes > 0 ? options_.max_bytes : kDefaultMaxBytes) {}

RotatingFileWriter::~RotatingFileWriter() {
  {
    std::lock_guard lock(mill_mu_);
    stopping_ = true;
  }
  mill_cv_.notify_all();
  if (mill_thread_.joinable()) mill_thread_.join();
  (void)CloseFile();
}

// A write or close waiting for the file work; it lives on its caller's stack until done.
struct RotatingFileWriter::Request {
  std::string_view data;
  bool close = false;  // a Close rather than a write
  std::optional<platform::Error> error;
  Request* next = nullptr;  // in the queue the one before it, once taken the one after it
  std::atomic<bool> done{false};
};

platform::Result<std::size_t> RotatingFileWriter::Write(std::string_view data) {
  const auto incoming = static_cast<std::int64_t>(data.size());
  if (incoming > max_bytes_) {
    return platform::Failf("skelmar: write length %d exceeds maximum file size %d", incoming, max_bytes_);
  }
  Request request{.data = data};
  PLATFORM_TRY(Submit(request));
  return data.size();
}

platform::Result<void> RotatingFileWriter::Close() {
  Request request{.close = true};
  return Submit(request);
}

platform::Result<void> RotatingFileWriter::Submit(Request& request) {
  request.next = queue_.load(std::memory_order_relaxed);
  while (!queue_.compare_exchange_weak(request.next, &request)) {
  }
  // The file work of the caller with the turn takes a few microseconds: wait awake that long first,
  // leaving the core to others now and then.
  const auto until = std::chrono::steady_clock::now() + kSpinWait;
  for (int spins = 0; !request.done.load();) {
    if (!turn_taken_.load(std::memory_order_relaxed) && !turn_taken_.exchange(true)) {
      Lead(TakeQueue());
      continue;
    }
    if (++spins % 64 != 0) {
      Pause();
      continue;
    }
    if (std::chrono::steady_clock::now() < until) {
      // Lets the caller with the turn run, should it wait for this core.
      std::this_thread::yield();
      continue;
    }
    std::unique_lock lock(sleep_mu_);
    sleepers_.fetch_add(1);
    sleep_cv_.wait(lock, [&] { return request.done.load() || !turn_taken_.load(); });
    sleepers_.fetch_sub(1);
  }
  if (request.error) return platform::Fail(std::move(*request.error));
  return {};
}

RotatingFileWriter::Request* RotatingFileWriter::TakeQueue() {
  Request* newest = queue_.exchange(nullptr);
  Request* oldest = nullptr;
  while (newest != nullptr) {
    Request* before = newest->next;
    newest->next = oldest;
    oldest = newest;
    newest = before;
  }
  return oldest;
}

void RotatingFileWriter::Lead(Request* first) {
  // Gives the turn up also when the file work throws, so that no caller waits for ever.
  struct Finish {
    RotatingFileWriter& w;
    Request* first;
    ~Finish() {
      w.turn_taken_.store(false);
      // A request that is done may be gone at once: read its successor first.
      for (Request* r = first; r != nullptr;) {
        Request* next = r->next;
        r->done.store(true);
        r = next;
      }
      // Wakes the callers asleep: theirs may be done, or one of them takes the turn.
      if (w.sleepers_.load() > 0) {
        std::lock_guard lock(w.sleep_mu_);
        w.sleep_cv_.notify_all();
      }
    }
  } finish{*this, first};
  Run(first);
}

void RotatingFileWriter::Run(Request* first) {
  for (Request* r = first; r != nullptr;) {
    auto fail = [&](platform::Error err) {
      r->error = std::move(err);
      r = r->next;
    };
    if (r->close) {
      if (auto closed = CloseFile(); !closed) {
        fail(std::move(closed).error());
      } else {
        r = r->next;
      }
      continue;
    }
    const auto incoming = static_cast<std::int64_t>(r->data.size());
    if (fd_ < 0) {
      if (auto opened = OpenExistingOrNew(r->data.size()); !opened) {
        fail(std::move(opened).error());
        continue;
      }
    }
    if (size_ + incoming > max_bytes_) {
      if (auto rotated = Rotate(); !rotated) {
        fail(std::move(rotated).error());
        continue;
      }
    }
    // The writes that follow and still fit into this file go with it.
    Request* run[kMaxRun];
    std::size_t count = 0;
    std::int64_t bytes = 0;
    for (; r != nullptr && count < kMaxRun && !r->close; r = r->next) {
      const auto next = static_cast<std::int64_t>(r->data.size());
      if (count > 0 && size_ + bytes + next > max_bytes_) break;
      bytes += next;
      run[count++] = r;
    }
    const std::size_t finished = WriteRun(run, count);
    if (finished < count) r = run[finished];
  }
}

std::size_t RotatingFileWriter::WriteRun(Request* const* run, std::size_t count) {
  iovec iov[kMaxRun];
  for (std::size_t k = 0; k < count; ++k) {
    iov[k] = iovec{const_cast<char*>(run[k]->data.data()), run[k]->data.size()};
  }
  // iov[at] is what is left of run[at].
  std::size_t at = 0;
  while (at < count) {
    const ssize_t n = ::writev(fd_, iov + at, static_cast<int>(count - at));
    if (n < 0) {
      if (errno == EINTR) continue;
      run[at]->error = ErrnoError("write", filename_);
      return at + 1;
    }
    size_ += n;
    auto left = static_cast<std::size_t>(n);
    for (; at < count && left >= iov[at].iov_len; ++at) left -= iov[at].iov_len;
    if (left > 0) {
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + left;
      iov[at].iov_len -= left;
    }
  }
  return count;
}

platform::Result<void> RotatingFileWriter::CloseFile() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return platform::Fail(ErrnoError("close", filename_));
  return {};
}

platform::Result<void> RotatingFileWriter::OpenExistingOrNew(std::size_t incoming) {
  struct stat st {};
  if (::stat(filename_.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenNew();
    return platform::Fail(ErrnoError("stat", filename_));
  }
  if (st.st_size + static_cast<std::int64_t>(incoming) > max_bytes_) return Rotate();
  const int fd = ::open(filename_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // A file that cannot be appended to is set aside and a new one started.
  if (fd < 0) return OpenNew();
  fd_ = fd;
  size_ = st.st_size;
  return {};
}

platform::Result<void> RotatingFileWriter::OpenNew() {
  std::error_code ec;
  const fs::path dir = filename_.parent_path();
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) return platform::Failf("skelmar: create log folder %s: %s", dir.string(), ec.message());
  }
  mode_t mode = kNewFileMode;
  bool rotated = false;
  struct stat st {};
  if (::stat(filename_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    // Rotated names must stay distinct and in order even for rotations within one millisecond, also when
    // the background work has removed the older files meanwhile.
    const std::string stem = filename_.stem().string();
    const std::string ext = filename_.extension().string();
    platform::Time t = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    if (last_rotation_ && t <= *last_rotation_) t = *last_rotation_ + std::chrono::milliseconds(1);
    fs::path backup;
    for (;;) {
      backup = filename_.parent_path() / (stem + "-" + Stamp(t, options_.local_time) + ext);
      if (!fs::exists(backup, ec) && !fs::exists(fs::path(backup).concat(kGzipExt), ec)) break;
      t += std::chrono::milliseconds(1);
    }
    if (::rename(filename_.c_str(), backup.c_str()) != 0)
      return platform::Fail(ErrnoError("rotate", filename_));
    last_rotation_ = t;
    rotated = true;
  }
  const int fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return platform::Fail(ErrnoError("open", filename_));
  fd_ = fd;
  size_ = 0;
  if (rotated) RequestMill();
  return {};
}

platform::Result<void> RotatingFileWriter::Rotate() {
  PLATFORM_TRY(CloseFile());
  return OpenNew();
}

void RotatingFileWriter::RequestMill() {
  std::lock_guard lock(mill_mu_);
  mill_pending_ = true;
  if (!mill_thread_.joinable()) mill_thread_ = std::thread([this] { MillLoop(); });
  mill_cv_.notify_one();
}

void RotatingFileWriter::MillLoop() {
  std::unique_lock lock(mill_mu_);
  for (;;) {
    mill_cv_.wait(lock, [&] { return mill_pending_ || stopping_; });
    if (mill_pending_) {
      mill_pending_ = false;
      lock.unlock();
      Mill();
      lock.lock();
      continue;
    }
    return;
  }
}

void RotatingFileWriter::Mill() {
  struct Backup {
    platform::Time time;
    fs::path plain;  // the uncompressed file's path, whether or not it exists
    bool has_plain = false;
    bool has_gzip = false;
  };
  const std::string prefix = filename_.stem().string() + "-";
  const std::string ext = filename_.extension().string();
  const fs::path dir = filename_.parent_path().empty() ? fs::path(".") : filename_.parent_path();

  std::vector<Backup> backups;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    const bool gz = name.size() > kGzipExt.size() && name.ends_with(kGzipExt);
    if (gz) name.resize(name.size() - kGzipExt.size());
    if (!name.starts_with(prefix) || !name.ends_with(ext) || name.size() < prefix.size() + ext.size())
      continue;
    const std::string_view stamp =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - ext.size());
    const auto t = ParseStamp(stamp, options_.local_time);
    if (!t) continue;
    const fs::path plain = dir / name;
    auto found =
        std::find_if(backups.begin(), backups.end(), [&](const Backup& b) { return b.plain == plain; });
    if (found == backups.end()) found = backups.insert(backups.end(), Backup{*t, plain});
    (gz ? found->has_gzip : found->has_plain) = true;
  }
  if (ec) return Report(platform::Errorf("list %s: %s", dir.string(), ec.message()));
  std::sort(backups.begin(), backups.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });

  const platform::Time cutoff = std::chrono::system_clock::now() - options_.max_age;
  std::size_t kept = 0;
  for (const Backup& b : backups) {
    const bool too_many = options_.max_backups > 0 && kept >= static_cast<std::size_t>(options_.max_backups);
    const bool too_old = options_.max_age > platform::Duration::zero() && b.time < cutoff;
    const fs::path gz = fs::path(b.plain).concat(kGzipExt);
    if (too_many || too_old) {
      if (b.has_plain && ::unlink(b.plain.c_str()) != 0) Report(ErrnoError("remove", b.plain));
      if (b.has_gzip && ::unlink(gz.c_str()) != 0) Report(ErrnoError("remove", gz));
      continue;
    }
    ++kept;
    if (!options_.compress || !b.has_plain) continue;
    if (b.has_gzip) {
      // The compressed copy is whole (it is renamed into place), only removing the original was cut short.
      if (::unlink(b.plain.c_str()) != 0) Report(ErrnoError("remove", b.plain));
    } else if (auto r = Gzip(b.plain, gz); !r) {
      Report(r.error());
    }
  }
}

}  // namespace skelmar
