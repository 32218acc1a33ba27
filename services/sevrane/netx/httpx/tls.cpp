/*
 * Builds the TLS settings of outbound connections and listeners and carries out the client
 * handshakes. On the client side MakeTLSClientConfig stores callbacks that load certificates and
 * roots for each session and check pins; StdDialer and TLSHandshake then run the handshake with a
 * context made from such settings. On the listener side MakeServerTLSConfig checks the key
 * material once at set-up and, with a loader, again at each client hello. Loaders are shared into
 * these callbacks and so stay alive as long as the settings do.
 */
#include "sevrane/netx/httpx/tls.h"

#include <openssl/ssl.h>

#include "platform/format.h"
#include "sevrane/netx/httpx/detail/certs.h"
#include "sevrane/netx/httpx/detail/root_pool.h"

namespace sevrane::httpx {

namespace http = platform::http;
using namespace std::chrono_literals;
using platform::Context;
using platform::Failf;
using platform::Result;

namespace {

const std::vector<std::string> kServerGroups = {"P-521", "P-384", "P-256"};

std::uint16_t MinVersionOf(std::uint16_t configured) { return configured != 0 ? configured : kVersionTLS12; }

// setCertificates: the loader's client certificate for this connection.
Result<void> SetCertificates(TLSCertLoader& loader, http::TLSSessionSettings& session) {
  auto cert = loader.LoadCertificate();
  if (!cert) return Failf("httpx: failed to load dynamic client certificate: %v", cert.error());
  auto key = loader.LoadPrivateKey();
  if (!key) return Failf("httpx: failed to load dynamic client private key: %v", key.error());
  // The engine takes certificate and key together, so both are loaded before the session is
  // touched.
  if (auto used = session.SetCertificate(*cert, *key); !used) {
    return Failf("httpx: failed to create dynamic x509 key pair: %v", used.error());
  }
  return {};
}

// setRootCA: the only authorities this connection trusts.
Result<void> SetRootCA(TLSCertLoader* loader, http::TLSSessionSettings& session) {
  // A loader replaces the process-wide pool and does not add to it: its authorities are the only
  // ones trusted, and a failing loader fails the connection instead of falling back to the system
  // roots.
  if (loader != nullptr) {
    auto pems = loader->LoadCAs();
    if (!pems) return Failf("httpx: failed to load dynamic root CAs: %v", pems.error());
    int added = 0;
    auto pool = PoolOf(*pems, &added);
    // Texts without a usable certificate are reported here by name; an empty store would only show
    // up later as a failed chain verification.
    if (added == 0) return Failf("httpx: dynamic root CAs are empty");
    // The set1 call takes its own reference to the store, so the local pool can be released on
    // return.
    SSL_set1_verify_cert_store(session.native(), pool.get());
    return {};
  }
  auto roots = PLATFORM_TRY(RootCAStore());
  SSL_set1_verify_cert_store(session.native(), roots.get());
  return {};
}

}  // namespace

Result<http::TLSClientConfig> MakeTLSClientConfig(const TLSConfig& config) {
  http::TLSClientConfig out;
  out.insecure_skip_verify = config.NoVerify;
  out.server_name = config.VerifyHost;
  out.min_version = MinVersionOf(config.MinVersion);
  out.session_cache_size = config.SessionCacheSize;
  const bool verify = !config.NoVerify;
  std::shared_ptr<TLSCertLoader> loader = config.DynamicCerts;
  // With NoVerify and a loader the callback is still needed, for the client certificate alone.
  // With neither a loader nor verification there is nothing to set for a session.
  if (loader != nullptr || verify) {
    out.configure_session = [loader, verify](http::TLSSessionSettings& session) -> Result<void> {
      if (loader != nullptr) PLATFORM_TRY(SetCertificates(*loader, session));
      if (verify) PLATFORM_TRY(SetRootCA(loader.get(), session));
      return {};
    };
  }
  if (verify && !config.PubkeySha256.empty()) {
    out.verify_connection = [pins = config.PubkeySha256](const http::TLSState& state) {
      // The pins are compared with the verified chain, so a pin may name the leaf, an intermediate
      // or the root.
      return CheckPins(pins, state.verified_chain);
    };
  }
  return out;
}

Result<std::unique_ptr<http::Conn>> TLSHandshake(const Context& ctx, std::unique_ptr<http::Conn> conn,
                                                 const TLSConfig* config, Logger*) {
  // conn is owned by this function, so each early failure closes it before the error is returned.
  const auto fail = [&conn](platform::Error err) -> Result<std::unique_ptr<http::Conn>> {
    if (conn != nullptr) (void)conn->Close();
    return platform::Fail(std::move(err));
  };
  if (config == nullptr) return fail(platform::Errorf("httpx: nil config"));
  auto settings = MakeTLSClientConfig(*config);
  if (!settings) return fail(settings.error());
  auto tls = http::NewTLSClientContext(*settings);
  if (!tls) return fail(tls.error());
  // From here on the connection belongs to the handshake, and fail must not be used any more.
  return (*tls)->Handshake(ctx, std::move(conn), "");
}

Result<std::string> ServerNameOf(std::string_view address) {
  const auto colon = address.rfind(':');
  const auto bracket = address.rfind(']');
  // A colon counts as the start of a port only after the last bracket. In "[::1]:443" the last
  // colon is at 5 and the bracket at 4, so it is split into "::1" and the port; in "[::1]" the
  // last colon is at 2, so the text is returned as it is, brackets included.
  const bool has_port = colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
  if (!has_port) return std::string(address);
  auto split = http::SplitHostPort(address);
  if (!split) return platform::Fail(split.error());
  return std::move(split->first);
}

StdDialer::StdDialer(platform::Duration connect_timeout, std::shared_ptr<http::TLSClientContext> tls,
                     std::string verify_host, http::DialFunc inner)
    : connect_timeout_(connect_timeout),
      tls_(std::move(tls)),
      verify_host_(std::move(verify_host)),
      inner_(inner ? std::move(inner) : http::DialFunc(&http::Dial)) {}

Result<std::unique_ptr<http::Conn>> StdDialer::Dial(const Context& ctx, std::string_view network,
                                                    std::string_view address) const {
  // The connect time-out bounds the handshake too, so that a server that stalls it cannot hold the caller.
  auto [bounded, cancel] =
      connect_timeout_ > 0ns ? platform::WithTimeout(ctx, connect_timeout_) : platform::WithCancel(ctx);
  // The dial and the handshake share one deadline: with 30 s, a dial that takes 10 s leaves 20 s
  // for the handshake. Without a time-out, only the caller's context bounds them.
  auto conn = inner_(bounded, network, address);
  if (!conn) {
    cancel();
    return platform::Fail(conn.error());
  }
  std::string name = verify_host_;
  // The dialled host is used only when no name is configured, so a VerifyHost also spares the
  // address from having to be splittable.
  if (name.empty()) {
    auto host = ServerNameOf(address);
    if (!host) {
      (void)(*conn)->Close();
      cancel();
      return platform::Fail(host.error());
    }
    name = std::move(*host);
  }
  auto secured = tls_->Handshake(bounded, std::move(*conn), name);
  // Every path out of this function calls cancel, and here it has to wait until the handshake is
  // over, because the handshake runs under that context.
  cancel();
  return secured;
}

namespace {

// The loader's material for one client hello (or for the set-up), over the listener's fixed settings.
Result<http::TLSServerConfig> LoadServerMaterial(TLSCertLoader& loader, http::TLSServerConfig settings,
                                                 bool verify_client) {
  // settings came in by value, so each call fills its own copy and concurrent client hellos do not
  // share one. Nothing is stored in it until all the checks have passed.
  auto cert = loader.LoadCertificate();
  if (!cert) return Failf("httpx: cannot load dynamic client certificate: %v", cert.error());
  auto key = loader.LoadPrivateKey();
  if (!key) return Failf("httpx: cannot load dynamic client private key: %v", key.error());
  if (auto pair = CheckKeyPair(*cert, *key); !pair) return Failf("httpx: cannot load x509 key pair, error: %v", pair.error());
  auto cas = loader.LoadCAs();
  if (!cas) return Failf("httpx: cannot load dynamic root CAs: %v", cas.error());
  int added = 0;
  (void)PoolOf(*cas, &added);
  // The pool is built only to count its certificates, as the engine gets the PEM texts. The count
  // is required even when clients are not verified, so a loader for a listener must supply
  // authorities in either case.
  if (added == 0) return Failf("httpx: dynamic root CAs are empty");
  settings.certificate = std::move(*cert);
  settings.private_key = std::move(*key);
  settings.client_cas = std::move(*cas);
  settings.client_auth = verify_client ? http::ClientAuth::kRequireAndVerify : http::ClientAuth::kNone;
  return settings;
}

}  // namespace

Result<http::TLSServerConfig> MakeServerTLSConfig(const ServerTLSConfig& config) {
  http::TLSServerConfig base;
  base.min_version = MinVersionOf(config.MinVersion);
  base.cipher_suites = config.CipherSuites;
  base.groups = kServerGroups;
  if (!config.DynamicCerts) {
    // VerifyClient is not consulted without a loader: there are no client authorities to verify against.
    if (auto pair = CheckKeyPair(config.CertPEM, config.KeyPEM); !pair) {
      return Failf("httpx: cannot load x509 key pair, error: %v", pair.error());
    }
    base.certificate = config.CertPEM;
    base.private_key = config.KeyPEM;
    return base;
  }
  // This first load makes a broken loader fail the set-up and not just the first client.
  auto settings = PLATFORM_TRY(LoadServerMaterial(*config.DynamicCerts, base, config.VerifyClient));
  // The callback captures base, which holds no certificate and no callback, and not settings. Each
  // hello thus starts from the fixed values alone and takes all key material fresh from the
  // loader.
  settings.config_for_client = [loader = config.DynamicCerts, base, verify_client = config.VerifyClient](
                                   const http::ClientHelloInfo&) { return LoadServerMaterial(*loader, base, verify_client); };
  return settings;
}

namespace {

// Stands in for the caller's listener while the engine checks the settings, so that a failure leaves the
// caller's listener untouched.
class ProbeListener final : public http::Listener {
 public:
  // Reports a closed listener at once, so that nothing can wait on the probe.
  Result<std::unique_ptr<http::Conn>> Accept() override { return platform::Fail(http::ErrClosed); }
  Result<void> Close() override { return {}; }
  std::string Addr() const override { return {}; }
  std::string Network() const override { return "probe"; }
};

}  // namespace

Result<void> SetupServerTLSEx(std::unique_ptr<http::Listener>& listener, const ServerTLSConfig& config) {
  if (listener == nullptr) return Failf("httpx: no listener");
  auto settings = PLATFORM_TRY(MakeServerTLSConfig(config));
  // The settings are copied here, since they are moved into the real listener in the next step.
  // The probing TLS listener is dropped straight away.
  PLATFORM_TRY(http::NewTLSListener(std::make_unique<ProbeListener>(), settings));
  listener = PLATFORM_TRY(http::NewTLSListener(std::move(listener), std::move(settings)));
  return {};
}

Result<void> SetupServerTLSFromCertificate(std::unique_ptr<http::Listener>& listener, std::string_view cert_pem,
                                           std::string_view key_pem) {
  ServerTLSConfig config;
  config.CertPEM = std::string(cert_pem);
  config.KeyPEM = std::string(key_pem);
  // The same value that 0 would select.
  config.MinVersion = kVersionTLS12;
  return SetupServerTLSEx(listener, config);
}

}  // namespace sevrane::httpx
