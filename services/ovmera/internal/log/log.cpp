#include "ovmera/internal/log/log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/x/contextx/contextx.h"
#include "platform/record.h"
#include "platform/text.h"
#include "skelmar/rotating_file.h"
#include "skelmar/std_streams.h"

namespace ovmera::log {

namespace detail {

// A node of the channel tree: its writer, its level and its sub-channels. The tree grows under mx; the
// level is read without a lock.
struct channel {
  std::shared_ptr<platform::io::Writer> w;
  std::mutex mx;
  std::atomic<std::int32_t> lvl{0};
  std::map<std::string, std::shared_ptr<channel>, std::less<>> channels;
  // Log file path without extension; empty when the channel writes to standard output or shares its
  // parent's writer.
  std::string filebase;
  std::string fileext;
  int maxSize = 0;
  int maxBackups = 0;
  int maxAge = 0;
  bool compress = false;
};

}  // namespace detail

namespace {

using detail::channel;

// Serialises writes to a stream that has no lock of its own.
class syncWriter final : public platform::io::Writer {
 public:
  explicit syncWriter(std::shared_ptr<platform::io::Writer> w) : w_(std::move(w)) {}
  platform::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mx_);
    return w_->Write(data);
  }

 private:
  std::shared_ptr<platform::io::Writer> w_;
  std::mutex mx_;
};

constexpr std::string_view kTextLine = "%30s  %-5s  %s%s\n";
constexpr std::string_view kJSONLine = "{\"time\":\"%s\",\"level\":%-7s,\"msg\":%s%s}\n";

// The texts of each level; any other number has Debug's.
struct LevelTexts {
  std::string_view lower;
  std::string_view upper;
  std::string_view quoted;
};
constexpr LevelTexts kLevelTexts[] = {{"debug", "DEBUG", "\"debug\""},
                                      {"info", "INFO", "\"info\""},
                                      {"warn", "WARN", "\"warn\""},
                                      {"error", "ERROR", "\"error\""}};

const LevelTexts& TextsOf(Level level) {
  const auto i = static_cast<std::int32_t>(level);
  return kLevelTexts[i >= 0 && i < 4 ? i : 0];
}

std::string_view QuotedLevel(Level level) {
  return TextsOf(level).quoted;
}

std::shared_ptr<platform::io::Writer> RotatingWriter(const std::string& file, const channel& settings) {
  skelmar::RotatingFileOptions options;
  options.filename = file;
  options.max_bytes = std::int64_t{settings.maxSize} * 1024 * 1024;
  options.max_backups = settings.maxBackups;
  options.max_age = std::chrono::hours(24) * settings.maxAge;
  options.compress = settings.compress;
  return std::make_shared<skelmar::RotatingFileWriter>(std::move(options));
}

// Removes a symbolic link on the way to file when file lies inside the data folder; returns the removed
// link's path (empty when none).
platform::Result<std::string> RemoveSymlinks(const std::string& file) {
  if (!fs::checkedPath(file, fs::DataDir())) return std::string();
  return fs::RemoveSymlinks(file);
}

}  // namespace

std::string_view String(Level level) {
  return TextsOf(level).lower;
}

std::string_view upperCaseLevel(Level level) {
  return TextsOf(level).upper;
}

platform::Result<Level> LevelFromString(std::string_view text) {
  const std::string lower = platform::text::ToLower(text);
  for (const Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    if (lower == String(level)) return level;
  }
  return platform::Failf("unsupported error level: %s", text);
}

std::string FormatTime(platform::Time t) {
  return platform::FormatRFC3339Millis(t, platform::Zone::kLocal);
}

std::string FieldValue::Quoted(std::string_view text) {
  return platform::text::JSONQuote(text);
}

Level Message::Level() const {
  const auto it = find("level");
  if (it == end() || !it->second.is_string()) return log::Level::Debug;
  auto level = LevelFromString(it->second.get_ref<const std::string&>());
  return level ? *level : log::Level::Debug;
}

formatter::formatter(Format format)
    : format_(format),
      fmts_(format == Format::JSON ? kJSONLine : kTextLine),
      formatLevelFunc_(format == Format::JSON ? &QuotedLevel : &upperCaseLevel),
      formatTimeFunc_(&FormatTime) {}

std::string formatter::FormatString(Level level, std::string_view message, std::string_view fields) const {
  const std::string time = formatTimeFunc_(std::chrono::system_clock::now());
  if (format_ == Format::JSON) {
    return platform::Sprintf(fmts_, time, formatLevelFunc_(level), platform::text::JSONQuote(message),
                             fields);
  }
  return platform::Sprintf(fmts_, time, formatLevelFunc_(level), message, fields);
}

platform::Result<BaseLogger> New(Level level, Format format, std::string_view path, int maxSize, int maxAge,
                                 int maxBackups, bool compress, bool disableChannels) {
  auto root = std::make_shared<channel>();
  root->lvl.store(static_cast<std::int32_t>(level));
  root->maxSize = maxSize;
  root->maxBackups = maxBackups;
  root->maxAge = maxAge;
  root->compress = compress;
  std::string removed;
  if (!path.empty()) {
    const std::string file(path);
    removed = PLATFORM_TRY(RemoveSymlinks(file));
    root->w = RotatingWriter(file, *root);
    const auto dot = file.rfind('.');
    if (dot != std::string::npos && file.find('/', dot) == std::string::npos) {
      root->filebase = file.substr(0, dot);
      root->fileext = file.substr(dot);
    } else {
      root->filebase = file;
    }
  } else {
    root->w = std::make_shared<syncWriter>(skelmar::Stdout());
  }
  BaseLogger logger;
  logger.disableChannels_ = disableChannels;
  logger.channel_ = std::move(root);
  logger.format_ = std::make_shared<const formatter>(format);
  logger.fields_ = std::make_shared<const std::string>();
  if (!removed.empty()) logger.Warnf("symlink was removed: %s", removed);
  return logger;
}

Level BaseLogger::Level() const {
  return static_cast<log::Level>(channel_->lvl.load(std::memory_order_relaxed));
}

void BaseLogger::Print(log::Level level, std::string_view message) const {
  (void)channel_->w->Write(format_->FormatString(level, message, *fields_));
}

namespace {

void SetTreeLevel(channel& ch, std::int32_t level) {
  std::lock_guard lock(ch.mx);
  ch.lvl.store(level);
  for (auto& [name, sub] : ch.channels) SetTreeLevel(*sub, level);
}

}  // namespace

void BaseLogger::SetLevel(log::Level level) {
  SetTreeLevel(*channel_, static_cast<std::int32_t>(level));
}

void BaseLogger::SetExclusiveLevel(log::Level level) {
  channel_->lvl.store(static_cast<std::int32_t>(level));
}

std::shared_ptr<Logger> BaseLogger::WithField(std::string_view key, const FieldValue& value) const {
  auto copy = std::make_shared<BaseLogger>(*this);
  std::string fields = *fields_;
  fields += ',';
  platform::text::AppendJSONQuoted(fields, key);
  fields += ':';
  fields += value.text();
  copy->fields_ = std::make_shared<const std::string>(std::move(fields));
  return copy;
}

void BaseLogger::LogJSON(Message message) const {
  if (message.Level() < Level()) return;
  message["time"] = FormatTime(std::chrono::system_clock::now());
  // Text that is not UTF-8 (a unit's bytes, a member cut inside a character) is written with U+FFFD.
  std::string line =
      platform::DumpJson(nlohmann::json(static_cast<const std::map<std::string, nlohmann::json>&>(message)));
  line += '\n';
  (void)channel_->w->Write(line);
}

BaseLogger BaseLogger::CreateChannel(std::string_view name) const {
  if (finalized_ || name.empty()) return *this;
  BaseLogger copy = *this;
  std::string removed;
  std::optional<platform::Error> failure;
  {
    std::lock_guard lock(channel_->mx);
    if (const auto it = channel_->channels.find(name); it != channel_->channels.end()) {
      copy.channel_ = it->second;
      return copy;
    }
    auto sub = std::make_shared<channel>();
    sub->lvl.store(channel_->lvl.load());
    sub->fileext = channel_->fileext;
    sub->maxSize = channel_->maxSize;
    sub->maxBackups = channel_->maxBackups;
    sub->maxAge = channel_->maxAge;
    sub->compress = channel_->compress;
    sub->w = channel_->w;
    if (!channel_->filebase.empty() && !disableChannels_) {
      const std::string file = channel_->filebase + "." + std::string(name) + channel_->fileext;
      if (auto r = RemoveSymlinks(file); r) {
        removed = std::move(*r);
        sub->w = RotatingWriter(file, *sub);
        sub->filebase = channel_->filebase + "." + std::string(name);
      } else {
        failure = r.error();  // the channel keeps to the current writer
      }
    }
    channel_->channels.emplace(std::string(name), sub);
    copy.channel_ = std::move(sub);
  }
  if (!removed.empty()) Warnf("symlink was removed: %s", removed);
  if (failure) Errorf("log channel %s writes here: %v", name, *failure);
  return copy;
}

std::shared_ptr<Logger> BaseLogger::WithChannel(std::string_view name) const {
  return std::make_shared<BaseLogger>(CreateChannel(name));
}

std::shared_ptr<Logger> BaseLogger::GetChannel(std::string_view name) const {
  std::lock_guard lock(channel_->mx);
  const auto it = channel_->channels.find(name);
  if (it == channel_->channels.end()) return nullptr;
  auto copy = std::make_shared<BaseLogger>(*this);
  copy->channel_ = it->second;
  return copy;
}

std::shared_ptr<Logger> BaseLogger::Finalize() const {
  auto copy = std::make_shared<BaseLogger>(*this);
  copy->finalized_ = true;
  return copy;
}

std::shared_ptr<Logger> noopLogger::WithField(std::string_view, const FieldValue&) const {
  // Every no-op logger is the same: one serves all.
  static const auto none = std::make_shared<noopLogger>();
  return none;
}

std::shared_ptr<Logger> WithRequestID(const std::shared_ptr<Logger>& logger, const platform::Context& ctx) {
  if (const std::uint64_t* id = x::contextx::RequestID(ctx)) return logger->WithField("request_id", *id);
  return logger;
}

void SetExclusiveLevel(Logger& logger, Level level) {
  if (auto* ops = dynamic_cast<levelOperations*>(&logger)) {
    ops->SetExclusiveLevel(level);
  } else {
    logger.SetLevel(level);
  }
}

}  // namespace ovmera::log
