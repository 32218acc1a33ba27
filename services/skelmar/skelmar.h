// skelmar: the structured logger of the service programs.
//
// A Skelmar writes leveled records (a message and key/value attributes) as text or JSON lines to standard
// output or a rotating file, adds the source position to records of chosen levels and the current span's
// identifiers to records logged with a context that carries a span. One logger is built at start and shared
// by every thread:
//
//   std::shared_ptr<skelmar::Skelmar> log = skelmar::NewFromConfig(config);  // config: skelmar/config.h
//   log->Info("server started", "port", 8080);
//   log->ErrorContext(ctx, "search failed", "error", err, skelmar::Group("ds", "fqdn", fqdn));
//
// Arguments are alternating keys and values, or ready-made attributes (skelmar::Attr, skelmar::Group); an
// argument left without a key is written under "!BADKEY". The message is written as given.
#pragma once

#include <memory>
#include <mutex>
#include <source_location>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/io.h"
#include "skelmar/handler.h"
#include "skelmar/level.h"
#include "skelmar/record.h"

namespace skelmar {

struct Config;  // skelmar/config.h

// A logging call's message, with the position of the call (taken where the text is passed).
struct Message {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> Message(
      const S& text, std::source_location location = std::source_location::current())  // NOLINT
      : text(text), location(location) {}

  std::string_view text;
  std::source_location location;
};

class Skelmar {
 public:
  // A logger over handler that closes writer (may be none) at Close. The factories below build it.
  Skelmar(std::shared_ptr<RecordHandler> handler, std::shared_ptr<platform::io::WriteCloser> writer)
      : handler_(std::move(handler)), writer_(std::move(writer)) {}
  Skelmar(const Skelmar&) = delete;
  Skelmar& operator=(const Skelmar&) = delete;

  template <class... A>
  void Trace(Message msg, const A&... args) {
    Log(Empty(), LevelTrace, msg, args...);
  }
  template <class... A>
  void Debug(Message msg, const A&... args) {
    Log(Empty(), LevelDebug, msg, args...);
  }
  template <class... A>
  void Info(Message msg, const A&... args) {
    Log(Empty(), LevelInfo, msg, args...);
  }
  template <class... A>
  void Warn(Message msg, const A&... args) {
    Log(Empty(), LevelWarn, msg, args...);
  }
  template <class... A>
  void Error(Message msg, const A&... args) {
    Log(Empty(), LevelError, msg, args...);
  }
  // Writes the record, then ends the process at once with status 1: no closers, no exit handlers.
  template <class... A>
  [[noreturn]] void Fatal(Message msg, const A&... args) {
    Log(Empty(), LevelFatal, msg, args...);
    Exit();
  }

  // The same with the caller's context, which may carry the current span.
  template <class... A>
  void TraceContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelTrace, msg, args...);
  }
  template <class... A>
  void DebugContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelDebug, msg, args...);
  }
  template <class... A>
  void InfoContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelInfo, msg, args...);
  }
  template <class... A>
  void WarnContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelWarn, msg, args...);
  }
  template <class... A>
  void ErrorContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelError, msg, args...);
  }
  template <class... A>
  [[noreturn]] void FatalContext(const platform::Context& ctx, Message msg, const A&... args) {
    Log(ctx, LevelFatal, msg, args...);
    Exit();
  }

  // At any level, for callers that choose it at run time.
  template <class... A>
  void Log(const platform::Context& ctx, skelmar::Level level, Message msg, const A&... args) {
    if (!handler_->Enabled(ctx, level)) return;
    Write(ctx, level, msg, Attrs(args...));
  }

  // Whether a record of level would be written.
  bool Enabled(const platform::Context& ctx, skelmar::Level level) const {
    return handler_->Enabled(ctx, level);
  }

  // A logger whose records carry these attributes ahead of each call's own. It shares the writer, and has
  // its own close guard: closing it closes the writer of the logger it came from too.
  template <class... A>
  std::shared_ptr<Skelmar> With(const A&... args) const {
    return std::make_shared<Skelmar>(handler_->WithAttrs(Attrs(args...)), writer_);
  }

  // The first call closes the writer, unless there is none or it is standard output or standard error;
  // a failure is "skelmar: failed to close writer: <cause>". Later calls do nothing and succeed; concurrent
  // ones wait for the first.
  platform::Result<void> Close();

 private:
  static const platform::Context& Empty();
  [[noreturn]] static void Exit();
  void Write(const platform::Context& ctx, skelmar::Level level, const Message& msg, std::vector<Attr> attrs);

  std::shared_ptr<RecordHandler> handler_;
  std::shared_ptr<platform::io::WriteCloser> writer_;
  std::once_flag close_once_;
};

// A configuration that a logger cannot be built from (a bad level); the program's entry reports it and
// exits with a non-zero status.
class ConfigError : public std::runtime_error {
 public:
  explicit ConfigError(platform::Error error)
      : std::runtime_error(error.Message()), error_(std::move(error)) {}
  const platform::Error& error() const { return error_; }

 private:
  platform::Error error_;
};

// From the logging section: level and source levels parsed (the first bad one throws ConfigError),
// standard output or, with files.enabled, a rotating file set up from the files keys.
std::shared_ptr<Skelmar> NewFromConfig(const Config& config);
// A logger over NewHandler(options) that closes options.Writer.
std::shared_ptr<Skelmar> New(const Options& options);
// A logger over any record handler, with no writer; nothing is added to its records.
std::shared_ptr<Skelmar> NewFromHandler(std::shared_ptr<RecordHandler> handler);
// INFO; source on DEBUG, WARN, ERROR and FATAL; standard output; text lines.
Options DefaultOptions();
// New(DefaultOptions()): the fallback of components built without a logger.
std::shared_ptr<Skelmar> Default();

}  // namespace skelmar
