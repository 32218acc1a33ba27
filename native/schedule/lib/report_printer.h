// The writer of the library's plain-text report: a printer interface with one implementation that appends to
// a caller's ScheduleBuffer, the report's 8-bit text forms (times, dates, ordinals, lists of clear mask bits,
// narrowed UTF-16) and its two error lines. The printer never fails: text that finds no room is dropped.
//
//   ScheduleBuffer buffer{};
//   SchedulerUtilities::StringPrinter printer(&buffer);
//   printer.PrintLine("Run counter: %u", 3u);    // "Run counter: 3\r\n"
//   ScheduleFreeMemory(buffer.data);
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

#include "common/error.h"
#include "schedule/schedule_task_api.h"

namespace SchedulerVer3::SchedulerUtilities {

class Printer {
 public:
  virtual ~Printer() = default;
  // printf rules; no line end.
  virtual void Print(const char* format, ...) = 0;
  // "\r\n", written through Print.
  virtual void NewLine() = 0;
  virtual void PrintLine(const char* format, ...) = 0;
  // The text unchanged, then the line end.
  virtual void PutLine(const char* text) = 0;
  virtual void PutChar(char c) = 0;
};

// Appends to the caller's buffer, which keeps a zero byte after its content; the caller frees the buffer's
// data with ScheduleFreeMemory.
class StringPrinter final : public Printer {
 public:
  explicit StringPrinter(ScheduleBuffer* buffer) noexcept : buffer_(buffer) {}

  void Print(const char* format, ...) override;
  void NewLine() override;
  void PrintLine(const char* format, ...) override;
  void PutLine(const char* text) override;
  void PutChar(char c) override;

 private:
  void PrintArguments(const char* format, va_list arguments) noexcept;
  void Append(const char* bytes, std::size_t length) noexcept;

  ScheduleBuffer* buffer_;
};

// The formatted text as it fits in 260 bytes: longer texts are cut to 259 characters.
std::string FormatText(const char* format, ...);
// The date, a blank and the time of the service's 7-byte form (TimeToText and DateToText give the parts).
std::string DateTimeText(const ScheduleDateTime& value);
// n + 1 with "st", "nd" or "rd" for n = 0, 1, 2 and "th" otherwise.
std::string OrdinalText(std::uint32_t n);
// " i" for each i from 1 to count whose bit i - 1 of mask is clear, " last" in place of i = last.
std::string NumberListText(std::uint32_t mask, unsigned count, unsigned last);
// The low byte of each unit, up to the first zero or max units.
std::string NarrowUnits(const wchar_t* text, std::size_t max = 0xFFFFFFFF);
std::string NarrowUnits(const char16_t* text, std::size_t max = 0xFFFFFFFF);

// A call's error information, freed when it goes.
struct OwnedErrorInfo {
  OwnedErrorInfo() = default;
  OwnedErrorInfo(OwnedErrorInfo&& other) noexcept : info(other.info) { other.info = {}; }
  OwnedErrorInfo(const OwnedErrorInfo&) = delete;
  OwnedErrorInfo& operator=(const OwnedErrorInfo&) = delete;
  ~OwnedErrorInfo() { ScheduleFreeMemory(info.data); }
  ScheduleErrorInfo info{};
};

// Options of the error lines.
inline constexpr unsigned kNoColon = 0x1;
inline constexpr unsigned kNoNewLine = 0x2;

// "label: <the chain's text>" of the serialised error in info; nothing for no data or a success.
void ErrorLine(Printer& printer, const char* label, const ScheduleErrorInfo& info, unsigned options = 0);
// "label: code (0xcode) - description", then the chain's text after "Extended:" when it holds an error.
void SystemErrorLine(Printer& printer, const char* label, std::uint32_t code, unsigned options = 0,
                     const Common::Error& chain = Common::Error());
// The description of a system error code: the library's own text, else the system's (US English, then the
// user's language), control characters as blanks, in the OEM code page; empty when there is none.
std::string SystemErrorDescription(std::uint32_t code);

}  // namespace SchedulerVer3::SchedulerUtilities
