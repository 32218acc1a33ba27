// Whole files read at once, and written at once: configuration, keys, certificates, service information.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The whole content of the file at path. Failures read "open <path>: <system text>" and
// "read <path>: <system text>".
Result<std::string> ReadFile(const std::filesystem::path& path);

// Puts data at path with exactly the permission bits mode, replacing a file that is there: written to a new
// file beside it, flushed to disk and renamed over it, so a reader sees the old content or the new, never a
// part. The new file is removed when a step fails. Failures read "<step> <path>: <system text>".
Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode);

}  // namespace platform
