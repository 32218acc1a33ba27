// Whole files read at once: configuration, keys, certificates, service information.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace platform {

// The kind of a failure on a file that does not exist ("file does not exist").
extern const Error& ErrNotExist;

// The whole content of the file at path. Failures read "open <path>: <system text>" (also of kind
// ErrNotExist when there is no such file) and "read <path>: <system text>".
Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates folder and its missing parents with mode (less the process's umask); existing folders are left
// as they are, an existing file on the way fails. Failures read "mkdir <path>: <system text>".
Result<void> MakeFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace platform
