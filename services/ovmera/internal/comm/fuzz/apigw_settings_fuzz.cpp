// Gateway announcement settings files: any bytes either fail to decode or give at least one attempt and a
// wait of no negative seconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ovmera/internal/comm/detail/apigw.h"
#include "platform/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = platform::YamlDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!doc) return 0;
  ovmera::comm::registerConfig config;
  if (!doc->ReadInto(config)) return 0;
  auto tries = ovmera::comm::resolveAttempts(config);
  if (tries && (tries->attempts < 1 || tries->delaySeconds < 0)) {
    std::fprintf(stderr, "retries %d, delay %s: %d attempts %d s apart\n", config.Retries,
                 config.Delay.c_str(), tries->attempts, tries->delaySeconds);
    std::abort();
  }
  return 0;
}
