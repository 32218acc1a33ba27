// The kernel's socket table, asked for one TCP connection through its diagnostics socket (sock_diag): the
// request for a connection by its two ends, and the reader of the kernel's reply.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::os::detail {

// One end of a connection: an address in its 16-byte form (an IPv4 address IPv4-mapped) and a port.
struct TCPEnd {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
};

// A socket that some process holds open: the user that made it and its inode.
struct TCPSocket {
  std::uint32_t uid = 0;
  std::uint32_t inode = 0;
};

// The request (header and body, as sent) for the socket whose local end is from and remote end is to, sent
// with sequence number seq. An IPv4 pair is asked for as IPv4: the kernel finds an IPv6 socket of a mapped
// pair under it as well.
std::string TCPDiagRequest(const TCPEnd& from, const TCPEnd& to, std::uint32_t seq);

// The socket that the kernel's reply to request seq names; none when the reply says there is none, is an
// error, or names a connection that nobody holds any more (closed at that end, or in TIME-WAIT).
std::optional<TCPSocket> ReadTCPDiagReply(std::string_view reply, std::uint32_t seq);

}  // namespace platform::os::detail
