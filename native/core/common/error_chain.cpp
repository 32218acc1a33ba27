#include <cstdint>
#include <string_view>

#include "common/detail/field_names.h"
#include "common/error.h"
#include "common/messages.h"
#include "common/text.h"
#include "common/text_format.h"

namespace Common {
namespace {

void AppendAscii(WideString& out, std::string_view text) {
  out += Latin1ToWide(text);
}

void AppendHex(WideString& out, std::uint64_t value) {
  char digits[16];
  int count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  AppendAscii(out, "0x");
  while (count > 0) out.push_back(static_cast<WideChar>(digits[--count]));
}

void AppendDecimal(WideString& out, std::uint64_t value) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) out.push_back(static_cast<WideChar>(digits[--count]));
}

// Each line feed of the text is followed by "| ", so the text stays inside the block.
void AppendIndented(WideString& out, const WideString& text) {
  for (const WideChar c : text) {
    out.push_back(c);
    if (c == WideChar{'\n'}) AppendAscii(out, "| ");
  }
}

void AppendLabel(WideString& out, std::uint32_t key) {
  AppendAscii(out, "\n| ");
  out.append(GetMessageText(key));
  AppendAscii(out, ": ");
}

void AppendLevelName(WideString& out, int level) {
  static constexpr std::uint32_t kNames[] = {Msg::LevelDebug, Msg::LevelInformation, Msg::LevelWarning,
                                             Msg::LevelError, Msg::LevelCriticalError};
  if (level >= 1 && level <= 5) {
    out.append(GetMessageText(kNames[level - 1]));
    return;
  }
  if (level < 0) out.push_back(WideChar{'-'});
  AppendDecimal(out, level < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(level))
                               : static_cast<std::uint64_t>(level));
}

void AppendRecord(WideString& out, const ErrorRecord* record, bool first_record, int level,
                  const char* channel) {
  const ErrorKind* kind = record->kind;
  if (!first_record) AppendAscii(out, "\n| ");
  out.append(GetMessageText(first_record ? Msg::ErrorLabel : Msg::NestedErrorLabel));
  AppendAscii(out, " ");
  AppendHex(out, record->code);
  const WideString text = kind->GetText(record);
  if (!text.empty()) {
    AppendAscii(out, ": ");
    AppendIndented(out, text);
  }
  if (level != kNoTraceLevel) {
    AppendLabel(out, Msg::TraceLevelLabel);
    AppendLevelName(out, level);
  }
  if (channel != nullptr) {
    AppendLabel(out, Msg::ChannelLabel);
    AppendAscii(out, channel);
  }
  const ErrorLocation& location = record->location;
  AppendLabel(out, Msg::LineLabel);
  AppendHex(out, location.site);
  if (location.file != nullptr) {
    AppendLabel(out, Msg::FileLabel);
    AppendAscii(out, location.file);
    AppendAscii(out, ":");
    AppendDecimal(out, location.line);
  }
  if (location.function != nullptr) {
    AppendLabel(out, Msg::FunctionLabel);
    AppendAscii(out, location.function);
  }
  detail::ForEachFieldName(kind->GetFieldNames(record), [&](const std::string& name, std::size_t) {
    AppendAscii(out, "\n| ");
    AppendAscii(out, name);
    AppendAscii(out, ": ");
    if (const WideChar* wide = kind->GetWideTextField(record, name.c_str())) {
      AppendIndented(out, WideString(wide));
    } else if (const char* narrow = kind->GetTextField(record, name.c_str())) {
      AppendIndented(out, Utf8ToWide(narrow));
    } else {
      AppendHex(out, kind->GetNumberField(record, name.c_str()));
    }
    return true;
  });
}

}  // namespace

WideString Error::GetRecordText(const Error& error, bool first_record, int level, const char* channel) {
  WideString out;
  if (const ErrorRecord* record = error.Record()) AppendRecord(out, record, first_record, level, channel);
  return out;
}

WideString Error::ToDiagnosticText(const Error& error) {
  const ErrorRecord* record = error ? error.Record() : nullptr;
  const ErrorLocation site = record != nullptr ? record->location : ErrorLocation{};
  WideString out;
  AppendAscii(out, "CommonError: code:");
  AppendDecimal(out, record != nullptr ? record->code : 0);
  AppendAscii(out, ", message:");
  if (record != nullptr) out += record->kind->GetText(record);
  AppendAscii(out, ", linetag:");
  WideChar tag[20];
  out.append(tag, FormatHex64(tag, site.site, kSuffixH));
  AppendAscii(out, ", file:");
  if (site.file != nullptr) out += Utf8ToWide(site.file);
  AppendAscii(out, ", function:");
  if (site.function != nullptr) out += Utf8ToWide(site.function);
  AppendAscii(out, ", line:");
  AppendDecimal(out, site.line);
  return out;
}

WideString FormatErrorChain(const Error& error) {
  const ErrorRecord* record = error.Record();
  if (record == nullptr || record->code == 0) return GetMessageText(Msg::Success);
  WideString out;
  AppendRecord(out, record, true, kNoTraceLevel, nullptr);
  for (record = record->next; record != nullptr && record->code != 0; record = record->next) {
    AppendAscii(out, "\n|");
    AppendRecord(out, record, false, kNoTraceLevel, nullptr);
  }
  return out;
}

}  // namespace Common
