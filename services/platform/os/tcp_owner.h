// The other end of a TCP connection of this host: the stand-in of the extended TCP table, which names the
// owning process of each connection (and through its token, its user); here the kernel's socket table.
//
//   if (auto caller = SharedAddressCaller(conn.local_addr, conn.remote_addr)) name = *caller;  // "uid:1000"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::os {

// The user that owns the other end of the TCP connection that this process sees from local to remote (both
// "host:port", an IPv6 host in brackets), given as a local socket's peer credentials give it. None when that
// end is no socket of this host, or cannot be told (the connection gone, or closed at that end).
std::optional<std::uint32_t> TCPPeerUser(std::string_view local, std::string_view remote);

// Whether the other end of that connection is a socket of the process pid. False when it is not, or when
// that cannot be told (another host, the connection gone, the process not ours to look into).
bool TCPPeerOwnedBy(std::string_view local, std::string_view remote, std::int64_t pid);

// A caller of this host named by its account, the same whichever way it came: "uid:1000".
std::string LocalCallerName(std::uint32_t uid);

// The caller at the other end of that connection named by its account (LocalCallerName) when its address
// stands for every caller of this host: the loopback address a connection gets unless its caller binds
// another (127.0.0.1, ::1), or the host's own address that it called. None for any other address (another
// host's, or a loopback address its caller bound, which names it as another host's address does), and when
// the owner cannot be told.
std::optional<std::string> SharedAddressCaller(std::string_view local, std::string_view remote);

// The process that started this one; 1 (or a reaper's) once that one has ended.
std::int64_t ParentProcessID();

}  // namespace platform::os
