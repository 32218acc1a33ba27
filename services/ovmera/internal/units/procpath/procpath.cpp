#include "ovmera/internal/units/procpath/procpath.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/format.h"

namespace ovmera::units::procpath {

platform::Result<std::string> ProcessImagePath(int pid) {
  if (pid <= 0) return platform::Failf("invalid process id %d", pid);
  const std::string link = platform::Sprintf("/proc/%d/exe", pid);
  std::string target(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return platform::Failf("%s", std::strerror(errno));
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  // The system marks a program file that is gone since the start.
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return target;
}

}  // namespace ovmera::units::procpath
