// reg.yml texts from outside: whatever decodes is written so that it decodes again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/reg/reg.h"
#include "platform/yaml.h"

// Text that does not decode ends the run normally. The input itself is not compared with what is
// written, since its layout may differ.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = platform::FromYaml<ovmera::reg::Data>(text);
  if (!decoded) return 0;
  const std::string written = platform::ToYaml(*decoded);
  auto again = platform::FromYaml<ovmera::reg::Data>(written);
  if (!again) {
    std::fprintf(stderr, "a written reg.yml does not read back: %s\n%s\n", again.error().Message().c_str(),
                 written.c_str());
    std::abort();
  }
  // The two written texts are compared instead of the records, so a value lost or altered on
  // reading back shows up as differing text.
  if (platform::ToYaml(*again) != written) {
    std::fprintf(stderr, "a written reg.yml reads back differently:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
