// The logging library's C entry points, exported by logging.dll under these names and linked directly by the
// programs that carry the library inside themselves. Every entry forwards to the process's manager.
//
//   std::uint32_t cookie = Logging_Initialize();
//   Logging_TuneChannel("cout", console_record);  // a record from Logging_Malloc, freed by the caller
//   Logging_LinkChannel("cout", nullptr);          // to the default channel
//   Logging_Deinitialize(cookie);
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/trace_logic.h"
#include "logging/logging_c.h"

extern "C" {

_log_line_tag* Logging_BuildLineTag(_log_line_tag* tag, const char* file, const char* function, std::int32_t line);
std::uint8_t Logging_CheckLevel(const char* channel, std::int32_t level);
_log_tracer* Logging_GetTracer();
void Logging_Log(const char* channel, std::int32_t level, const char* format, va_list arguments);
void Logging_LogWithTag(const char* channel, std::int32_t level, const _log_line_tag* tag, const char* format,
                        va_list arguments);
void Logging_LogBuffer(const char* channel, std::int32_t level, const char* text, std::uint32_t length);
std::uint32_t Logging_SetDefaultChannel(const char* channel);
// 12 when no configuration can be built from the record; the caller keeps the record.
std::uint32_t Logging_TuneChannel(const char* channel, const _log_channel_config* record);
// Null target: the default channel.
std::uint32_t Logging_LinkChannel(const char* channel, const char* target);
// Counts uses per process: the first runs LOGGING_INIT_CMD, asks for the program's own configuration file on
// the first record and starts the control pipe; the last use's end stops the pipe. 0 on failure.
std::uint32_t Logging_Initialize();
// False for a value that is not the cookie, or with no use left.
bool Logging_Deinitialize(std::uint32_t cookie);
void Logging_SetErrorFormatter(LoggingErrorFormatter formatter);
void Logging_SetFieldFormatter(LoggingFieldFormatter formatter);
// Logging_Malloc and Logging_FreeChannelConfig: logging/logging_c.h.

}  // extern "C"

namespace Logging {

// At process termination (logging.dll's detach with the process ending), when every other thread has ended:
// the log-scope channels' queued lines are written on the calling thread and their files closed, and nothing
// is closed or freed later that would wait for a thread.
void EndWithProcess();

// The client side of the library: installs the formatters and counts one use of the library for the
// process while any instance lives.
class Initialize {
 public:
  Initialize(LoggingErrorFormatter error_formatter, LoggingFieldFormatter field_formatter);
  ~Initialize();
  Initialize(const Initialize&) = delete;
  Initialize& operator=(const Initialize&) = delete;
};

// The core's trace lines into the library: each line goes to the tracer's entry of its kind, the tracer fetched
// anew for every line (through source, which a module that reaches the library late binds at the first line).
// It wants every level. The channel-less forms forward to the default channel with forward_channelless, and
// do nothing without it. Registered with Register, it unregisters itself when destroyed.
struct Bind : Common::TraceLogic {
  using TracerSource = _log_tracer* (*)();

  explicit Bind(TracerSource source, bool forward_channelless = false)
      : source_(source), forward_channelless_(forward_channelless) {}
  ~Bind() override {
    if (registered_) Unregister();
  }

  void Register() {
    Common::RegisterTraceLogic(this);
    registered_ = true;
  }
  void Unregister() {
    Common::UnregisterTraceLogic(this);
    registered_ = false;
  }
  bool registered() const { return registered_; }

  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text) override {
    _log_tracer* tracer = source_();
    tracer->Log(tracer, channel, level, module, code, text);
  }
  void Message(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text) override {
    if (forward_channelless_) Message(nullptr, level, module, code, text);
  }
  void MessageEx(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
                 const Common::WideChar* text, std::uint64_t value, std::int32_t number) override {
    _log_tracer* tracer = source_();
    tracer->LogEx(tracer, channel, level, module, code, text,
                  reinterpret_cast<const void*>(static_cast<std::uintptr_t>(value)),
                  static_cast<std::uint32_t>(number));
  }
  void MessageEx(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text,
                 std::uint64_t value, std::int32_t number) override {
    if (forward_channelless_) MessageEx(nullptr, level, module, code, text, value, number);
  }
  void Error(const char* channel, std::int32_t level, const Common::Error& error) override {
    _log_tracer* tracer = source_();
    tracer->LogRecord(tracer, channel, level, &error);
  }
  void Error(std::int32_t level, const Common::Error& error) override {
    if (forward_channelless_) Error(nullptr, level, error);
  }
  bool WantsAllLevels() const override { return true; }

 private:
  TracerSource source_;
  bool forward_channelless_;
  bool registered_ = false;
};

}  // namespace Logging
