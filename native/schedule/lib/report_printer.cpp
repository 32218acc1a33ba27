#include "schedule/lib/report_printer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/error_binary.h"
#include "common/unique_handle.h"
#include "schedule/lib/convert_error.h"
#include "schedule/lib/error_info.h"
#include "schedule/lib/export_helpers.h"

namespace SchedulerVer3::SchedulerUtilities {
namespace {

constexpr std::size_t kAreaSize = 260;
constexpr const char kUnableToFormat[] = "Unable to format message";
constexpr DWORD kUsEnglish = 1033;

template <typename Unit>
std::string Narrow(const Unit* text, std::size_t max) {
  std::string out;
  if (text == nullptr) return out;
  for (std::size_t i = 0; i < max && text[i] != 0; ++i) out.push_back(static_cast<char>(text[i] & 0xFF));
  return out;
}

std::wstring SystemMessage(std::uint32_t code, DWORD language) {
  Common::LocalMemory block;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
      code, language, reinterpret_cast<wchar_t*>(block.put()), 0, nullptr);
  const auto* text = static_cast<const wchar_t*>(block.get());
  return std::wstring(text != nullptr ? text : L"", text != nullptr ? length : 0);
}

}  // namespace

void StringPrinter::Append(const char* bytes, std::size_t length) noexcept {
  if (buffer_ == nullptr || length == 0) return;
  const std::uint64_t needed = std::uint64_t{buffer_->length} + length;
  if (needed >= 0xFFFFFFFFu || !ReserveBuffer(buffer_, static_cast<std::uint32_t>(needed))) return;
  std::memcpy(buffer_->data + buffer_->length, bytes, length);
  buffer_->length = static_cast<std::uint32_t>(needed);
  buffer_->data[buffer_->length] = 0;
}

void StringPrinter::PrintArguments(const char* format, va_list arguments) noexcept {
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    Append(kUnableToFormat, sizeof kUnableToFormat - 1);
    return;
  }
  std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(length) + 1]);
  if (text == nullptr) return;
  std::vsnprintf(text.get(), static_cast<std::size_t>(length) + 1, format, arguments);
  Append(text.get(), static_cast<std::size_t>(length));
}

void StringPrinter::Print(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintArguments(format, arguments);
  va_end(arguments);
}

void StringPrinter::NewLine() { Print("\r\n"); }

void StringPrinter::PrintLine(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  PrintArguments(format, arguments);
  va_end(arguments);
  NewLine();
}

void StringPrinter::PutLine(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
  NewLine();
}

void StringPrinter::PutChar(char c) { Append(&c, 1); }

std::string FormatText(const char* format, ...) {
  char area[kAreaSize];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(area, sizeof area, format, arguments);
  va_end(arguments);
  return length < 0 ? std::string() : std::string(area);
}

std::string DateTimeText(const ScheduleDateTime& value) {
  return FormatText("%s %s", DateToText(value.date).c_str(), TimeToText(value.time).c_str());
}

std::string OrdinalText(std::uint32_t n) {
  const char* suffix = n == 0 ? "st" : n == 1 ? "nd" : n == 2 ? "rd" : "th";
  return FormatText("%u%s", n + 1, suffix);
}

std::string NumberListText(std::uint32_t mask, unsigned count, unsigned last) {
  std::string list;
  for (unsigned i = 1; i <= count && i <= 32; ++i) {
    if ((mask >> (i - 1)) & 1) continue;
    list += i == last ? std::string(" last") : FormatText(" %u", i);
  }
  return list.substr(0, kAreaSize - 1);
}

std::string NarrowUnits(const wchar_t* text, std::size_t max) { return Narrow(text, max); }
std::string NarrowUnits(const char16_t* text, std::size_t max) { return Narrow(text, max); }

void ErrorLine(Printer& printer, const char* label, const ScheduleErrorInfo& info, unsigned options) {
  if (info.data == nullptr || info.size == 0) return;
  const Common::Error error = Common::DeserializeError(info.data, info.size);
  if (!error) return;
  const Common::WideString text = Common::FormatErrorChain(error);
  printer.Print("%s%s %s", label, (options & kNoColon) ? "" : ":", Narrow(text.c_str(), text.size()).c_str());
  if (!(options & kNoNewLine)) printer.NewLine();
}

std::string SystemErrorDescription(std::uint32_t code) {
  std::wstring text;
  if (const std::optional<std::uint32_t> message = ConvertErrorMessageId(code)) {
    text = reinterpret_cast<const wchar_t*>(CatalogueText(*message));
  } else {
    text = SystemMessage(code, kUsEnglish);
    if (text.empty()) text = SystemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT));
  }
  for (wchar_t& unit : text) {
    if (unit < 32) unit = L' ';
  }
  if (text.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                        nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string oem(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), static_cast<int>(text.size()), oem.data(), bytes, nullptr,
                      nullptr);
  return oem;
}

void SystemErrorLine(Printer& printer, const char* label, std::uint32_t code, unsigned options,
                     const Common::Error& chain) {
  printer.Print("%s%s %u (0x%X) - %s", label, (options & kNoColon) ? "" : ":", code, code,
                SystemErrorDescription(code).c_str());
  if (chain) {
    const Common::WideString text = Common::FormatErrorChain(chain);
    printer.NewLine();
    printer.Print("Extended");
    printer.PutChar(':');
    printer.NewLine();
    printer.Print("%s", Narrow(text.c_str(), text.size()).c_str());
    printer.NewLine();
  }
  if (!(options & kNoNewLine)) printer.NewLine();
}

}  // namespace SchedulerVer3::SchedulerUtilities
