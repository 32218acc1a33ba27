// The console's binding to logging.dll in its own process: the library's tracer as a trace sink of the
// process (which carries the console's output on "cout"), the error and field formatters, and the assertion
// event hook. logging.dll's entries are logging_imports' (bound at their first call).
//
//   static Mulvet::LoggingBinding g_binding;  // before main; logs everything through logging.dll
#pragma once

#include <cstdint>

#include "common/assert.h"
#include "common/text.h"
#include "logging/logging_api.h"

namespace Mulvet {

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

struct ErrorFormatter {
  static void FormatError(const char* channel, std::int32_t level, const void* error, char** text,
                          std::uint8_t short_form, std::uint16_t* module, std::uint16_t* code);
};

struct FieldFormatter {
  static void FormatFields(const Common::WideChar* text, const void* fields, std::uint32_t count, char** out);
};

// The process's one binding: formatters, trace sink (the library's tracer for every record, the channel-less
// forms to the default channel), library use and assertion hook. A library that cannot be bound leaves the
// object unbound (the delayed binding has said so on standard error).
class LoggingBinding : public Logging::Bind, public ErrorFormatter, public FieldFormatter {
 public:
  LoggingBinding();
  ~LoggingBinding() override;
  bool bound() const { return bound_; }

 private:
  bool bound_ = false;
  std::uint32_t cookie_ = 0;
};

void AssertionToTracer(int level, std::uint32_t module, std::uint32_t code, const char* text);

}  // namespace Mulvet
