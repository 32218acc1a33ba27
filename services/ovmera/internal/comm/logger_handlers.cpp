// The logger API (units' log lines, plain or structured, handed to the JSON log sink one by one), the log
// archive (the log folder as a ZIP stream) and the run-time log levels.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovmera/internal/comm/logger_lines.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/metrics/metrics.h"
#include "platform/fd.h"
#include "platform/http/url.h"
#include "platform/text.h"
#include "platform/zip/writer.h"

namespace ovmera::comm {

namespace {

namespace http = platform::http;
namespace stdfs = std::filesystem;
using platform::Error;
using platform::Result;

constexpr std::size_t kDefaultMaxLineLen = 4096;
constexpr std::size_t kZipBuffer = 4096;

// Collects small writes into whole buffers before they reach the reply.
class bufferedWriter final : public platform::io::Writer {
 public:
  bufferedWriter(platform::io::Writer& out, std::size_t size) : out_(out), size_(size) { buf_.reserve(size); }
  Result<std::size_t> Write(std::string_view data) override {
    if (buf_.size() + data.size() > size_) PLATFORM_TRY(Flush());
    if (data.size() >= size_) {
      PLATFORM_TRY(platform::io::WriteAll(out_, data));
    } else {
      buf_.append(data);
    }
    return data.size();
  }
  Result<void> Flush() {
    if (buf_.empty()) return {};
    auto ok = platform::io::WriteAll(out_, buf_);
    buf_.clear();
    return ok;
  }

 private:
  platform::io::Writer& out_;
  std::size_t size_;
  std::string buf_;
};

std::string subjectOf(const ctx& c) {
  return c.claims ? c.claims->Subject : std::string();
}

// Ends a reply whose archive could not be finished: the connection is closed without the last chunk, so
// the client sees a broken transfer rather than an archive that silently lacks files.
void breakReply(http::ResponseWriter& w) {
  if (auto conn = w.Hijack(); conn) (void)(*conn)->Close();
}

}  // namespace

bool contain(std::string_view name, const std::vector<std::string>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t restApi::maxLineLen() const {
  return opts.Staging.MaxLineLen > 0 ? static_cast<std::size_t>(opts.Staging.MaxLineLen) : kDefaultMaxLineLen;
}

void restApi::logMessage(log::Message message) const {
  if (message.find("msg") == message.end()) return;
  message["level"] = std::string(log::String(message.Level()));
  const std::size_t max = maxLineLen();
  for (auto& [key, value] : message) {
    if (value.is_string() && value.get_ref<const std::string&>().size() > max) {
      // Never inside a character: a cut one would make the record unwritable as JSON.
      value = std::string(platform::text::CutUTF8(value.get_ref<const std::string&>(), max));
    }
  }
  if (opts.Staging.Logger) opts.Staging.Logger->LogJSON(std::move(message));
}

namespace {

// Hands every line of the body, at most keep bytes of each, and its whole length to handle, in order; a
// read error (not the body's end) is the reply, the lines before it handled. The body is read within the
// server's bound for bodies read whole: 413 beyond.
handlerResult eachLine(ctx& c, std::size_t keep,
                       const std::function<void(const std::string&, std::size_t)>& handle) {
  c.boundBody();
  http::BoundedBodyReader body(*c.r);
  lineReader in(&body, keep);
  for (;;) {
    auto line = readLine(in);
    if (!line) return failed(ctx::readError(std::move(line).error()));
    if (!*line) return {};
    handle(**line, in.length());
  }
}

}  // namespace

handlerResult restApi::postLogger(ctx& c) const {
  const std::string unit = subjectOf(c);
  // What logMessage keeps of the text after its level prefix.
  const std::size_t keep = maxLineLen() + 2;
  return eachLine(c, keep, [&](const std::string& line, std::size_t length) {
    metrics::LogLineReceived("lines", length);
    const prefixedLine parsed = splitLevelPrefix(line);
    logMessage(log::Message{
        {"level", std::string(log::String(parsed.level))}, {"msg", std::string(parsed.msg)}, {"unit", unit}});
  });
}

handlerResult restApi::postLoggerStructured(ctx& c) const {
  const std::string unit = subjectOf(c);
  // A record is read whole: its texts are cut only once it is parsed.
  return eachLine(c, std::string::npos, [&](const std::string& line, std::size_t) {
    metrics::LogLineReceived("structured", line.size());
    auto record = structuredRecord(line);
    if (!record) {
      metrics::BadLogLineReceived("structured", line.size());
      logger->WithField("restHandler", "postLoggerStructured")->Errorf("%v", record.error());
      return;
    }
    if (record->find("unit") == record->end()) (*record)["unit"] = unit;
    logMessage(std::move(*record));
  });
}

namespace {

// Adds the file at path under its name relative to root, "/" between folders. The file is opened without
// following a link, so one put in its place after the walk looked at it is refused.
Result<void> zipFile(platform::zip::Writer& zip, const std::string& root, const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return platform::Failf("open %s: %s", path, std::strerror(errno));
  PLATFORM_TRY(zip.Create(stdfs::path(path).lexically_relative(root).generic_string()));
  char buf[kZipBuffer];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::Failf("read %s: %s", path, std::strerror(errno));
    if (n == 0) return {};
    PLATFORM_TRY(zip.Write(std::string_view(buf, static_cast<std::size_t>(n))));
  }
}

// The folder's entries in lexical order of names: files archived, folders descended into unless units
// are given and do not name them. Only regular files are archived: a link is not followed, so nothing
// outside the log folder reaches the archive.
Result<void> walkLogs(platform::zip::Writer& zip, const std::string& root, const stdfs::path& dir,
                      const std::optional<std::vector<std::string>>& units) {
  std::error_code ec;
  stdfs::directory_iterator it(dir, ec);
  if (ec) return platform::Failf("open %s: %s", dir.string(), ec.message());
  std::vector<stdfs::directory_entry> entries;
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return platform::Failf("read %s: %s", dir.string(), ec.message());
    entries.push_back(*it);
  }
  if (ec) return platform::Failf("read %s: %s", dir.string(), ec.message());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const auto& entry : entries) {
    const auto status = entry.symlink_status(ec);
    if (ec) return platform::Failf("stat %s: %s", entry.path().string(), ec.message());
    if (stdfs::is_directory(status)) {
      if (units && !contain(entry.path().filename().string(), *units)) continue;
      PLATFORM_TRY(walkLogs(zip, root, entry.path(), units));
    } else if (stdfs::is_regular_file(status)) {
      PLATFORM_TRY(zipFile(zip, root, entry.path().string()));
    }
  }
  return {};
}

}  // namespace

void restApi::getLogsZip(http::ResponseWriter& w, http::Request& r) const {
  auto query = http::ParseQuery(r.url.raw_query);
  if (!query) {
    if (auto ok = errors::WriteResponse(w, errors::BadArgf("bad query: %v", query.error())); !ok) {
      logger->Errorf("write error response: %v", ok.error());
    }
    return;
  }
  std::optional<std::vector<std::string>> units;
  if (auto it = query->find("unit"); it != query->end()) units = it->second;

  w.WriteHeader(200);
  bufferedWriter out(w, kZipBuffer);
  platform::zip::Writer zip(out);
  const std::string root = fs::LogRootDir();
  auto walked = walkLogs(zip, root, root, units);
  if (!walked) {
    logger->Errorf("get zipped agent logs: %v", walked.error());
    (void)out.Flush();
    breakReply(w);
    return;
  }
  auto closed = zip.Close();
  if (closed) closed = out.Flush();
  if (!closed) logger->Errorf("get zipped agent logs: %v", closed.error());
}

Result<std::shared_ptr<log::Logger>> channelByPath(const std::shared_ptr<log::Logger>& logger,
                                                   std::string_view path) {
  if (path.empty()) return logger;
  std::shared_ptr<log::Logger> current = logger;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto* channels = dynamic_cast<const log::channelOperations*>(current.get());
    std::shared_ptr<log::Logger> next =
        channels != nullptr && !name.empty() ? channels->GetChannel(name) : nullptr;
    if (!next) return platform::Fail(errors::BadArgf("channel '%s' doesn't exist", path));
    current = std::move(next);
    if (slash == std::string_view::npos) return current;
    start = slash + 1;
  }
}

handlerResult restApi::patchLogsLevel(ctx& c) const {
  std::vector<LogLevelUpdateOptions> requested;
  if (auto ok = c.parseBody(requested); !ok) return failed(std::move(ok).error());
  struct channelOptions {
    std::size_t depth;
    bool noPropagate;
    log::Level level;
    std::shared_ptr<log::Logger> channel;
  };
  std::vector<channelOptions> changes;
  for (const auto& o : requested) {
    auto level = log::LevelFromString(o.level);
    if (!level) return failed(errors::BadArg(std::move(level).error()));
    auto channel = channelByPath(logger, o.path);
    if (!channel) return failed(std::move(channel).error());
    changes.push_back({o.path.size(), o.noPropagate, *level, std::move(*channel)});
  }
  // A channel is set before the channels below it.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.depth < b.depth; });
  for (const auto& change : changes) {
    if (change.noPropagate) {
      log::SetExclusiveLevel(*change.channel, change.level);
    } else {
      change.channel->SetLevel(change.level);
    }
  }
  return {};
}

}  // namespace ovmera::comm
