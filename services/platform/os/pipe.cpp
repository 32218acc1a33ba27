#include "platform/os/pipe.h"

#include <cstdlib>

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

}  // namespace platform::os
