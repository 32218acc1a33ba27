// The flat records that cross the logging library's C interface: the line tag, the tracer table, the channel
// configuration records (one per back-end kind, laid out byte by byte as callers build them), the formatter
// functions and the library's allocator. No Windows header: the records also build off Windows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text.h"

extern "C" {

struct _log_line_tag {
  const char* file;
  const char* function;
  std::int32_t line;
};

// The tracer table: each entry takes the table's own address first.
struct _log_tracer {
  void (*AddRef)(_log_tracer* self);
  std::uint32_t (*Release)(_log_tracer* self);
  void (*Log)(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
              const Common::WideChar* text);
  void (*LogEx)(_log_tracer* self, const char* channel, std::int32_t level, std::uint16_t module,
                std::uint16_t code, const Common::WideChar* text, const void* fields, std::uint32_t field_count);
  void (*LogRecord)(_log_tracer* self, const char* channel, std::int32_t level, const void* error_record);
};

// The head every configuration record starts with.
struct _log_channel_config {
  std::uint32_t size;  // of the whole record
  std::uint32_t type;
  std::uint8_t enabled;
  std::uint8_t unused1[3];
  std::int32_t level;
  std::uint32_t flags;
  std::uint32_t unused2;
  const char* prefix;  // null reads as empty
};

struct _log_null_channel_config {
  _log_channel_config head;
};
struct _log_debugger_channel_config {
  _log_channel_config head;
};
struct _log_console_channel_config {
  _log_channel_config head;
};
struct _log_custom_channel_config {
  _log_channel_config head;
  _log_tracer* tracer;
};
struct _log_file_channel_config {
  _log_channel_config head;
  std::uint8_t append;
  std::uint8_t oneday;
  std::uint16_t unused;
  std::uint32_t maxSize;
  const char* file;
};
struct _log_gate_channel_config {
  _log_channel_config head;
  const char* server;
  std::uint32_t port;
  std::uint8_t filter;
};
struct _log_shared_file_channel_config {
  _log_channel_config head;
  std::uint32_t maxSize;
  std::uint32_t timeout;
  const char* file;
  std::uint8_t oneday;
};
struct _log_logscope_config {
  _log_channel_config head;
  const char* folder;
  const char* prefix;
  const char* extension;
  std::uint32_t maxSize;
  std::uint32_t MaxFiles;
  std::uint32_t compress;
  std::uint8_t oneday;
};
struct _log_file_folder_channel_config {
  _log_channel_config head;
  std::uint32_t maxSize;
  std::uint32_t maxFiles;
  std::uint32_t maxAge;
  std::uint32_t scanPeriod;
  const char* folder;
  const char* file;
  const char* prefix;
  const char* extension;
};

// (channel, level, error record, out text or null, short form, out module or null, out code or null); the
// text comes from Logging_Malloc and the library frees it.
using LoggingErrorFormatter = void (*)(const char* channel, std::int32_t level, const void* error_record,
                                       char** text, std::uint8_t short_form, std::uint16_t* module,
                                       std::uint16_t* code);
// (wide text, fields, field count, out text from Logging_Malloc)
using LoggingFieldFormatter = void (*)(const Common::WideChar* text, const void* fields, std::uint32_t count,
                                       char** out);

// The library's heap: every block a caller hands to the library to free comes from here.
void* Logging_Malloc(std::uint32_t size);
void Logging_FreeChannelConfig(_log_channel_config* record);

}  // extern "C"

namespace Logging {
// Frees a block of Logging_Malloc (formatter texts); null does nothing.
void FreeBlock(void* block);
}  // namespace Logging

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(_log_channel_config) == 32 && offsetof(_log_channel_config, prefix) == 24);
static_assert(sizeof(_log_custom_channel_config) == 40);
static_assert(sizeof(_log_file_channel_config) == 48 && offsetof(_log_file_channel_config, file) == 40);
static_assert(sizeof(_log_gate_channel_config) == 48 && offsetof(_log_gate_channel_config, filter) == 44);
static_assert(sizeof(_log_shared_file_channel_config) == 56 &&
              offsetof(_log_shared_file_channel_config, oneday) == 48);
static_assert(sizeof(_log_logscope_config) == 72 && offsetof(_log_logscope_config, oneday) == 68);
static_assert(sizeof(_log_file_folder_channel_config) == 80 &&
              offsetof(_log_file_folder_channel_config, extension) == 72);
#endif
