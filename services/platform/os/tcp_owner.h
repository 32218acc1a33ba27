// The process at the other end of a loopback TCP connection: the stand-in of the owning process that the
// extended TCP table names for each connection.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::os {

// Whether the other end of the TCP connection that this process sees from local to remote (both "host:port",
// an IPv6 host in brackets) is a socket of the process pid. False when it is not, or when that cannot be
// told (another host, the connection gone, the process not ours to look into).
bool TCPPeerOwnedBy(std::string_view local, std::string_view remote, std::int64_t pid);

// The process that started this one; 1 (or a reaper's) once that one has ended.
std::int64_t ParentProcessID();

}  // namespace platform::os
