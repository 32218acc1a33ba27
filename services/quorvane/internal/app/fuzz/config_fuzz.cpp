// The connector's configuration record read from YAML and from JSON: any text reads or fails with an error,
// and what reads is written again in the same form and reads back to the same written text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/record.h"
#include "platform/yaml.h"
#include "quorvane/internal/app/detail/config.h"

namespace {

using quorvane::app::config;

[[noreturn]] void Fault(const char* what, const std::string& first, const std::string& second) {
  std::fprintf(stderr, "%s\n--- written first:\n%s\n--- written again:\n%s\n", what, first.c_str(),
               second.c_str());
  std::abort();
}

// What read reads is written by write, read again and written again to the same text.
template <class Read, class Write>
void RoundTrip(const char* form, std::string_view text, Read read, Write write) {
  auto c = read(text);
  if (!c) return;
  const std::string written = write(*c);
  auto again = read(written);
  if (!again)
    Fault((std::string("written ") + form + " does not read: " + again.error().Message()).c_str(), written,
          "");
  const std::string rewritten = write(*again);
  if (rewritten != written)
    Fault((std::string("written ") + form + " reads back otherwise").c_str(), written, rewritten);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip(
      "YAML", text, [](std::string_view t) { return platform::FromYaml<config>(t); },
      [](const config& c) { return platform::ToYaml(c); });
  RoundTrip(
      "JSON", text, [](std::string_view t) { return platform::ParseJson<config>(t); },
      [](const config& c) { return platform::ToJsonText(c); });
  return 0;
}
