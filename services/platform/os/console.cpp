#include "platform/os/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/format.h"

namespace platform::os {

namespace {

Error systemError() {
  return Error::New(std::strerror(errno));
}

}  // namespace

Result<std::string> ReadPassword(int fd) {
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return Fail(systemError());
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) return Fail(systemError());

  std::string line;
  std::optional<Error> failed;
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = systemError();
      break;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  (void)::tcsetattr(fd, TCSAFLUSH, &saved);
  if (failed) return Fail(*failed);
  if (ended && line.empty()) return Fail(Error::New("EOF"));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace platform::os
