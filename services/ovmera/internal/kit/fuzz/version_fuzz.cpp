// Version texts: what parses prints back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/internal/kit/kit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Refused input passes; only accepted text must survive the round trip. That can hold for
  // numbers because the grammar refuses leading zeros such as "01.2.3".
  if (auto v = ovmera::kit::ParseSemanticVersion(text); v && v->String() != text) {
    // The input has no terminating zero, hence the explicit length.
    std::fprintf(stderr, "version does not print back: input \"%.*s\", written \"%s\"\n",
                 static_cast<int>(text.size()), text.data(), v->String().c_str());
    std::abort();
  }
  return 0;
}
