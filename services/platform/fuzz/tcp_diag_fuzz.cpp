// A reply of the kernel's socket diagnostics through its reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/os/detail/tcp_diag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)platform::os::detail::ReadTCPDiagReply(std::string_view(reinterpret_cast<const char*>(data), size),
                                               1);
  return 0;
}
