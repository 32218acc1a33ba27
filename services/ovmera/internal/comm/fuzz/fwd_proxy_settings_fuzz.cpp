// Forward-proxy settings files: any bytes either fail to decode or give settings that, written again,
// decode back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/comm/proxy.h"
#include "platform/yaml.h"

namespace {

platform::Result<ovmera::comm::ForwardProxyConfig> Decode(std::string_view text) {
  ovmera::comm::ForwardProxyConfig cfg;
  auto doc = PLATFORM_TRY(platform::YamlDocument::Parse(text));
  PLATFORM_TRY(doc.ReadInto(cfg));
  return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto first = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const std::string text = platform::ToYaml(*first);
  auto second = Decode(text);
  if (!second || platform::ToYaml(*second) != text) {
    std::fprintf(stderr, "settings do not decode back:\n%s\n", text.c_str());
    std::abort();
  }
  return 0;
}
