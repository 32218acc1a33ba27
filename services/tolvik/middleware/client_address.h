// The client address of a request as the proxies in front of the server report it. Only recorded, never
// used for a decision: every one of these headers can be set by the client itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/header.h"

namespace tolvik::middleware {

struct ClientAddress {
  std::string address;  // empty when none is known
  std::int64_t port = 0;  // 0 when none is known
};

// Of X-Client-Ip, X-Forwarded-For, X-Real-Ip, X-Forwarded, Forwarded-For and Forwarded the last one holding
// a valid address wins (for X-Forwarded-For, its first valid element); without one, the remote host when it
// is an IP address. The port is always the remote port.
ClientAddress ClientAddressOf(const platform::http::Header& header, std::string_view remote_addr);

// An IPv4 address in dotted-decimal form or an IPv6 address in text form, without brackets, zone or port.
bool IsValidIP(std::string_view text);

}  // namespace tolvik::middleware
