/*
 * Resolves a host and opens a TCP socket to the first of its addresses that accepts. DialTCP sets
 * one deadline, walks the list from Resolve and hands each entry to Connect, which waits on a
 * non-blocking socket in short slices to keep watching the context. ResolveTCP stops after the
 * lookup and returns the addresses as text for a dialer elsewhere. Failures carry error kinds as
 * well as text, so callers can tell a refusal or an unknown host apart without reading the
 * message.
 */
#include "quorvane/internal/ds/ldap/detail/dial.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/fd.h"
#include "platform/format.h"
#include "platform/hostport.h"
#include "quorvane/internal/ds/ldap/errors.h"

namespace quorvane::ds::ldap::detail {

using namespace std::chrono_literals;
using platform::Failf;

namespace {

// How often a wait looks at its context.
constexpr platform::Duration kCancelPoll = 50ms;

// A failed connect to address: ErrConnectionRefused for a refusal, else the system's text for errno, first
// letter in lower case.
platform::Error ConnectError(const std::string& address, int e) {
  // %w keeps ErrConnectionRefused in the chain, where platform::Is can find it; other errno values
  // give text only.
  if (e == ECONNREFUSED) return platform::Errorf("dial tcp %s: connect: %w", address, ErrConnectionRefused);
  std::string text = std::strerror(e);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return platform::Errorf("dial tcp %s: connect: %s", address, text);
}

// Frees the whole linked list from its head, so ai_next pointers are good only while the owning
// unique_ptr lives.
struct AddrInfoFree {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

platform::Result<std::unique_ptr<addrinfo, AddrInfoFree>> Resolve(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  // Both IPv4 and IPv6 are asked for. Fixing the socket type keeps the resolver from listing an
  // address once for each type, and AI_NUMERICSERV spares a service name lookup.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  // getaddrinfo needs a terminated string, which a string_view does not promise.
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  const int rc = getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &list);
  if (rc == EAI_NONAME || rc == EAI_NODATA) return Failf("dial tcp: lookup %s: %w", host, ErrNoSuchHost);
  // The resolver could not answer: to the caller, too, the host is not found.
  if (rc == EAI_AGAIN || rc == EAI_FAIL) {
    return platform::Fail(
        platform::WithKind(platform::Errorf("dial tcp: lookup %s: %s", host, gai_strerror(rc)), ErrNoSuchHost));
  }
  // errno has the reason only for EAI_SYSTEM; the other codes have their text in gai_strerror.
  if (rc == EAI_SYSTEM) return Failf("dial tcp: lookup %s: %s", host, std::strerror(errno));
  if (rc != 0) return Failf("dial tcp: lookup %s: %s", host, gai_strerror(rc));
  return std::unique_ptr<addrinfo, AddrInfoFree>(list);
}

std::string AddressText(const addrinfo& ai) {
  char host[NI_MAXHOST];
  char serv[NI_MAXSERV];
  // The numeric flags avoid a reverse lookup and make serv all digits, as std::stoi below
  // requires.
  if (getnameinfo(ai.ai_addr, ai.ai_addrlen, host, sizeof host, serv, sizeof serv,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "?";
  }
  return platform::JoinHostPort(host, static_cast<std::uint16_t>(std::stoi(serv)));
}

// One connect attempt; the socket is blocking again once connected.
platform::Result<int> Connect(const platform::Context& ctx, const addrinfo& ai,
                              platform::Context::Clock::time_point deadline) {
  const std::string address = AddressText(ai);
  // Owns the socket until release at the end, so each early return closes it.
  platform::UniqueFd fd(
      ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol));
  if (fd.get() < 0) return Failf("dial tcp %s: socket: %s", address, std::strerror(errno));
  if (::connect(fd.get(), ai.ai_addr, ai.ai_addrlen) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; a connect that succeeds at once
    // skips the wait.
    if (errno != EINPROGRESS) return platform::Fail(ConnectError(address, errno));
    while (true) {
      if (auto err = ctx.Err()) return platform::Fail(*err);
      const auto left = deadline - platform::Context::Clock::now();
      if (left <= 0ns) return Failf("dial tcp %s: i/o timeout", address);
      pollfd p{fd.get(), POLLOUT, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(left, kCancelPoll));
      // poll counts whole milliseconds, so 400 microseconds left would round to 0 and spin; at
      // least 1 is passed. A timeout or EINTR goes round again, rechecking context and deadline.
      const int n = ::poll(&p, 1, static_cast<int>(std::max<long>(wait.count(), 1)));
      if (n < 0 && errno != EINTR) return Failf("dial tcp %s: poll: %s", address, std::strerror(errno));
      if (n > 0) break;
    }
    // A socket turns writable when its connect fails too; SO_ERROR tells which it was.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) return platform::Fail(ConnectError(address, soerr));
  }
  // Only O_NONBLOCK is cleared; the other status flags stay as they were.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Failf("dial tcp %s: %s", address, std::strerror(errno));
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Ownership passes to the caller, who must close the descriptor.
  return fd.release();
}

}  // namespace

platform::Result<std::vector<std::string>> ResolveTCP(std::string_view host, std::uint16_t port) {
  auto list = PLATFORM_TRY(Resolve(host, port));
  std::vector<std::string> out;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) out.push_back(AddressText(*ai));
  return out;
}

platform::Result<int> DialTCP(const platform::Context& ctx, std::string_view host, std::uint16_t port,
                              platform::Duration timeout) {
  // Set before the lookup and shared by all addresses: with a timeout of 5 s and a lookup of 2 s,
  // the connects have 3 s between them.
  const auto deadline = platform::Context::Clock::now() + timeout;
  auto list = PLATFORM_TRY(Resolve(host, port));
  std::optional<platform::Error> first;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    auto fd = Connect(ctx, *ai, deadline);
    if (fd) return *fd;
    // An ended context wins over earlier failures, and its own error is returned.
    if (ctx.Done()) return fd;
    // The first failure is reported, as it belongs to the address the resolver put first.
    if (!first) first = fd.error();
  }
  return platform::Fail(
      first.value_or(platform::Errorf("dial tcp %s: no address", platform::JoinHostPort(host, port))));
}

}  // namespace quorvane::ds::ldap::detail
