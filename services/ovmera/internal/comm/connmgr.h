// The agent core's outbound dialer: every connection to the cloud, to units' counterparts and through
// CONNECT tunnels is dialled here. For each connection it decides, in this order: direct or through the
// configured HTTP, HTTPS or SOCKS5 proxy (the no-proxy rules of httpproxy); a free slot under the per-host
// limit (waiting for one); the host's addresses (the DNS cache), tried in turn; and for TLS, the trust
// source, the client certificate and the pinned public keys.
//
//   comm::ConnectionManager cm;
//   cm.MaxConnPerHost = 64;
//   cm.Proxy = {.HTTPS = "http://proxy.corp:3128", .NoProxy = "*.corp"};
//   auto conn = cm.DialTLSContext(ctx, "tcp", "cloud.example:443");
//
// Settings are filled before first use; the proxy settings and the limit are read once, at the first dial,
// the TLS settings and the logger at every handshake. Beside dialling it keeps named dial functions of
// other components ("apn": the tunnel's) and the table of pinned keys per address. Every operation may be
// called from any thread; no lock is held while dialling, waiting for a slot or shaking hands.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/comm/tls.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/conn.h"

namespace ovmera::comm {

// One row of the pinned-key table: the dial address as written and its pins ("+"-joined lower-case hex
// SHA-256 digests of DER SubjectPublicKeyInfo).
struct pinnedPubkey {
  std::string address;
  std::string pubkeySha256;
};

class ConnectionManager {
 public:
  ConnectionManager();
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Connections open at once to one host (any port; per network name); 0 or less: no limit.
  int MaxConnPerHost = 0;
  std::shared_ptr<log::Logger> Logger;  // information lines; none: nothing is logged
  comm::TLSConfig TLS;
  ExternalProxy Proxy;

  // A plain connection to address, direct or through the HTTP proxy.
  platform::Result<std::unique_ptr<platform::http::Conn>> DialContext(const platform::Context& ctx,
                                                                      std::string_view network,
                                                                      std::string_view address);
  // A connection to address, direct or through the HTTPS proxy, with a completed TLS client handshake.
  platform::Result<std::unique_ptr<platform::http::Conn>> DialTLSContext(const platform::Context& ctx,
                                                                         std::string_view network,
                                                                         std::string_view address);
  platform::Result<std::unique_ptr<platform::http::Conn>> Dial(std::string_view network,
                                                               std::string_view address);
  platform::Result<std::unique_ptr<platform::http::Conn>> DialTLS(std::string_view network,
                                                                  std::string_view address);

  // Keeps dial under name, counted in the metrics under that name; a null dial removes name.
  void SetCustomDialer(std::string_view name, platform::http::DialFunc dial);
  // The dial function kept under name; null when there is none.
  platform::http::DialFunc CustomDialer(std::string_view name);

  // Replaces the pinned-key table; a later row for an address replaces an earlier one.
  void setPinnedPubkeys(const std::vector<comm::pinnedPubkey>& rows);
  // The pins of exactly this address text (port included); empty when there are none.
  std::string pinnedPubkey(std::string_view address);

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace ovmera::comm
