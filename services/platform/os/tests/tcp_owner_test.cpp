#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/tcp_owner.h"

namespace platform::os {
namespace {

std::string Name(const sockaddr_storage& a) {
  char host[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &in.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in.sin6_port));
  }
  const auto& in = reinterpret_cast<const sockaddr_in&>(a);
  ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(in.sin_port));
}

// A listener on the loopback address of family; its accepted connections' two ends as the server sees them.
struct Listener {
  explicit Listener(int family) : family(family) {
    fd = ::socket(family, SOCK_STREAM, 0);
    sockaddr_storage a{};
    socklen_t n = 0;
    if (family == AF_INET6) {
      auto& in = reinterpret_cast<sockaddr_in6&>(a);
      in.sin6_family = AF_INET6;
      in.sin6_addr = in6addr_loopback;
      n = sizeof in;
    } else {
      auto& in = reinterpret_cast<sockaddr_in&>(a);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      n = sizeof in;
    }
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd, 4) == 0 &&
         ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &(n = sizeof bound)) == 0;
  }
  ~Listener() { ::close(fd); }
  // A connection to the listener, from the loopback address from when one is given.
  int Dial(const char* from = nullptr) const {
    const int c = ::socket(family, SOCK_STREAM, 0);
    const socklen_t n = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (from != nullptr) {
      sockaddr_in source{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
      ::inet_pton(AF_INET, from, &source.sin_addr);
      if (::bind(c, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) return -1;
    }
    return ::connect(c, reinterpret_cast<const sockaddr*>(&bound), n) == 0 ? c : -1;
  }
  // The accepted connection: local and remote as "host:port".
  std::pair<std::string, std::string> Accept(int& accepted) const {
    sockaddr_storage local{}, remote{};
    socklen_t n = sizeof remote;
    accepted = ::accept(fd, reinterpret_cast<sockaddr*>(&remote), &n);
    n = sizeof local;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &n);
    return {Name(local), Name(remote)};
  }
  int family;
  int fd = -1;
  bool ok = false;
  sockaddr_storage bound{};
};

// The process and the user of the other end: this test's own; a child's, of another account where this test
// may take one; none once that end is closed, or for a connection nobody has. From the loopback address that
// every local caller shares the caller is named by its account, from one it chose by that address.
TEST(TCPPeer, NamesTheProcessAndTheAccountAtTheOtherEnd) {
  const uid_t other = ::geteuid() == 0 ? 65534 : ::geteuid();
  for (int family : {AF_INET, AF_INET6}) {
    Listener l(family);
    ASSERT_TRUE(l.ok) << family;
    const int mine = l.Dial();
    ASSERT_GE(mine, 0);
    int accepted = -1;
    const auto [local, remote] = l.Accept(accepted);
    EXPECT_TRUE(TCPPeerOwnedBy(local, remote, ::getpid())) << local << " " << remote;
    EXPECT_FALSE(TCPPeerOwnedBy(local, remote, 1));
    EXPECT_EQ(TCPPeerUser(local, remote), ::geteuid());
    EXPECT_EQ(SharedAddressCaller(local, remote), LocalCallerName(::geteuid())) << remote;
    EXPECT_FALSE(TCPPeerUser(local, family == AF_INET ? "127.0.0.1:1" : "[::1]:1"));
    // Closed at that end, the connection is the kernel's alone.
    ::close(mine);
    for (int i = 0; i < 100 && TCPPeerUser(local, remote); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(TCPPeerUser(local, remote));
    EXPECT_FALSE(SharedAddressCaller(local, remote));
    ::close(accepted);

    // A connection of a child process is the child's, not this one's.
    const pid_t child = ::fork();
    if (child == 0) {
      const int c = ::setuid(other) == 0 ? l.Dial() : -1;
      ::pause();
      ::_exit(c >= 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    const auto [clocal, cremote] = l.Accept(accepted);
    EXPECT_TRUE(TCPPeerOwnedBy(clocal, cremote, child));
    EXPECT_FALSE(TCPPeerOwnedBy(clocal, cremote, ::getpid()));
    EXPECT_EQ(TCPPeerUser(clocal, cremote), other);
    EXPECT_EQ(SharedAddressCaller(clocal, cremote), LocalCallerName(other));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(accepted);
  }

  Listener l(AF_INET);
  ASSERT_TRUE(l.ok);
  int accepted = -1;
  const int bound = l.Dial("127.0.0.7");
  ASSERT_GE(bound, 0);
  const auto [local, remote] = l.Accept(accepted);
  EXPECT_EQ(TCPPeerUser(local, remote), ::geteuid());
  EXPECT_FALSE(SharedAddressCaller(local, remote)) << remote;
  ::close(bound);
  ::close(accepted);

  for (const char* bad : {"", "nohost", "127.0.0.1:99999", "example.test:80"}) {
    EXPECT_FALSE(TCPPeerOwnedBy(bad, "127.0.0.1:1", ::getpid())) << bad;
    EXPECT_FALSE(TCPPeerUser(bad, "127.0.0.1:1")) << bad;
    EXPECT_FALSE(SharedAddressCaller("127.0.0.1:1", bad)) << bad;
  }
  EXPECT_EQ(ParentProcessID(), ::getppid());
}

}  // namespace
}  // namespace platform::os
