#include "core/smbios/structures.h"

#include <cstring>

namespace SMBIOS {

const std::uint8_t* FindStructure(const std::uint8_t* data, std::size_t length, std::uint32_t count,
                                  std::uint8_t type) {
  const std::uint8_t* const end = data + length;
  const std::uint8_t* at = data;
  for (std::uint32_t walked = 0; count == 0 || walked < count; ++walked) {
    const std::size_t left = static_cast<std::size_t>(end - at);
    if (left < 4 || at[1] > left) return nullptr;
    if (at[0] == type) return at;
    // The string set ends with the first pair of zero bytes after the formatted area.
    const std::uint8_t* strings = at + at[1];
    while (true) {
      if (end - strings < 2) return nullptr;
      if (strings[0] == 0 && strings[1] == 0) break;
      ++strings;
    }
    at = strings + 2;
  }
  return nullptr;
}

std::string GetString(const std::uint8_t* structure, const std::uint8_t* end, std::uint8_t number,
                      const std::string& fallback) {
  if (number == 0) return fallback;
  const std::uint8_t* at = structure + structure[1];
  for (std::uint8_t index = 1; at < end; ++index) {
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(end - at)));
    const std::uint8_t* stop = zero != nullptr ? zero : end;
    if (stop == at) return fallback;  // the empty string that ends the set
    if (index == number) return std::string(reinterpret_cast<const char*>(at), static_cast<std::size_t>(stop - at));
    if (zero == nullptr) break;
    at = zero + 1;
  }
  return fallback;
}

}  // namespace SMBIOS
