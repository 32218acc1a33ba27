// The stand-in of Windows named pipes: the pipe "\\.\pipe\NAME" is the Unix domain socket NAME in the pipe
// folder, which is $DIRLINK_PIPE_DIR when set and /run/dirlink otherwise (so tests can move it).
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform::os {

std::string PipeFolder();

// The socket path of a pipe given by its full name ("\\.\pipe\ovmera.sock") or by its NAME alone.
std::string PipeSocketPath(std::string_view pipe_name);

// Makes the pipe folder (with its parents) writable by its owner only, as the system's pipe namespace is
// nobody's to fill. An existing folder is kept unless others could put a socket of their own into it: a
// folder that is a symbolic link, not the caller's or root's, or writable by group or others is refused.
Result<void> EnsurePipeFolder();

}  // namespace platform::os
