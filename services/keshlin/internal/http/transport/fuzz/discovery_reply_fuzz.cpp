// The discovery service's reply as the address holder reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keshlin/internal/http/transport/transport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  (void)keshlin::transport::ServiceAddress(reply, "gateway");
  (void)keshlin::transport::ServiceAddress(reply, "");
  return 0;
}
