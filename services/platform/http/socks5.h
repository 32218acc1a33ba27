// A SOCKS5 client (RFC 1928) with the username and password method (RFC 1929): the CONNECT command to a
// target through a proxy that is reached with a given dial function.
//
//   auto conn = DialSOCKS5(ctx, dial, "tcp", "proxy.example:1080", "cloud.example:443",
//                          SOCKS5Auth{.user = "agent", .password = "s3cret"});
//
// An IP literal target is sent as an address, a host name as a domain name that the proxy resolves. The
// context bounds the whole exchange. Errors read "socks connect <network> <proxy>-><target>: <reason>";
// the proxy connection is closed on any failure.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/conn.h"

namespace platform::http {

struct SOCKS5Auth {
  std::string user;
  std::string password;
};

// Offers "no authentication", and with auth also "username/password".
Result<std::unique_ptr<Conn>> DialSOCKS5(const Context& ctx, const DialFunc& dial, std::string_view network,
                                         std::string_view proxy, std::string_view target,
                                         const std::optional<SOCKS5Auth>& auth);

namespace socks5 {
// The reply to a CONNECT request as its first five bytes tell it: the reply code and the length of the whole
// reply; a malformed reply fails.
struct Reply {
  int code = 0;
  std::size_t length = 0;
};
inline constexpr std::size_t kReplyHead = 5;
Result<Reply> ParseReply(std::string_view head);
// The text of a reply code ("connection refused", ...).
std::string ReplyText(int code);
}  // namespace socks5

}  // namespace platform::http
