// The stand-in of Windows named pipes: the pipe "\\.\pipe\NAME" is the Unix domain socket NAME in the pipe
// folder, which is $DIRLINK_PIPE_DIR when set and /run/dirlink otherwise (so tests can move it).
#pragma once

#include <string>
#include <string_view>

namespace platform::os {

std::string PipeFolder();

// The socket path of a pipe given by its full name ("\\.\pipe\ovmera.sock") or by its NAME alone.
std::string PipeSocketPath(std::string_view pipe_name);

}  // namespace platform::os
