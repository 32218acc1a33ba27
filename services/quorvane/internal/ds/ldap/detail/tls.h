// The TLS side of LDAPS and of the server-certificate report, over the toolkit's handshake.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "quorvane/internal/ds/ldap/detail/stream_pump.h"

namespace quorvane::ds::ldap::detail {

// What a Config asks of the TLS handshake.
struct TLSSettings {
  bool NoVerify = false;
  std::string VerifyHost;
  std::string PubkeySha256;  // pins joined by "+"
  std::string RootCA;        // PEM: trusted beside the system roots
};

TLSSettings TLSSettingsOf(bool insecure_skip_verify, std::string server_name, std::string root_ca);

// What a handshake learnt of the server, whether it succeeded or not.
struct HandshakeReport {
  // The certificates the server presented, leaf first, DER.
  std::vector<std::string> presented;
  // Set when verification failed because the chain leads to no trusted root: the certificate it names, DER.
  std::string unknown_authority;
  bool verification_failed = false;
};

// Runs the client handshake over the connected socket fd (owned: closed on failure) within timeout. On
// success the stream is the TLS session; report (when given) is filled on success and on failure.
platform::Result<std::unique_ptr<DuplexStream>> Handshake(const platform::Context& ctx, int fd,
                                                          const TLSSettings& settings, platform::Duration timeout,
                                                          HandshakeReport* report);

}  // namespace quorvane::ds::ldap::detail
