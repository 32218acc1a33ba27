// The registration reply of the discovery service.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keshlin/internal/discovery/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)keshlin::discovery::ParseClientInfo(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
