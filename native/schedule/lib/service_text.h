// Texts as the scheduler service keeps them for a task, free of any Windows header: the library writes them as
// UTF-8, an older writer as bytes of its own code page, and a list of IP ranges as one text with ";" between.
#pragma once

#include <string_view>
#include <vector>

#include "common/text.h"

namespace SchedulerVer3 {

// The text up to its first zero: UTF-8 when it is valid UTF-8, else each byte one unit.
Common::WideString ServiceTextToWide(std::string_view bytes);

// The pieces between the ";" separators, empty pieces skipped; a last piece without ";" counts too.
std::vector<std::string_view> SplitRangeList(std::string_view text);

}  // namespace SchedulerVer3
