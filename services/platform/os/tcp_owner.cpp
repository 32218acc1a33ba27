#include "platform/os/tcp_owner.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/hostport.h"

namespace platform::os {

namespace {

struct Endpoint {
  bool v6 = false;
  std::string hex;  // "ADDR:PORT" as /proc/net/tcp{,6} writes it
};

// The kernel writes each 32-bit word of the address as the integer it holds in memory, and the port in
// host order, all in upper-case hex.
std::optional<Endpoint> KernelForm(std::string_view hostport) {
  auto hp = SplitHostPort(hostport);
  const auto port = PortOf(hostport);
  if (!hp || !port) return std::nullopt;
  char word[16];
  Endpoint e;
  in_addr a4{};
  in6_addr a6{};
  if (::inet_pton(AF_INET, hp->first.c_str(), &a4) == 1) {
    std::snprintf(word, sizeof word, "%08X", a4.s_addr);
    e.hex = word;
  } else if (::inet_pton(AF_INET6, hp->first.c_str(), &a6) == 1) {
    e.v6 = true;
    for (int i = 0; i < 4; ++i) {
      std::uint32_t w = 0;
      std::memcpy(&w, a6.s6_addr + 4 * i, 4);
      std::snprintf(word, sizeof word, "%08X", w);
      e.hex += word;
    }
  } else {
    return std::nullopt;
  }
  std::snprintf(word, sizeof word, ":%04X", *port);
  e.hex += word;
  return e;
}

// The inode of the socket whose local end is from and remote end to, or empty.
std::string SocketInode(const Endpoint& from, const Endpoint& to) {
  std::ifstream table(from.v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
          inode))
      continue;
    if (local == from.hex && remote == to.hex) return inode;
  }
  return {};
}

}  // namespace

bool TCPPeerOwnedBy(std::string_view local, std::string_view remote, std::int64_t pid) {
  if (pid <= 0) return false;
  const auto ours = KernelForm(local);
  const auto theirs = KernelForm(remote);
  if (!ours || !theirs || ours->v6 != theirs->v6) return false;
  const std::string inode = SocketInode(*theirs, *ours);
  if (inode.empty() || inode == "0") return false;
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(folder.c_str()), ::closedir);
  if (!fds) return false;
  const std::string want = "socket:[" + inode + "]";
  char target[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == want) return true;
  }
  return false;
}

std::int64_t ParentProcessID() {
  return ::getppid();
}

}  // namespace platform::os
