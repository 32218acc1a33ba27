// TLS of the toolkit's outbound connections and listeners, on the HTTP platform's TLS engine.
//
// A TLSConfig becomes the engine's client settings with two hooks: before each handshake the connection
// gets the loader's client certificate and its trusted roots (the loader's authorities, or else the
// process-wide root pool: only those are trusted); after it, the public-key pins are checked against the
// verified chain, trust anchor included, and one satisfied pin suffices. Listeners offer only the curves
// P-521, P-384 and P-256 and, with a loader, take their certificate and client authorities afresh at
// every client hello. Without a minimum version, nothing below TLS 1.2 is offered.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"
#include "platform/http/tls.h"
#include "sevrane/netx/httpx/config.h"
#include "sevrane/netx/httpx/root_pool.h"

namespace sevrane::httpx {

// Wrapped by handshake failures whose server chain leads to no trusted authority.
using platform::http::ErrUnknownAuthority;

// The engine's client settings of config (makeStdTLSConfig).
platform::Result<platform::http::TLSClientConfig> MakeTLSClientConfig(const TLSConfig& config);

// A client handshake over an established connection with the settings of config; fails with
// "httpx: nil config" without settings, and closes conn on any failure. With verification on, the server
// name is VerifyHost and must not be empty. Bounded by ctx (and the engine's own bound). log is not used.
platform::Result<std::unique_ptr<platform::http::Conn>> TLSHandshake(const platform::Context& ctx,
                                                                     std::unique_ptr<platform::http::Conn> conn,
                                                                     const TLSConfig* config, Logger* log = nullptr);

// The server name of a dialled address: the host when the address has a port (its last ':' after its last
// ']'), else the whole address.
platform::Result<std::string> ServerNameOf(std::string_view address);

// The TLS dialer of the transports: connects with the inner dial function and secures the connection, the
// connect time-out bounding both.
class StdDialer {
 public:
  StdDialer(platform::Duration connect_timeout, std::shared_ptr<platform::http::TLSClientContext> tls,
            std::string verify_host, platform::http::DialFunc inner);
  platform::Result<std::unique_ptr<platform::http::Conn>> Dial(const platform::Context& ctx, std::string_view network,
                                                               std::string_view address) const;

 private:
  platform::Duration connect_timeout_;
  std::shared_ptr<platform::http::TLSClientContext> tls_;
  std::string verify_host_;
  platform::http::DialFunc inner_;
};

// The engine's listener settings of config (makeStdSrvConfig). With a loader, its material is loaded once
// here (so that its failures are returned) and again at every client hello.
platform::Result<platform::http::TLSServerConfig> MakeServerTLSConfig(const ServerTLSConfig& config);

// Makes listener serve TLS with config. On failure listener is left as it was.
platform::Result<void> SetupServerTLSEx(std::unique_ptr<platform::http::Listener>& listener,
                                        const ServerTLSConfig& config);
// SetupServerTLSEx with that certificate and key, no loader and TLS 1.2 at least.
platform::Result<void> SetupServerTLSFromCertificate(std::unique_ptr<platform::http::Listener>& listener,
                                                     std::string_view cert_pem, std::string_view key_pem);

}  // namespace sevrane::httpx
