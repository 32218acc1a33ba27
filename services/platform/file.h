// Whole files read at once: configuration, keys, certificates, service information.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path. Failures read "open <path>: <system text>" and
// "read <path>: <system text>".
Result<std::string> ReadFile(const std::filesystem::path& path);

}  // namespace platform
