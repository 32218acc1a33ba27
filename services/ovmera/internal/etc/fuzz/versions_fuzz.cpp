// installer.version files and the management server's version texts: every version read from them is
// written as a semantic version that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/etc/manager.h"

namespace {

void CheckReadsBack(const ovmera::kit::Version& version) {
  const std::string text = version.String();
  auto back = ovmera::kit::ParseSemanticVersion(text);
  if (!back || *back != version) {
    std::fprintf(stderr, "version %s does not read back\n", text.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = ovmera::etc::ParseInstallerVersion(text)) CheckReadsBack(*v);
  if (auto v = ovmera::etc::ParseServerVersion(text)) CheckReadsBack(*v);
  return 0;
}
