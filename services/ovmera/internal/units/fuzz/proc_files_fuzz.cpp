// A process's stat and status texts (a program's name in them may hold anything) read from any bytes give
// their fields or nothing; the fields read from a stat text are those after its last ")".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ovmera/internal/units/procpath/procpath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace procpath = ovmera::units::procpath;
  const auto stat = procpath::ParseStat(text);
  if (stat) {
    // A name may end in ") 1 2 3 ...": what follows the last parenthesis decides alone.
    const auto again = procpath::ParseStat(text.substr(text.rfind(')')));
    if (!again || again->ppid != stat->ppid || again->pgrp != stat->pgrp ||
        again->start_ticks != stat->start_ticks)
      std::abort();
  }
  (void)procpath::ParseStatus(text);
  return 0;
}
