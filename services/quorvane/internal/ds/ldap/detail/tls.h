// The TLS side of LDAPS and of the server-certificate report, on the toolkit's TLS settings and the HTTP
// platform's TLS engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"

namespace quorvane::ds::ldap::detail {

// What a Config asks of the TLS handshake.
struct TLSSettings {
  bool NoVerify = false;
  std::string VerifyHost;
  std::string PubkeySha256;  // the root CAs' pins joined by "+"
};

// The settings of a configuration; root_ca (PEM) gives the pins only, it adds nothing to what is trusted.
TLSSettings TLSSettingsOf(bool insecure_skip_verify, std::string server_name, const std::string& root_ca);

// What a handshake learnt of the server's certificates, whether it succeeded or not.
struct HandshakeReport {
  std::vector<std::string> presented;  // leaf first, DER
  bool verified = false;               // the chain verified (and verification was on)
  bool verification_failed = false;
  // When verification failed because the chain leads to no trusted root: the certificate it stopped at.
  std::string unknown_authority;
};

// A TCP connection to host:port within timeout (given up when ctx ends). Name resolution failures read
// "dial tcp: lookup <host>: no such host" and wrap ErrNoSuchHost; a refusal is of ErrConnectionRefused.
platform::Result<std::unique_ptr<platform::http::Conn>> DialTLSTransport(const platform::Context& ctx,
                                                                        std::string_view host,
                                                                        std::uint16_t port,
                                                                        platform::Duration timeout);

// The client handshake over conn within timeout. Trust is the system roots alone; after the chain verifies,
// the pins must be met by the verified chain, anchor included. conn is closed on failure.
platform::Result<std::unique_ptr<platform::http::Conn>> Handshake(const platform::Context& ctx,
                                                                  std::unique_ptr<platform::http::Conn> conn,
                                                                  const TLSSettings& settings,
                                                                  platform::Duration timeout,
                                                                  HandshakeReport* report = nullptr);

}  // namespace quorvane::ds::ldap::detail
