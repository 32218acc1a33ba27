// The error record read from a reply body: whatever reads must write a text that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sevrane/errors/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read =
      sevrane::errors::Error::UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) return 0;
  (void)read->ErrorText();
  const std::string text = read->MarshalJSON();
  auto back = sevrane::errors::Error::UnmarshalJSON(text);
  if (!back || back->MarshalJSON() != text) std::abort();
  return 0;
}
