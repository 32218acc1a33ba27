// The account server's resolve reply as the converter decodes it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "plessor/tenant_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)plessor::ParseTenantResolveResponse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
