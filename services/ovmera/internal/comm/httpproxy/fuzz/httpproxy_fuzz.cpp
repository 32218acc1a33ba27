// Proxy settings and dial addresses: the first line is the proxy text, the second the no-proxy list, the
// rest the address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ovmera/internal/comm/httpproxy/detail/parse.h"
#include "ovmera/internal/comm/httpproxy/httpproxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto line = [&in] {
    const auto nl = in.find('\n');
    const auto piece = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    return piece;
  };
  const auto proxy = line();
  const auto noProxy = line();
  auto parsed = ovmera::comm::httpproxy::ParseConfig(
      {.HTTPProxy = std::string(proxy), .HTTPSProxy = std::string(proxy), .NoProxy = std::string(noProxy)});
  (void)parsed.UseProxy(in);
  (void)ovmera::comm::httpproxy::detail::idnaASCII(in);
  if (parsed.HttpProxy) (void)ovmera::comm::httpproxy::detail::canonicalAddr(*parsed.HttpProxy);
  return 0;
}
