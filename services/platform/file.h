// Whole files read at once, and written at once: configuration, keys, certificates, service information.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

// The kind of a failure on a file that does not exist ("file does not exist").
extern const Error& ErrNotExist;

// The whole content of the file at path. Failures read "open <path>: <system text>" (also of kind
// ErrNotExist when there is no such file) and "read <path>: <system text>".
Result<std::string> ReadFile(const std::filesystem::path& path);

// Makes a new file at path (failing when something is there) with exactly the permission bits mode, holding
// data flushed to disk. The file is removed when a step fails. Failures read "<step> <path>: <system text>".
Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view data,
                          std::filesystem::perms mode);

// Puts data at path with exactly the permission bits mode, replacing a file that is there: written to a new
// file beside it, flushed to disk and renamed over it, so a reader sees the old content or the new, never a
// part. The new file is removed when a step fails. Failures read "<step> <path>: <system text>".
Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode);

// Creates folder and its missing parents with mode (less the process's umask); existing folders are left
// as they are, an existing file on the way fails. Failures read "mkdir <path>: <system text>".
Result<void> MakeFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace platform
