// Whole files read at once, and written at once: configuration, keys, certificates, service information.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform {

// The kind of a failure on a file that does not exist ("file does not exist").
extern const Error& ErrNotExist;

// A failed system call on a file: "<step> <path>: <system text>", of kind ErrNotExist for ENOENT. Every
// failure below is one, so callers can tell the step and the system's error number.
class FileError final : public ErrorImpl {
 public:
  FileError(std::string step, std::string path, int number)
      : step(std::move(step)), path(std::move(path)), number(number) {}
  std::string Message() const override;
  bool Matches(const Error& target) const override;

  std::string step;  // "open", "read", "write", "chmod", "sync", "close", "rename", "mkdir", ...
  std::string path;
  int number;
};

// The permission bits of a file only its owner may read and write (0600): keys, secrets and the settings
// that hold them.
inline constexpr std::filesystem::perms kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Leaves the existing file at path to its owner alone (kOwnerOnly); "chmod <path>: <system text>".
Result<void> RestrictToOwner(const std::filesystem::path& path);

// The whole content of the file at path. Failures read "open <path>: <system text>" (also of kind
// ErrNotExist when there is no such file) and "read <path>: <system text>".
Result<std::string> ReadFile(const std::filesystem::path& path);

// Makes a new file at path (failing when something is there) with exactly the permission bits mode, holding
// data flushed to disk. The file is removed when a step fails. Failures read "<step> <path>: <system text>".
Result<void> WriteNewFile(const std::filesystem::path& path, std::string_view data,
                          std::filesystem::perms mode);

// Puts data at path with exactly the permission bits mode, replacing a file that is there: written to a new
// file, flushed to disk and renamed over it, so a reader sees the old content or the new, never a part. The
// new file is temp (a file an earlier run left there is removed first), or with an empty temp a name of its
// own beside path; it is removed when a step fails. Failures read "<step> <new file>: <system text>" and, for
// the rename, "rename <path>: <system text>".
Result<void> ReplaceFile(const std::filesystem::path& path, std::string_view data,
                         std::filesystem::perms mode, const std::filesystem::path& temp = {});

// Creates folder and its missing parents with mode (less the process's umask); existing folders are left
// as they are, an existing file on the way fails. Failures read "mkdir <path>: <system text>".
Result<void> MakeFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace platform
