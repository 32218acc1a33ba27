#include "platform/os/tcp_owner.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/fd.h"
#include "platform/hostport.h"
#include "platform/ip.h"
#include "platform/os/detail/tcp_diag.h"

namespace platform::os {

namespace {

using detail::TCPEnd;
using detail::TCPSocket;

std::optional<TCPEnd> EndOf(std::string_view hostport) {
  auto hp = SplitHostPort(hostport);
  const auto port = PortOf(hostport);
  if (!hp || !port) return std::nullopt;
  const auto ip = ParseIP(hp->first);
  if (!ip) return std::nullopt;
  return TCPEnd{.address = ip->bytes, .port = static_cast<std::uint16_t>(*port)};
}

// The socket at the other end of the connection from ours to theirs, asked of the kernel by its two ends.
std::optional<TCPSocket> PeerSocket(const std::optional<TCPEnd>& ours, const std::optional<TCPEnd>& theirs) {
  if (!ours || !theirs) return std::nullopt;
  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return std::nullopt;
  static std::atomic<std::uint32_t> sequence{0};
  const std::uint32_t seq = ++sequence;
  const std::string request = detail::TCPDiagRequest(*theirs, *ours, seq);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.size()))
    return std::nullopt;
  // The kernel answers while it takes the request: the reply is there once sendto returns.
  alignas(nlmsghdr) char reply[8192];
  const ssize_t n = ::recv(diag.get(), reply, sizeof reply, MSG_DONTWAIT);
  if (n <= 0) return std::nullopt;
  return detail::ReadTCPDiagReply(std::string_view(reply, static_cast<std::size_t>(n)), seq);
}

}  // namespace

std::optional<std::uint32_t> TCPPeerUser(std::string_view local, std::string_view remote) {
  const auto socket = PeerSocket(EndOf(local), EndOf(remote));
  if (!socket) return std::nullopt;
  return socket->uid;
}

bool TCPPeerOwnedBy(std::string_view local, std::string_view remote, std::int64_t pid) {
  if (pid <= 0) return false;
  const auto socket = PeerSocket(EndOf(local), EndOf(remote));
  if (!socket) return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(folder.c_str()), ::closedir);
  if (!fds) return false;
  const std::string want = "socket:[" + std::to_string(socket->inode) + "]";
  char target[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) return true;
  }
  return false;
}

std::string LocalCallerName(std::uint32_t uid) {
  return "uid:" + std::to_string(uid);
}

std::optional<std::string> SharedAddressCaller(std::string_view local, std::string_view remote) {
  const auto ours = EndOf(local);
  const auto theirs = EndOf(remote);
  if (!ours || !theirs) return std::nullopt;
  static const auto kLoopback4 = ParseIP("127.0.0.1")->bytes;
  static const auto kLoopback6 = ParseIP("::1")->bytes;
  const auto& from = theirs->address;
  if (from != kLoopback4 && from != kLoopback6 && from != ours->address) return std::nullopt;
  const auto socket = PeerSocket(ours, theirs);
  if (!socket) return std::nullopt;
  return LocalCallerName(socket->uid);
}

std::int64_t ParentProcessID() {
  return ::getppid();
}

}  // namespace platform::os
