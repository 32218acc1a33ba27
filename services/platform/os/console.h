// The stand-in of the console's secret input: a line read from the terminal on a descriptor with its echo
// switched off, as a password prompt reads it.
//
//   std::fputs("password for admin: ", stdout);
//   auto password = PLATFORM_TRY(os::ReadPassword(STDIN_FILENO));
#pragma once

#include <string>

#include "platform/error.h"

namespace platform::os {

// One line from the terminal on fd without echo, the line break (and a carriage return before it) left
// off; the terminal's settings are restored afterwards. A descriptor that is no terminal fails with the
// system's text ("Inappropriate ioctl for device"); the end of input after no characters fails with "EOF".
Result<std::string> ReadPassword(int fd);

}  // namespace platform::os
