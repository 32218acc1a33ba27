#include "platform/os/console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/format.h"

namespace platform::os {

namespace {

Error systemError(int err) {
  return Error::New(std::strerror(err));
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> ReadPassword(int in, int out, std::string_view prompt) {
  termios saved{};
  if (::tcgetattr(in, &saved) != 0) {
    const int err = errno;
    writeAll(out, prompt);
    return Fail(systemError(err));
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(in, TCSAFLUSH, &quiet) != 0) {
    const int err = errno;
    writeAll(out, prompt);
    return Fail(systemError(err));
  }
  writeAll(out, prompt);

  std::string line;
  std::optional<Error> failed;
  bool ended = false;
  for (;;) {
    char c = 0;
    const ssize_t n = ::read(in, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = systemError(errno);
      break;
    }
    if (n == 0) {
      ended = true;
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  (void)::tcsetattr(in, TCSANOW, &saved);
  if (failed) return Fail(*failed);
  if (ended && line.empty()) return Fail(Error::New("EOF"));
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

}  // namespace platform::os
