// The tenant tree service's replies as the client parses them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sevrane/tenants/tenants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  (void)sevrane::tenants::ParseNameReply(payload);
  (void)sevrane::tenants::ParseListReply(payload, "parents");
  (void)sevrane::tenants::WebSocketAddress(std::string(payload));
  return 0;
}
