// Network addresses written "host:port", the host in brackets when it holds a colon ("[::1]:80").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace platform {

// The kind of an address without a port: "missing port in address".
extern const Error ErrMissingPort;

// host and port of "host:port" ("[::1]:80" gives "::1" and "80"). Failures read "address <address>: missing
// port in address" (of kind ErrMissingPort; or "too many colons", "missing ']'", "unexpected bracket").
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);
// "host:port", the host in brackets when it holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, std::uint16_t port);
// The numeric port of "host:port" (0 to 65535); none when the address has no such port.
std::optional<int> PortOf(std::string_view address);

}  // namespace platform
