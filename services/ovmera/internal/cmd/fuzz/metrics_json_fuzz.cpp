// The metrics command's JSON of any exposition text: what reads converts to a JSON array of families,
// whatever bytes its names, help texts and label values hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ovmera/internal/cmd/detail/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto out = ovmera::cmd::formatToJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!out) return 0;
  const auto parsed = nlohmann::json::parse(*out, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    std::fprintf(stderr, "not a JSON array:\n%s\n", out->c_str());
    std::abort();
  }
  return 0;
}
