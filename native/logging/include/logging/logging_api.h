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

// The client side of the library: installs the formatters and counts one use of the library for the
// process while any instance lives.
class Initialize {
 public:
  Initialize(LoggingErrorFormatter error_formatter, LoggingFieldFormatter field_formatter);
  ~Initialize();
  Initialize(const Initialize&) = delete;
  Initialize& operator=(const Initialize&) = delete;
};

// A channel's writer through the tracer table.
class Bind {
 public:
  explicit Bind(const char* channel, _log_tracer* tracer = Logging_GetTracer()) : channel_(channel), tracer_(tracer) {}
  void Log(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text) const {
    tracer_->Log(tracer_, channel_, level, module, code, text);
  }
  void LogEx(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text,
             const void* fields, std::uint32_t count) const {
    tracer_->LogEx(tracer_, channel_, level, module, code, text, fields, count);
  }
  void LogRecord(std::int32_t level, const void* error_record) const {
    tracer_->LogRecord(tracer_, channel_, level, error_record);
  }

 private:
  const char* channel_;
  _log_tracer* tracer_;
};

}  // namespace Logging
