// The SMBIOS walkers over any structure data: every structure found lies inside the data with its type, and
// every string read is made of the data's own bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/smbios/structures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* end = data + size;
  for (std::uint8_t type : {0, 1, 4, 127}) {
    const std::uint8_t* found = SMBIOS::FindStructure(data, size, 0, type);
    if (found == nullptr) continue;
    if (found < data || found + 4 > end || found[0] != type || found + found[1] > end) std::abort();
    for (std::uint8_t number = 0; number < 8; ++number) {
      const std::string text = SMBIOS::GetString(found, end, number, "-");
      if (text == "-") continue;
      if (text.size() > static_cast<std::size_t>(end - found)) std::abort();
      if (std::memchr(text.data(), 0, text.size()) != nullptr) std::abort();
    }
  }
  return 0;
}
