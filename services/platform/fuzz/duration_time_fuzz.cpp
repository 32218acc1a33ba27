// Duration and RFC 3339 texts: what parses is written back and reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/duration.h"
#include "platform/time.h"

namespace {

// The length goes to printf explicitly because the input is raw bytes and need not end in a zero.
// Aborting is what makes the fuzzer count the input as a failure.
[[noreturn]] void Fault(const char* what, std::string_view input, const std::string& written) {
  std::fprintf(stderr, "%s: input \"%.*s\", written \"%s\"\n", what, static_cast<int>(input.size()),
               input.data(), written.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto d = platform::ParseDuration(text)) {
    const std::string written = platform::FormatDuration(*d);
    auto back = platform::ParseDuration(written);
    // Values are compared, not texts, so the written form may be spelled differently from the
    // input.
    if (!back || *back != *d) Fault("duration does not read back", text, written);
  }
  if (auto t = platform::ParseRFC3339(text)) {
    // Each zone may write the same instant with a different offset, and both texts must read back
    // to that instant.
    for (const auto zone : {platform::Zone::kUTC, platform::Zone::kLocal}) {
      const std::string written = platform::FormatRFC3339Nano(*t, zone);
      auto back = platform::ParseRFC3339(written);
      if (!back || *back != *t) Fault("time does not read back", text, written);
    }
  }
  return 0;
}
