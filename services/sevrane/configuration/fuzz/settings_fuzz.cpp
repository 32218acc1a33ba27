// Setting texts from files and command lines: a duration with days that parses is written back as the
// standard text and reads back to the same value; a time of day that parses prints and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sevrane/configuration/configuration.h"

namespace {

[[noreturn]] void Fault(const char* what, std::string_view input, const std::string& written) {
  std::fprintf(stderr, "%s: input \"%.*s\", written \"%s\"\n", what, static_cast<int>(input.size()),
               input.data(), written.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace configuration = sevrane::configuration;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ns = configuration::parseDurationWithDays(text)) {
    const std::string written = configuration::Duration{platform::Duration(*ns)}.String();
    auto back = configuration::parseDurationWithDays(written);
    if (!back || *back != *ns) Fault("duration does not read back", text, written);
  }
  configuration::Hoursminutes at;
  if (at.Set(text) && at.set) {
    configuration::Hoursminutes again;
    if (!again.Set(at.String()) || !(again == at)) Fault("time of day does not read back", text, at.String());
  }
  return 0;
}
