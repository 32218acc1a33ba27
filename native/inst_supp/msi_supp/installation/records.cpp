#include "inst_supp/msi_supp/installation/records.h"

#include <cstddef>
#include <limits>

namespace DezudororoInstaller::Msi {
namespace {

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// A decimal integer with an optional sign, read up to the first other character (0 without digits), kept in
// the 32-bit range.
std::int32_t ReadNumber(const wchar_t* text) {
  bool negative = false;
  if (*text == L'+' || *text == L'-') negative = *text++ == L'-';
  std::int64_t value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - L'0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The field form up to last_field; complete(kind, field) says when a record is whole before the end.
template <typename Complete>
bool ParseFields(const wchar_t* text, int last_field, InstallerRecord& record, Complete complete) {
  record = InstallerRecord();
  std::size_t at = 0;
  bool any = false;
  for (;;) {
    if (text[at] == 0) return any;
    const int field = text[at] - L'0';
    if (field < 1 || field > last_field || text[at + 1] == 0 || text[at + 2] == 0) return false;
    const wchar_t* value = text + at + 3;
    std::size_t length = 0;
    if (field == 1) {
      if (!IsDigit(*value)) return false;
      record.fields[0] = *value - L'0';
      length = 1;
    } else {
      record.fields[field - 1] = ReadNumber(value);
      while (value[length] != 0 && value[length] != L' ') ++length;
    }
    any = true;
    if (complete(record.kind(), field)) return true;
    at += 3 + length;
    if (text[at] == 0) return true;
    ++at;
  }
}

}  // namespace

bool ParseProgressRecord(const wchar_t* text, InstallerRecord& record) {
  if (text == nullptr) return false;
  return ParseFields(text, 4, record, [](std::int32_t kind, int field) {
    return field == 4 || (field == 2 && (kind == 2 || kind == 3)) || (field == 3 && kind == 1);
  });
}

bool ParseCommonDataRecord(const wchar_t* text, InstallerRecord& record) {
  if (text == nullptr) return false;
  if (text[0] == L'1') {
    return ParseFields(text, 3, record, [](std::int32_t, int field) { return field == 3; }) &&
           record.kind() != 1;
  }
  record = InstallerRecord();
  int items = 0;
  const wchar_t* item = text;
  for (;;) {
    const wchar_t* end = item;
    while (*end != 0 && *end != L',') ++end;
    const wchar_t* value = nullptr;
    for (const wchar_t* c = item; c + 1 < end; ++c) {
      if (c[0] == L':' && c[1] == L' ') {
        value = c + 2;
        break;
      }
    }
    if (value == nullptr || value == end || items == 3) return false;
    record.fields[items++] = ReadNumber(value);
    if (*end == 0) return true;
    item = end + 1;
  }
}

MessageFlags DecodeMessageFlags(std::uint32_t message_type) {
  static constexpr int kButtons[16] = {2, 3, 1, 6, 5, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  MessageFlags flags;
  flags.buttons = kButtons[message_type & 0x0F];
  switch (message_type & 0xF0) {
    case 0x10:
      flags.icon = 8;
      break;
    case 0x20:
      flags.icon = 5;
      break;
    case 0x30:
      flags.icon = 2;
      break;
    case 0x40:
      flags.icon = 4;
      break;
    default:
      flags.icon = 0;
  }
  return flags;
}

}  // namespace DezudororoInstaller::Msi
