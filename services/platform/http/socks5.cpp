/*
 * Dials a proxy with the caller's function and takes the new connection through the SOCKS5
 * exchange in a fixed order: method greeting, a username and password step if the proxy picks it,
 * CONNECT request, reply. The steps read exactly as many bytes as the protocol gives them, so the
 * target's first byte is still unread when the caller gets the connection. The dialing function
 * owns the connection and closes it after a failed exchange; the handshake only reports errors.
 */
#include "platform/http/socks5.h"

#include <charconv>

#include "platform/format.h"
#include "platform/hostport.h"
#include "platform/ip.h"

namespace platform::http {

namespace socks5 {

namespace {
constexpr char kVersion = 5;
constexpr char kAuthVersion = 1;
constexpr unsigned char kNoAuth = 0x00;
constexpr unsigned char kUserPassword = 0x02;
constexpr unsigned char kNoAcceptable = 0xff;
constexpr char kConnect = 1;
constexpr char kIPv4 = 1;
constexpr char kDomain = 3;
constexpr char kIPv6 = 4;
}  // namespace

Result<Reply> ParseReply(std::string_view b) {
  // The size check comes first because the domain case below reads b[4], the last byte of the
  // head.
  if (b.size() < kReplyHead) return Fail(Error::New("short reply"));
  if (b[0] != kVersion) return Failf("unexpected protocol version %d", static_cast<unsigned char>(b[0]));
  std::size_t address = 0;
  switch (b[3]) {
    case kIPv4:
      address = 4;
      break;
    case kIPv6:
      address = 16;
      break;
    case kDomain:
      // A domain has its length in front: for 11 characters the address part is 1 + 11 = 12 and
      // the whole reply 4 + 12 + 2 = 18. The cast keeps a length above 127 from turning negative
      // where char is signed.
      address = 1 + static_cast<unsigned char>(b[4]);
      break;
    default:
      return Failf("unknown address type %d", static_cast<unsigned char>(b[3]));
  }
  // Four fixed bytes, the address and a two-byte port: 10 for IPv4, 22 for IPv6. The smallest sum,
  // for an empty domain, is 7, so taking kReplyHead off the length cannot wrap around.
  return Reply{.code = static_cast<unsigned char>(b[1]), .length = 4 + address + 2};
}

std::string ReplyText(int code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return Sprintf("unknown code: %d", code);
  }
}

}  // namespace socks5

namespace {

using namespace socks5;

Result<void> writeAll(Conn& c, std::string_view data) {
  return io::WriteAll(c, data);
}

Result<std::string> readExactly(Conn& c, std::size_t n) {
  std::string out(n, '\0');
  PLATFORM_TRY(io::ReadFull(c, out));
  return out;
}

Result<void> handshake(Conn& c, std::string_view target, const std::optional<SOCKS5Auth>& auth) {
  auto split = SplitHostPort(target);
  if (!split) return Fail(split.error());
  const auto& [host, portText] = *split;
  int port = -1;
  // The end pointer shows whether the whole text was a number: "80x" stops at the x. Empty or
  // overflowing text leaves port at -1, which the range check refuses.
  if (std::from_chars(portText.data(), portText.data() + portText.size(), port).ptr !=
          portText.data() + portText.size() ||
      port < 0 || port > 65535) {
    return Failf("invalid port %q", portText);
  }

  std::string greeting{kVersion};
  if (auth) {
    // The number in front counts the methods that follow, so the greeting is 5 2 0 2 with
    // credentials and 5 1 0 without.
    greeting += {2, static_cast<char>(kNoAuth), static_cast<char>(kUserPassword)};
  } else {
    greeting += {1, static_cast<char>(kNoAuth)};
  }
  PLATFORM_TRY(writeAll(c, greeting));
  const std::string chosen = PLATFORM_TRY(readExactly(c, 2));
  if (chosen[0] != kVersion)
    return Failf("unexpected protocol version %d", static_cast<unsigned char>(chosen[0]));
  const auto method = static_cast<unsigned char>(chosen[1]);
  if (method == kNoAcceptable) return Fail(Error::New("no acceptable authentication methods"));
  // With credentials at hand a proxy may still pick no authentication, and they are then not sent.
  // A proxy that picks the password method without having been offered it ends in the branch for
  // unsupported methods.
  if (method == kUserPassword && auth) {
    // Both lengths travel in one byte, hence 255. An empty password is allowed, an empty user is
    // not.
    if (auth->user.empty() || auth->user.size() > 255 || auth->password.size() > 255) {
      return Fail(Error::New("invalid username/password"));
    }
    std::string request{kAuthVersion, static_cast<char>(auth->user.size())};
    request += auth->user;
    request += static_cast<char>(auth->password.size());
    request += auth->password;
    PLATFORM_TRY(writeAll(c, request));
    const std::string status = PLATFORM_TRY(readExactly(c, 2));
    if (status[0] != kAuthVersion || status[1] != 0)
      return Fail(Error::New("username/password authentication failed"));
  } else if (method != kNoAuth) {
    return Failf("unsupported authentication method %d", method);
  }

  std::string request{kVersion, kConnect, 0};
  if (auto ip = ParseIP(host)) {
    if (ip->IsV4()) {
      request += kIPv4;
      // The address is held in 16 bytes, with an IPv4 address in the last four.
      request.append(reinterpret_cast<const char*>(ip->bytes.data()) + 12, 4);
    } else {
      request += kIPv6;
      request.append(reinterpret_cast<const char*>(ip->bytes.data()), 16);
    }
  } else {
    if (host.empty() || host.size() > 255) return Failf("invalid host name %q", host);
    request += kDomain;
    request += static_cast<char>(host.size());
    request += host;
  }
  // The port goes high byte first: 443 is sent as 1 and 187.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  PLATFORM_TRY(writeAll(c, request));

  const std::string head = PLATFORM_TRY(readExactly(c, kReplyHead));
  const Reply reply = PLATFORM_TRY(ParseReply(head));
  if (reply.code != 0) return Fail(Error::New(ReplyText(reply.code)));
  // Left unread, these bytes would reach the caller as the start of the target's data. For IPv4
  // they are 10 - 5 = 5.
  PLATFORM_TRY(readExactly(c, reply.length - kReplyHead));  // the bound address, not used
  return {};
}

}  // namespace

Result<std::unique_ptr<Conn>> DialSOCKS5(const Context& ctx, const DialFunc& dial, std::string_view network,
                                         std::string_view proxy, std::string_view target,
                                         const std::optional<SOCKS5Auth>& auth) {
  const auto fail = [&](const Error& cause) {
    return Fail(Errorf("socks connect %s %s->%s: %w", network, proxy, target, cause));
  };
  auto conn = dial(ctx, network, proxy);
  if (!conn) return fail(conn.error());
  Conn& c = **conn;
  if (auto deadline = ctx.Deadline()) c.SetDeadline(*deadline);
  // A cancelled context closes the connection, which ends a read or write under way.
  std::optional<DoneRegistration> cancel;
  cancel.emplace(ctx.OnDone([&c] { (void)c.Close(); }));
  auto done = handshake(c, target, auth);
  // A registration still in place would let a later cancellation close a connection the caller
  // already owns.
  cancel.reset();
  // Checked before the handshake's result, so a cancelled exchange reports the context's error and
  // not the read or write error that the closing caused.
  if (auto ended = ctx.Err()) {  // the connection may have been closed under the exchange
    (void)c.Close();
    return fail(*ended);
  }
  if (!done) {
    (void)c.Close();
    return fail(done.error());
  }
  // The deadline was meant for the exchange and would otherwise cut off the caller's own reads and
  // writes.
  c.SetDeadline(std::nullopt);
  return std::move(*conn);
}

}  // namespace platform::http
