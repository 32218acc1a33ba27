// The component actions' URL splitting on any input, built for Linux (it needs no Windows header). The first
// byte picks the defaults; the rest is the URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dezudororo/brimwald/install/component/custom_dll/lib/url.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ComponentUrl::UrlDefaults defaults{(selector & 1) != 0, (selector & 2) != 0,
                                           static_cast<ComponentUrl::UrlScheme>((selector >> 2) & 3),
                                           static_cast<std::uint16_t>((selector & 16) != 0 ? 8443 : 0)};
  const ComponentUrl::UrlParts parts = ComponentUrl::ParseUrl(text, defaults);
  if (parts.host.empty()) {
    Require(parts == ComponentUrl::UrlParts{});
    return 0;
  }
  Require(parts.fullUrl == parts.baseUrl + parts.path);
  Require(parts.hostUrl.ends_with(parts.host));
  Require(text.find(parts.host) != std::string::npos);
  Require(parts.path.empty() || text.ends_with(parts.path));
  Require(parts.password.empty() || !parts.user.empty());
  return 0;
}
