// Parse on any text: it never crashes, every failure is a parse Error, and a parsed URL's parts keep the
// parser's own promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovmera/pkg/net/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto u = ovmera::url::Parse(text);
  if (!u) {
    const auto* e = platform::As<ovmera::url::Error>(u.error());
    if (e == nullptr || e->Op != "parse") std::abort();
    return 0;
  }
  for (char c : u->Scheme) {
    if (c >= 'A' && c <= 'Z') std::abort();
  }
  if (u->ForceQuery && !u->RawQuery.empty()) std::abort();
  return 0;
}
