// TLS for the HTTP server and client, over OpenSSL.
//
// Settings are plain records. Hooks reach each session: a client may adjust every connection before its
// handshake (certificates and authorities from a loader) and check it afterwards (public-key pins); a server
// may make its settings again at every client hello (certificates that rotate, client authorities).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/conn.h"

struct ssl_st;  // OpenSSL's session handle, for hooks that need more than TLSSessionSettings offers

namespace platform::http {

inline constexpr std::uint16_t kTLS10 = 0x0301;
inline constexpr std::uint16_t kTLS11 = 0x0302;
inline constexpr std::uint16_t kTLS12 = 0x0303;
inline constexpr std::uint16_t kTLS13 = 0x0304;

// "x509: certificate signed by unknown authority": wrapped by client handshake failures whose server chain
// leads to no trusted authority (so that a caller may reload its authorities and try again).
extern const Error& ErrUnknownAuthority;

// The settings of one TLS session before its handshake.
class TLSSessionSettings {
 public:
  explicit TLSSessionSettings(ssl_st* ssl) : ssl_(ssl) {}
  // The certificate (PEM, leaf first, then its chain) and its private key (PEM) this side presents.
  Result<void> SetCertificate(std::string_view certificate_pem, std::string_view private_key_pem);
  // Trusts exactly the certificates of these PEM texts: the server's authorities on a client, the client
  // certificates' authorities on a server. Fails when they hold no certificate.
  Result<void> SetRootCAs(const std::vector<std::string>& pems);
  ssl_st* native() const { return ssl_; }

 private:
  ssl_st* ssl_;
};

struct TLSClientConfig {
  // No verification of the server's chain and name.
  bool insecure_skip_verify = false;
  // The name sent and verified; empty: the dialled host.
  std::string server_name;
  // Lowest protocol version (kTLS12, ...); 0 leaves OpenSSL's default.
  std::uint16_t min_version = 0;
  // Trusted authorities (PEM texts); empty: the system's authorities.
  std::vector<std::string> root_cas;
  // The client certificate (PEM, leaf first) and its key, when the server asks for one.
  std::string certificate;
  std::string private_key;
  // Above zero: sessions are resumed, the latest ones of that many servers kept.
  int session_cache_size = 0;
  // Called for every connection before its handshake, after the fields above were applied.
  std::function<Result<void>(TLSSessionSettings&)> configure_session;
  // Called after a handshake that passed the usual verification; an error fails the connection.
  std::function<Result<void>(const TLSState&)> verify_connection;
  // Bound of each handshake, beside the caller's context; zero: 30 seconds.
  Duration handshake_timeout{0};
};

// The shared client side of TLS made from one TLSClientConfig (authorities read once).
class TLSClientContext {
 public:
  virtual ~TLSClientContext() = default;
  // Runs the client handshake over conn; server_name is used when the config names none (a host with a
  // port is cut to the host). On failure conn is closed.
  virtual Result<std::unique_ptr<Conn>> Handshake(const Context& ctx, std::unique_ptr<Conn> conn,
                                                  std::string_view server_name) = 0;
};

Result<std::shared_ptr<TLSClientContext>> NewTLSClientContext(const TLSClientConfig& config);

enum class ClientAuth {
  kNone,              // no client certificate is asked for
  kRequest,           // asked for; one that is sent must verify
  kRequireAndVerify,  // required, and it must verify
};

struct ClientHelloInfo {
  std::string server_name;  // SNI, empty when the client sent none
  std::string remote_addr;
};

struct TLSServerConfig {
  std::string certificate;  // PEM, leaf first, then its chain
  std::string private_key;  // PEM
  std::uint16_t min_version = 0;
  // Suite codes (0xc02f, ...); empty leaves OpenSSL's list.
  std::vector<std::uint16_t> cipher_suites;
  // Key exchange groups by name ("P-521", "P-384", "P-256", "X25519"); empty leaves OpenSSL's list.
  std::vector<std::string> groups;
  ClientAuth client_auth = ClientAuth::kNone;
  std::vector<std::string> client_cas;  // PEM texts: the authorities of client certificates
  // Bound of each handshake (a client that stalls it loses its connection); zero: 10 seconds. Only the
  // listener's own value counts, not one that config_for_client returns.
  Duration handshake_timeout{0};
  // When set, called at every client hello: its settings replace the ones above for that connection (its
  // own config_for_client is not consulted); an error fails that handshake.
  std::function<Result<TLSServerConfig>(const ClientHelloInfo&)> config_for_client;
};

// A listener whose connections are TLS sessions served with config. Fails when the settings do not load
// (a key that does not belong to the certificate, PEM without a certificate, unknown groups).
Result<std::unique_ptr<Listener>> NewTLSListener(std::unique_ptr<Listener> inner, TLSServerConfig config);

}  // namespace platform::http
