// The catalogue check over any bytes: an accepted block answers every key, wide and narrow, inside itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that a read past the end is caught.
  std::vector<unsigned char> block(data, data + size);
  const unsigned char* start = block.data();
  if (!Common::CheckMessageCatalogue(start, size, 0)) return 0;
  const std::uint32_t count = Common::CatalogueEntryCount(start);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* text = static_cast<const unsigned char*>(Common::CatalogueText(start, 8 + 4 * i));
    const std::size_t at = static_cast<std::size_t>(text - start);
    if (at >= size) std::abort();
    std::size_t end = at;
    while (start[end] != 0) ++end;  // read narrow
    for (end = at; start[end] != 0 || start[end + 1] != 0; end += 2) {  // read wide
    }
  }
  if (*static_cast<const unsigned char*>(Common::CatalogueText(start, 8 + 4 * count)) != 0) std::abort();
  (void)Common::SplitString(std::string_view(reinterpret_cast<const char*>(start), size), ',');
  return 0;
}
