// The text form of a GUID, free of any Windows header: "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X"
// over the fields of the GUID layout (the first three little-endian numbers, then eight bytes in order).
#pragma once

#include <cstdint>

namespace SchedulerVer3 {

struct GuidFields {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
static_assert(sizeof(GuidFields) == 16);

// The 36 characters and a zero into 37 bytes of buffer; null does nothing.
void FormatGuidText(const GuidFields& guid, char* buffer) noexcept;
// Each field takes at most its width of hex digits (at least one), separators where the form has them; on
// anything short of all eleven fields (a null text included) zero fields and false. Reads nothing past the
// text's zero.
bool ParseGuidText(const char* text, GuidFields& guid) noexcept;

}  // namespace SchedulerVer3
