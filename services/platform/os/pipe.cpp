#include "platform/os/pipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/format.h"

namespace platform::os {

std::string PipeFolder() {
  if (const char* dir = std::getenv("DIRLINK_PIPE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "/run/dirlink";
}

std::string PipeSocketPath(std::string_view pipe_name) {
  constexpr std::string_view kPrefix = R"(\\.\pipe\)";
  if (pipe_name.starts_with(kPrefix)) pipe_name.remove_prefix(kPrefix.size());
  return PipeFolder() + "/" + std::string(pipe_name);
}

Result<void> EnsurePipeFolder() {
  const std::string folder = PipeFolder();
  std::error_code ec;
  const auto parent = std::filesystem::path(folder).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return Failf("pipe folder %s: %s", folder, std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return Failf("pipe folder %s: %s", folder, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Failf("pipe folder %s is not a folder", folder);
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return Failf("pipe folder %s belongs to another user", folder);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return Failf("pipe folder %s can be written by others", folder);
  }
  return {};
}

}  // namespace platform::os
