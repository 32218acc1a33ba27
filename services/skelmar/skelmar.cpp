/*
 * Builds loggers from configuration, options or a ready handler, and holds the steps behind each
 * logging call that need no template. The factories end in one constructor, which pairs a handler
 * with the writer that Close will close. Bad settings throw ConfigError while the logger is being
 * built; once it runs, failed records are ignored.
 */
#include "skelmar/skelmar.h"

#include <chrono>
#include <cstdlib>

#include "platform/format.h"
#include "skelmar/config.h"
#include "skelmar/rotating_file.h"
#include "skelmar/std_streams.h"

namespace skelmar {
namespace {

Level ParseOrThrow(std::string_view text) {
  auto level = ParseLevel(text);
  if (!level) throw ConfigError(level.error());
  return *level;
}

// Zero passes, as the rotating writer reads it as its default or as no limit. It would treat a
// negative value the same way, so a mistyped setting is refused here.
int NotNegative(std::string_view key, int value) {
  if (value < 0)
    throw ConfigError(platform::Errorf("skelmar: files.%s must not be negative, got %d", key, value));
  return value;
}

std::shared_ptr<platform::io::WriteCloser> NewFileWriter(const FilesConfig& files) {
  RotatingFileOptions options;
  options.filename = files.Filename;
  // Widened before multiplying: 4096 megabytes is 4294967296 bytes, too many for a 32-bit int.
  options.max_bytes = std::int64_t{NotNegative("maxsize", files.MaxSize)} * 1024 * 1024;
  options.max_age = std::chrono::hours(24) * NotNegative("maxage", files.MaxAge);
  options.max_backups = NotNegative("maxbackups", files.MaxBackups);
  options.local_time = files.LocalTime;
  options.compress = files.Compress;
  return std::make_shared<RotatingFileWriter>(std::move(options));
}

}  // namespace

const platform::Context& Skelmar::Empty() {
  static const platform::Context ctx = platform::Context::Background();
  return ctx;
}

void Skelmar::Exit() {
  // Destructors are skipped too, so a compression under way in the rotating writer may leave its
  // ".tmp" file behind.
  std::_Exit(1);
}

void Skelmar::Write(const platform::Context& ctx, skelmar::Level level, const Message& msg,
                    std::vector<Attr> attrs) {
  // The text is copied because the message only views the caller's string.
  Record record{std::chrono::system_clock::now(), level, std::string(msg.text), std::move(attrs),
                msg.location};
  // A record that cannot be written is dropped: logging never fails its caller.
  (void)handler_->Handle(ctx, std::move(record));
}

platform::Result<void> Skelmar::Close() {
  platform::Result<void> result;
  // A failed close uses up the guard as well, since the lambda returns normally: the error reaches
  // one caller and is not retried.
  std::call_once(close_once_, [&] {
    if (!writer_ || IsStdStream(writer_.get())) return;
    if (auto r = writer_->Close(); !r)
      result = platform::Failf("skelmar: failed to close writer: %w", r.error());
  });
  return result;
}

std::shared_ptr<Skelmar> NewFromConfig(const Config& config) {
  Options options;
  options.Level = ParseOrThrow(config.Level);
  for (const std::string& text : config.SourceLevels) options.SourceLevels.push_back(ParseOrThrow(text));
  // Building the file writer opens nothing, so an unusable path does not fail here.
  options.Writer = config.Files.Enabled ? NewFileWriter(config.Files) : Stdout();
  options.UseJSONFormat = config.UseJSONFormat;
  return New(options);
}

std::shared_ptr<Skelmar> New(const Options& options) {
  return std::make_shared<Skelmar>(NewHandler(options), options.Writer ? options.Writer : Stdout());
}

std::shared_ptr<Skelmar> NewFromHandler(std::shared_ptr<RecordHandler> handler) {
  // Without a writer Close does nothing, so whatever the handler writes to is left to its owner.
  return std::make_shared<Skelmar>(std::move(handler), nullptr);
}

Options DefaultOptions() {
  Options options;
  options.Level = LevelInfo;
  options.SourceLevels = {LevelDebug, LevelWarn, LevelError, LevelFatal};
  options.Writer = Stdout();
  options.UseJSONFormat = false;
  return options;
}

std::shared_ptr<Skelmar> Default() {
  return New(DefaultOptions());
}

}  // namespace skelmar
