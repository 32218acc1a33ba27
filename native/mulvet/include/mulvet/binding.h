// The console's binding to logging.dll in its own process: the library's tracer as the process's trace sink
// (and the console's output), the error and field formatters, and the assertion event hook.
//
//   static Logging::Initialize g_binding;  // before main; logs everything through logging.dll
#pragma once

#include <cstdint>

#include "common/assert.h"
#include "common/noncopyable.h"
#include "common/text.h"
#include "mulvet/console.h"

namespace Logging {

// One field as the library hands it to the field formatter.
struct FieldRecord {
  const char* name;
  std::uint32_t kind;
  union {
    std::int32_t i32;
    std::uint32_t u32;
    double real;
    const Common::WideChar* wide;
    std::int64_t i64;
    std::uint64_t u64;
    const char* narrow;
    std::uint8_t flag;
  } value;
  const void* reserved;
};

// The text of one field value by its kind; empty for an unknown kind.
Common::WideString FieldValueToText(const FieldRecord& field);

// Every record through the library's tracer, fetched anew for each call; no channel is the default channel.
class Bind : public Mulvet::Output, public Common::TraceSink, private Common::NonCopyable {
 public:
  void Message(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
               const Common::WideChar* text) override;
  void Message(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text) {
    Message(nullptr, level, module, code, text);
  }
  void MessageEx(const char* channel, std::int32_t level, std::uint16_t module, std::uint16_t code,
                 const Common::WideChar* text, const void* fields, std::uint32_t count);
  void MessageEx(std::int32_t level, std::uint16_t module, std::uint16_t code, const Common::WideChar* text,
                 const void* fields, std::uint32_t count) {
    MessageEx(nullptr, level, module, code, text, fields, count);
  }
  void Error(const char* channel, std::int32_t level, const Common::Error& error);
  void Error(std::int32_t level, const Common::Error& error) { Error(nullptr, level, error); }
  bool WantsAllLevels() const { return true; }

  // The core's trace hook: channel-less, on the default channel.
  void Message(void* context, int level, std::uint32_t first, std::uint32_t second,
               const Common::WideChar* text) override;
  void Failure(void* context, int level, const Common::Error& error) override;
};

struct ErrorFormatter {
  static void FormatError(const char* channel, std::int32_t level, const void* error, char** text,
                          std::uint8_t short_form, std::uint16_t* module, std::uint16_t* code);
};

struct FieldFormatter {
  static void FormatFields(const Common::WideChar* text, const void* fields, std::uint32_t count, char** out);
};

// The process's one binding: formatters, trace sink, library use and assertion hook. A library that cannot
// be bound leaves the object unbound (the delayed binding has said so on standard error).
class Initialize : public Bind, public ErrorFormatter, public FieldFormatter {
 public:
  Initialize();
  ~Initialize();
  bool bound() const { return bound_; }

 private:
  bool bound_ = false;
  bool registered_ = false;
  std::uint32_t cookie_ = 0;
};

void AssertionToTracer(int level, std::uint32_t module, std::uint32_t code, const char* text);

}  // namespace Logging
