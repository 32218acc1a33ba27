// TCP connections for the LDAP client: libldap and the TLS handshake both take a connected socket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

namespace quorvane::ds::ldap::detail {

// The numeric "ip:port" addresses of host:port. Failures read "dial tcp: lookup <host>: no such host"; a host
// that is not found, or that the resolver cannot answer for, fails with ErrNoSuchHost.
platform::Result<std::vector<std::string>> ResolveTCP(std::string_view host, std::uint16_t port);

// A connected, blocking TCP socket to host:port, trying each resolved address in turn within timeout, and
// giving up when ctx ends. Failures read "dial tcp <address>: connect: connection refused",
// "dial tcp: lookup <host>: no such host", "dial tcp <address>: i/o timeout"; a refusal wraps
// ErrConnectionRefused, a host not found ErrNoSuchHost.
platform::Result<int> DialTCP(const platform::Context& ctx, std::string_view host, std::uint16_t port,
                              platform::Duration timeout);

}  // namespace quorvane::ds::ldap::detail
