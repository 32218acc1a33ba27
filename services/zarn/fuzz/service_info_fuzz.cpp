// The agent core's service information file as the command line and the units read it: any text either fails
// to read or gives a record that is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/yaml.h"
#include "zarn/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto info = platform::FromYaml<zarn::ServiceInfo>(text);
  if (!info) return 0;
  const std::string written = platform::ToYaml(*info);
  auto back = platform::FromYaml<zarn::ServiceInfo>(written);
  if (!back || platform::ToYaml(*back) != written) {
    std::fprintf(stderr, "service information does not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
