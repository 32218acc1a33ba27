#include "platform/os/executable.h"

#include <filesystem>
#include <system_error>

namespace platform::os {

Result<std::string> ExecutablePath() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail(Error::New(ec.message()));
  return exe.string();
}

}  // namespace platform::os
