/*
 * Opens the transport for LDAPS, runs the TLS handshake over it and records which certificates the
 * server showed. DialTLSTransport comes first and its connection goes into Handshake, which takes
 * a cached engine context from ClientContext. Because that context serves many connections, the
 * capture of one handshake reaches its session through a thread-local pointer and then the SSL's
 * ex data. CaptureVerify fills it during verification, and Handshake turns it into the report,
 * even when the handshake fails.
 */
#include "quorvane/internal/ds/ldap/detail/tls.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/format.h"
#include "platform/http/tls.h"
#include "quorvane/internal/cryptox/cert_pool.h"
#include "quorvane/internal/ds/ldap/detail/dial.h"
#include "quorvane/internal/ds/ldap/errors.h"
#include "sevrane/netx/httpx/tls.h"

namespace quorvane::ds::ldap::detail {

namespace http = platform::http;
using platform::Result;

// Keeps the pins and not the PEM text, so settings stay plain values that ClientContext can
// compare.
TLSSettings TLSSettingsOf(bool insecure_skip_verify, std::string server_name, const std::string& root_ca) {
  TLSSettings s;
  s.NoVerify = insecure_skip_verify;
  s.VerifyHost = std::move(server_name);
  auto pool = cryptox::NewCertPool();
  pool.AppendCertsFromPEM(root_ca);
  s.PubkeySha256 = pool.GetPubkeySha256();
  return s;
}

Result<std::unique_ptr<http::Conn>> DialTLSTransport(const platform::Context& ctx, std::string_view host,
                                                    std::uint16_t port, platform::Duration timeout) {
  // Resolved here so that lookup failures read as on plain LDAP; the platform's dialer connects.
  auto addresses = PLATFORM_TRY(ResolveTCP(host, port));
  // Starts after the lookup, and bounds the connects to all addresses together.
  auto [bounded, cancel] = platform::WithTimeout(ctx, timeout);
  std::optional<platform::Error> first;
  for (const auto& address : addresses) {
    auto conn = http::Dial(bounded, "tcp", address);
    if (conn) {
      cancel();
      return conn;
    }
    if (!first) {
      // A refusal reads as the platform's dialer put it, and is of the client's kind.
      first = platform::Is(conn.error(), http::ErrConnectionRefused)
                  ? platform::WithKind(conn.error(), ErrConnectionRefused)
                  : conn.error();
    }
    // Once the time is up or ctx has ended, further addresses could only fail as well.
    if (bounded.Done()) break;
  }
  cancel();
  // Set whenever the loop ends without a connection, since a lookup that succeeds yields at least
  // one address.
  return platform::Fail(*first);
}

namespace {

std::string DER(X509* cert) {
  // A null pointer makes i2d_X509 allocate the buffer, which must go back through OPENSSL_free
  // once copied.
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  OPENSSL_free(out);
  return der;
}

// Picks out failures to reach a trusted root. Others, such as an expired certificate, give false,
// as does X509_V_OK.
bool IsUnknownAuthority(int code) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return true;
    default: return false;
  }
}

// What the verification of one handshake saw; reached from the verify callback through the SSL's ex data.
struct VerifyCapture {
  std::vector<std::string> presented;
  int error = X509_V_OK;
  std::string error_cert;
};

using CaptureHolder = std::shared_ptr<VerifyCapture>;

void FreeCapture(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<CaptureHolder*>(ptr); }

// The session's capture lives as long as the session.
int CaptureIndex() {
  // Each registration would hand out a new slot, so the static makes the setter and the verify
  // callback use the same one.
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeCapture);
  return index;
}

// The capture of the handshake this thread is starting; the engine prepares each session on the thread that
// calls its Handshake.
thread_local const CaptureHolder* starting_capture = nullptr;

// Only watches: ok is returned unchanged, so the outcome of verification is not affected.
int CaptureVerify(int ok, X509_STORE_CTX* store) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* holder = ssl != nullptr ? static_cast<CaptureHolder*>(SSL_get_ex_data(ssl, CaptureIndex())) : nullptr;
  VerifyCapture* capture = holder != nullptr ? holder->get() : nullptr;
  if (capture == nullptr) return ok;
  // OpenSSL calls back several times per chain; the certificates are copied on the first call
  // only.
  if (capture->presented.empty()) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf != nullptr) capture->presented.push_back(DER(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
      for (int i = 0; i < sk_X509_num(sent); ++i) {
        // The sent list can hold the leaf again, so it is skipped by pointer and by content.
        X509* c = sk_X509_value(sent, i);
        if (c != leaf && X509_cmp(c, leaf) != 0) capture->presented.push_back(DER(c));
      }
    }
  }
  // Only the first failure is kept, so the code and the certificate belong together.
  if (ok == 0 && capture->error == X509_V_OK) {
    capture->error = X509_STORE_CTX_get_error(store);
    if (X509* current = X509_STORE_CTX_get_current_cert(store)) capture->error_cert = DER(current);
  }
  return ok;
}

// The engine's client side of one set of settings, shared by the connections that use them: making one
// reads the system's authorities, which costs far more than a handshake.
Result<std::shared_ptr<http::TLSClientContext>> ClientContext(const TLSSettings& settings,
                                                              platform::Duration timeout) {
  struct Item {
    TLSSettings settings;
    platform::Duration timeout;
    std::shared_ptr<http::TLSClientContext> context;
  };
  static constexpr std::size_t kItems = 16;
  static std::mutex mu;
  static std::deque<Item> items;  // most recent first
  // Every setting that shapes a context must be compared here, the timeout included; a field left
  // out would let connections share a context made for other settings.
  const auto same = [&](const Item& item) {
    return item.timeout == timeout && item.settings.NoVerify == settings.NoVerify &&
           item.settings.VerifyHost == settings.VerifyHost &&
           item.settings.PubkeySha256 == settings.PubkeySha256;
  };
  {
    // The lock is dropped before the slow build. Two threads may then build equal contexts; both
    // work, and lookups find the newer.
    std::lock_guard lock(mu);
    if (auto it = std::find_if(items.begin(), items.end(), same); it != items.end()) return it->context;
  }
  sevrane::httpx::TLSConfig config;
  config.NoVerify = settings.NoVerify;
  config.VerifyHost = settings.VerifyHost;
  config.PubkeySha256 = settings.PubkeySha256;
  auto engine = PLATFORM_TRY(sevrane::httpx::MakeTLSClientConfig(config));
  // The toolkit's settings (the system roots alone are trusted), each session's verification watched for the
  // certificate report.
  engine.configure_session =
      [toolkit = std::move(engine.configure_session)](http::TLSSessionSettings& session) -> Result<void> {
    // Runs first, so that the verify mode it sets can be read back below and kept.
    if (toolkit) PLATFORM_TRY(toolkit(session));
    SSL* ssl = session.native();
    // The session gets its own shared_ptr on the heap, which FreeCapture deletes, so the capture
    // outlives Handshake's local if need be.
    if (starting_capture != nullptr)
      SSL_set_ex_data(ssl, CaptureIndex(), new CaptureHolder(*starting_capture));
    SSL_set_verify(ssl, SSL_get_verify_mode(ssl), CaptureVerify);
    return {};
  };
  engine.handshake_timeout = timeout;
  auto context = PLATFORM_TRY(http::NewTLSClientContext(engine));
  std::lock_guard lock(mu);
  items.push_front({settings, timeout, context});
  // A 17th item drops the one made longest ago; hits do not reorder. Connections holding the
  // dropped context keep it alive.
  if (items.size() > kItems) items.pop_back();
  return context;
}

}  // namespace

Result<std::unique_ptr<http::Conn>> Handshake(const platform::Context& ctx, std::unique_ptr<http::Conn> conn,
                                              const TLSSettings& settings, platform::Duration timeout,
                                              HandshakeReport* report) {
  auto tls = ClientContext(settings, timeout);
  if (!tls) {
    (void)conn->Close();
    return platform::Fail(tls.error());
  }
  auto capture = std::make_shared<VerifyCapture>();
  auto [bounded, cancel] = platform::WithTimeout(ctx, timeout);
  // Points at a local, so it must be reset before this function returns, or a later session on
  // this thread would follow a dangling pointer.
  starting_capture = &capture;
  auto secured = (*tls)->Handshake(bounded, std::move(conn), settings.VerifyHost);
  starting_capture = nullptr;
  cancel();
  if (report != nullptr) {
    if (secured) {
      const http::TLSState* state = (*secured)->TLS();
      report->presented = state != nullptr ? state->peer_certificates : capture->presented;
      report->verified = state != nullptr && state->verified;
    } else {
      report->presented = capture->presented;
      // A handshake that broke before verification, say by a timeout, leaves presented empty and
      // this false.
      report->verification_failed = capture->error != X509_V_OK;
      if (IsUnknownAuthority(capture->error)) report->unknown_authority = capture->error_cert;
    }
  }
  return secured;
}

}  // namespace quorvane::ds::ldap::detail
