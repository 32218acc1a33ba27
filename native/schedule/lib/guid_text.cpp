/*
 * Writes and reads the text form of a GUID held as plain fields. Reading goes through eleven hex
 * fields in order, each taken by ReadField, which moves the text pointer on. The result is filled
 * only once all of them have been read.
 */
#include "schedule/lib/guid_text.h"

#include <cstdio>

namespace SchedulerVer3 {
namespace {

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One field of at most width digits (at least one); advances text.
bool ReadField(const char*& text, int width, unsigned long& value) noexcept {
  value = 0;
  int digits = 0;
  for (; digits < width; ++digits) {
    // The text's zero is no hex digit, so the loop stops there and reads no further.
    const int digit = HexDigit(text[digits]);
    if (digit < 0) break;
    value = (value << 4) | static_cast<unsigned long>(digit);
  }
  text += digits;
  return digits > 0;
}

}  // namespace

void FormatGuidText(const GuidFields& guid, char* buffer) noexcept {
  if (buffer == nullptr) return;
  std::snprintf(buffer, 37, "%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned long>(guid.data1), guid.data2, guid.data3, guid.data4[0], guid.data4[1],
                guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
}

bool ParseGuidText(const char* text, GuidFields& guid) noexcept {
  guid = GuidFields{};
  if (text == nullptr) return false;
  constexpr int kWidths[11] = {8, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  unsigned long fields[11];
  for (int i = 0; i < 11; ++i) {
    // Dashes stand before fields 1, 2, 3 and 5; the eight single bytes are otherwise unseparated.
    if (i == 1 || i == 2 || i == 3 || i == 5) {
      if (*text != '-') return false;
      ++text;
    }
    // Short fields pass: "1A-" gives 0x1A for the first. Text after the last field is not looked
    // at.
    if (!ReadField(text, kWidths[i], fields[i])) return false;
  }
  guid.data1 = static_cast<std::uint32_t>(fields[0]);
  guid.data2 = static_cast<std::uint16_t>(fields[1]);
  guid.data3 = static_cast<std::uint16_t>(fields[2]);
  for (int i = 0; i < 8; ++i) guid.data4[i] = static_cast<std::uint8_t>(fields[3 + i]);
  return true;
}

}  // namespace SchedulerVer3
