// The agent core's logger: printf-style lines at four levels, as text or JSON, to standard output or to a
// size-rotated file, with named channels that may write files of their own and carry levels of their own,
// and key-value fields carried by derived loggers. It also writes the structured records that units send.
//
//   auto root = PLATFORM_TRY(log::New(log::Level::Info, log::Format::Text, fs::LogFile("ovmera.log"),
//                                      10, 30, 5, true, false));
//   auto staging = root.WithChannel("staging");     // its own file ovmera.staging.log
//   staging->WithField("unit", "morlent")->Infof("sent %d records", n);
//
// Text line:  "      2024-05-01T10:20:30.123Z  INFO   sent 3 records,"unit":"morlent""
// JSON line:  {"time":"2024-05-01T10:20:30.123Z","level":"info"   ,"msg":"sent 3 records","unit":"morlent"}
//
// Every line is one write, so lines of concurrent callers never mix. Loggers are immutable values that
// share their channels: derived loggers may be used from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/time.h"

namespace ovmera::log {

enum class Level : std::int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "debug", "info", "warn", "error"; "debug" for any other number.
std::string_view String(Level level);
// "DEBUG", "INFO", "WARN", "ERROR"; "DEBUG" for any other number.
std::string_view upperCaseLevel(Level level);

enum class Format : int { Text = 0, JSON = 1 };

// "debug", "info", "warn", "error" in any case; else "unsupported error level: %s".
platform::Result<Level> LevelFromString(std::string_view text);

// RFC 3339 with milliseconds and the local offset ("Z" for UTC): 2024-05-01T10:20:30.123+02:00.
std::string FormatTime(platform::Time t);

// The value of a field as it stands in a line: numbers and booleans as they are, anything else as a JSON
// string of its default text form.
class FieldValue {
 public:
  template <class T>
  FieldValue(const T& value) {  // NOLINT(google-explicit-constructor)
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
      text_ = value ? "true" : "false";
    } else if constexpr (std::is_integral_v<D> && !std::is_same_v<D, char>) {
      text_ = platform::Sprintf("%v", value);
    } else if constexpr (std::is_floating_point_v<D>) {
      if (std::isfinite(value)) {
        text_ = platform::Sprintf("%v", value);
      } else {
        text_ = Quoted(platform::Sprintf("%v", value));
      }
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
                         (std::is_array_v<T> &&
                          std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>)) {
      text_ = Quoted(std::string_view(value));
    } else {
      text_ = Quoted(platform::Sprintf("%v", value));
    }
  }
  const std::string& text() const { return text_; }

 private:
  static std::string Quoted(std::string_view text);
  std::string text_;
};

// What every part of the agent core logs through.
class Logger {
 public:
  virtual ~Logger() = default;

  // A line at level Debug (Errorf: Error, Infof: Info, Warnf: Warn) with the printf-style message; below
  // the logger's level nothing is formatted or written.
  template <class... A>
  void Debugf(std::string_view format, const A&... args) const {
    Printf(log::Level::Debug, format, args...);
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... args) const {
    Printf(log::Level::Error, format, args...);
  }
  template <class... A>
  void Infof(std::string_view format, const A&... args) const {
    Printf(log::Level::Info, format, args...);
  }
  virtual log::Level Level() const = 0;
  virtual void SetLevel(log::Level level) = 0;
  template <class... A>
  void Warnf(std::string_view format, const A&... args) const {
    Printf(log::Level::Warn, format, args...);
  }
  // A logger whose lines carry key and value after the fields of this one.
  virtual std::shared_ptr<Logger> WithField(std::string_view key, const FieldValue& value) const = 0;

 protected:
  // Writes the line of message at level (called only at or above Level()).
  virtual void Print(log::Level level, std::string_view message) const = 0;

 private:
  template <class... A>
  void Printf(log::Level level, std::string_view format, const A&... args) const {
    if (level < Level()) return;
    Print(level, platform::Sprintf(format, args...));
  }
};

// One structured record as units send it ("msg", "level", "unit", "time", ...).
class Message : public std::map<std::string, nlohmann::json> {
 public:
  using std::map<std::string, nlohmann::json>::map;
  // The member "level" when it is a text LevelFromString takes, else Debug.
  log::Level Level() const;
};

class JSONLogger {
 public:
  virtual ~JSONLogger() = default;
  virtual log::Level Level() const = 0;
  // Writes message as one JSON line, keys in sorted order, "time" set to now (text that is not UTF-8 with
  // U+FFFD in place of the bad bytes); below the level nothing is written.
  virtual void LogJSON(Message message) const = 0;
  virtual void SetLevel(log::Level level) = 0;
};

class channelOperations {
 public:
  virtual ~channelOperations() = default;
  // A logger that creates no further channels (WithChannel gives it back).
  virtual std::shared_ptr<Logger> Finalize() const = 0;
  // A logger on the existing sub-channel name; none when there is none.
  virtual std::shared_ptr<Logger> GetChannel(std::string_view name) const = 0;
  // A logger on the sub-channel name, made when it does not exist yet.
  virtual std::shared_ptr<Logger> WithChannel(std::string_view name) const = 0;
};

class levelOperations {
 public:
  virtual ~levelOperations() = default;
  // Sets this channel's level only, not its sub-channels'.
  virtual void SetExclusiveLevel(log::Level level) = 0;
};

// The line layout of one format.
class formatter {
 public:
  explicit formatter(Format format);
  Format format() const { return format_; }
  // The line a write at level would produce now (fields: the fields text).
  std::string FormatString(log::Level level, std::string_view message, std::string_view fields) const;

 private:
  Format format_;
  std::string_view fmts_;
  std::string_view (*formatLevelFunc_)(log::Level);
  std::string (*formatTimeFunc_)(platform::Time);
};

namespace detail {
struct channel;
}  // namespace detail

class BaseLogger final : public Logger, public JSONLogger, public channelOperations, public levelOperations {
 public:
  log::Level Level() const override;
  void SetLevel(log::Level level) override;
  std::shared_ptr<Logger> WithField(std::string_view key, const FieldValue& value) const override;
  void LogJSON(Message message) const override;
  std::shared_ptr<Logger> Finalize() const override;
  std::shared_ptr<Logger> GetChannel(std::string_view name) const override;
  std::shared_ptr<Logger> WithChannel(std::string_view name) const override;
  void SetExclusiveLevel(log::Level level) override;

  // This logger on the sub-channel name, made when it does not exist: its file is the channel's file name
  // with ".name" before the extension, unless the channel writes to standard output or channels are
  // disabled, when it shares the channel's writer. A finalized logger or an empty name gives this logger.
  BaseLogger CreateChannel(std::string_view name) const;
  const formatter& Formatter() const { return *format_; }

 protected:
  void Print(log::Level level, std::string_view message) const override;

 private:
  friend platform::Result<BaseLogger> New(log::Level, Format, std::string_view, int, int, int, bool, bool);
  BaseLogger() = default;

  bool finalized_ = false;
  bool disableChannels_ = false;
  std::shared_ptr<detail::channel> channel_;
  std::shared_ptr<const formatter> format_;
  std::shared_ptr<const std::string> fields_;
};

// The root logger: lines of at least level in format, to the file at path (standard output when empty)
// rotated at maxSize megabytes (0: 100) with maxBackups old files (0: all) of at most maxAge days (0: any
// age), gzip-compressed with compress. A symbolic link on the way to the file inside the data folder is
// removed first (and logged); a failure to look for one is returned. With disableChannels every channel
// writes to this file.
platform::Result<BaseLogger> New(Level level, Format format, std::string_view path, int maxSize, int maxAge,
                                 int maxBackups, bool compress, bool disableChannels);

// A logger that writes nothing; its level is Error.
class noopLogger final : public Logger {
 public:
  log::Level Level() const override { return log::Level::Error; }
  void SetLevel(log::Level) override {}
  std::shared_ptr<Logger> WithField(std::string_view, const FieldValue&) const override;

 protected:
  void Print(log::Level, std::string_view) const override {}
};

// logger with the field "request_id" when ctx holds a request id; else logger.
std::shared_ptr<Logger> WithRequestID(const std::shared_ptr<Logger>& logger, const platform::Context& ctx);
// The logger's SetExclusiveLevel when it has one, else its SetLevel.
void SetExclusiveLevel(Logger& logger, Level level);

}  // namespace ovmera::log
