// Request targets through the router's clean-path rule and listen addresses through the address split: the
// clean form starts with "/", holds no empty, "." or ".." segment and is its own clean form; a split
// address joins back into one that splits the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = "/" + std::string(input);
  const std::string clean = ovmera::comm::cleanPath(path);
  if (clean.empty() || clean[0] != '/') std::abort();
  if (clean.find("//") != std::string::npos || clean.find("/./") != std::string::npos ||
      clean.find("/../") != std::string::npos) {
    std::abort();
  }
  if (ovmera::comm::cleanPath(clean) != clean) std::abort();

  if (auto split = ovmera::comm::splitHostPort(input); split && split->port > 0) {
    auto again = ovmera::comm::splitHostPort(ovmera::comm::joinHostPort(split->host, split->port));
    if (!again || again->port != split->port) std::abort();
  }
  return 0;
}
