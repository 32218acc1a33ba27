// The executable path of a running process, looked up by its process id.
#pragma once

#include <string>

#include "platform/error.h"

namespace ovmera::units::procpath {

// The absolute path of the program file that process pid runs; a file replaced or removed since the start
// is still named by its old path. Fails when the process does not exist or cannot be queried.
platform::Result<std::string> ProcessImagePath(int pid);

}  // namespace ovmera::units::procpath
