// The GUID text reader over any bytes (as a zero-terminated text): a text it reads writes back as the same
// GUID, and a refused one leaves the zero GUID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "schedule/lib/guid_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  SchedulerVer3::GuidFields guid;
  std::memset(&guid, 0xA5, sizeof guid);
  if (!SchedulerVer3::ParseGuidText(text.c_str(), guid)) {
    const SchedulerVer3::GuidFields zero{};
    if (std::memcmp(&guid, &zero, sizeof guid) != 0) std::abort();
    return 0;
  }
  char written[37];
  SchedulerVer3::FormatGuidText(guid, written);
  SchedulerVer3::GuidFields again;
  if (!SchedulerVer3::ParseGuidText(written, again) || std::memcmp(&guid, &again, sizeof guid) != 0) std::abort();
  return 0;
}
