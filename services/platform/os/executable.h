// The running program's own file, the stand-in of the module file name of the running executable.
#pragma once

#include <string>

#include "platform/error.h"

namespace platform::os {

// The absolute path of the running executable. A failure's text is the system's text alone, for callers to
// put in their own words.
Result<std::string> ExecutablePath();

}  // namespace platform::os
