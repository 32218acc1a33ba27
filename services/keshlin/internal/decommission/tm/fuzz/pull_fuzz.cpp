// A task manager's pull reply as the client decodes it, written back as JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keshlin/internal/decommission/tm/client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto doc =
      nlohmann::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), nullptr, false);
  if (doc.is_discarded()) return 0;
  if (auto tasks = keshlin::tm::DecodeTaskCollection(doc)) (void)nlohmann::json(*tasks).dump();
  return 0;
}
