/*
 * Swaps the owned descriptor, closing the old one unless it is negative.
 */
#include "platform/fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace platform
