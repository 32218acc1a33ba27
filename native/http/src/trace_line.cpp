/*
 * Builds one trace line in a fixed stack buffer and passes it to TraceText. Both entry points
 * first write a prefix from the tag, sequence number and subject, then the caller's formatted
 * text. TraceErrorLine adds the text of the whole error chain and takes the module and code from
 * the error itself.
 */
#include "http/include/http/trace_line.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "common/text.h"
#include "http/include/http/trace.h"

namespace Http {

namespace {

struct LineBuffer {
  char text[kTraceLineRoom + 1];
  std::size_t used = 0;

  void Append(const char* format, va_list arguments) {
    if (used >= kTraceLineRoom) return;
    // vsnprintf returns the length the full text needs, even when it cut it, so the sum is
    // clamped. With a room of 100 and 90 used, a text of 30 leaves used at 100, and later appends
    // return at once.
    const int written = std::vsnprintf(text + used, sizeof text - used, format, arguments);
    if (written > 0) used = std::min(used + static_cast<std::size_t>(written), kTraceLineRoom);
  }
  void AppendF(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    Append(format, arguments);
    va_end(arguments);
  }
};

bool Present(const char* text) {
  return text != nullptr && *text != 0;
}

// Tag 'C', sequence 7 and subject "x" give "C+7 x:" and then the end character. The sequence is
// dropped when the tag is 0.
void Prefix(LineBuffer& line, char tag, std::uint64_t sequence, const char* subject, char end) {
  const auto number = static_cast<unsigned long long>(sequence);
  if (tag != 0 && Present(subject))
    line.AppendF("%c+%llu %s:%c", tag, number, subject, end);
  else if (tag != 0)
    line.AppendF("%c+%llu:%c", tag, number, end);
  else if (Present(subject))
    line.AppendF("%s:%c", subject, end);
  else
    line.AppendF("%c", end);
}

// The head's text, then each cause's after a line feed and "|"; each unit narrowed to its low byte.
std::string ErrorText(const Common::Error& error) {
  std::string text;
  bool first = true;
  for (Common::Error record = error; record.Record() != nullptr; record = Common::Error::GetInner(record)) {
    if (!first) text += "\n|";
    first = false;
    text += Common::WideToLatin1(Common::Error::ToString(record));
  }
  return text;
}

}  // namespace

void TraceLine(std::int32_t level, std::uint16_t module, char tag, std::uint64_t sequence,
               const char* subject, const char* format, ...) {
  LineBuffer line;
  line.text[0] = 0;
  Prefix(line, tag, sequence, subject, ' ');
  if (Present(format)) {
    va_list arguments;
    va_start(arguments, format);
    line.Append(format, arguments);
    va_end(arguments);
  }
  TraceText(kTraceChannel, level, module, 0, line.text);
}

void TraceErrorLine(std::int32_t level, char tag, std::uint64_t sequence, const char* subject,
                    const Common::Error& error, const char* format, ...) {
  LineBuffer line;
  line.text[0] = 0;
  Prefix(line, tag, sequence, subject, Present(format) ? ' ' : '\n');
  if (Present(format)) {
    va_list arguments;
    va_start(arguments, format);
    line.Append(format, arguments);
    va_end(arguments);
    line.AppendF("\n");
  }
  // The error text is joined outside the buffer, so a long chain is not cut at the line's room.
  const std::string text = std::string(line.text, line.used) + ErrorText(error);
  // The code's high half travels as the module: 0x00120034 goes out as module 0x12, code 0x34.
  const std::uint32_t code = Common::Error::GetCode(error);
  TraceText(kTraceChannel, level, static_cast<std::uint16_t>(code >> 16),
            static_cast<std::uint16_t>(code & 0xFFFF), text.c_str());
}

}  // namespace Http
