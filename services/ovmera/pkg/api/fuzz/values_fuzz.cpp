// Time zones, times of day and RFC 1123 times from outside: what parses formats back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ovmera/pkg/api/api.h"

namespace {

// Aborting is how a broken rule reaches the fuzzer, which then reports the input; a plain return
// counts as success.
void Check(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  // The input has no closing null byte, so its length is given as the precision.
  std::fprintf(stderr, "%s: input \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovmera::api;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto offset = TimeZone{std::string(text)}.Offset()) {
    auto formatted = FormatTimezone(*offset);
    Check(formatted.has_value(), "an offset read from a zone does not format", text);
    auto back = TimeZone{*formatted}.Offset();
    // Values are compared, not texts: "01234" reads as 45240 and formats as "+1234".
    Check(back && *back == *offset, "a formatted zone does not read back", text);
  }
  (void)TimeOfDay{std::string(text)}.Validate();
  if (auto t = ParseRFC1123Z(text)) {
    auto back = ParseRFC1123Z(t->RFC1123Z());
    // Nanos stays out of the comparison because the printed form holds whole seconds.
    Check(back && back->Seconds == t->Seconds && back->Offset == t->Offset, "a time does not print back",
          text);
  }
  return 0;
}
