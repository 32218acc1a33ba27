// The stand-in of the console's secret input: a prompt, then a line read from the terminal with its echo
// switched off, as a password prompt reads it.
//
//   auto password = PLATFORM_TRY(os::ReadPassword(STDIN_FILENO, STDOUT_FILENO, "password for admin: "));
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::os {

// Writes prompt on out once the echo of the terminal on in is off (so nothing typed after the prompt shows;
// what was typed before it is discarded), then reads one line from in, the line break (and a carriage
// return before it) left off; the terminal's settings are restored afterwards. When in is no terminal the
// prompt is written and the read fails with the system's text ("Inappropriate ioctl for device"); the end
// of input after no characters fails with "EOF".
Result<std::string> ReadPassword(int in, int out, std::string_view prompt);

}  // namespace platform::os
