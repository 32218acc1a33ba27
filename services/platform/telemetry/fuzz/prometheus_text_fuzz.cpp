// The text exposition reader on any input: whatever it reads, written again and read back, gives the same
// text, so no input can make the reader keep something it cannot stand behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/telemetry/prometheus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::telemetry;
  auto families = ParsePrometheusText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!families) return 0;
  std::string written;
  AppendPrometheusText(written, *families);
  auto again = ParsePrometheusText(written);
  if (!again) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", again.error().Message().c_str(),
                 written.c_str());
    std::abort();
  }
  std::string rewritten;
  AppendPrometheusText(rewritten, *again);
  if (rewritten != written) {
    std::fprintf(stderr, "text changed on the second round:\n%s\n---\n%s\n", written.c_str(),
                 rewritten.c_str());
    std::abort();
  }
  return 0;
}
