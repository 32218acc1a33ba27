/*
 * Puts TLS on top of the platform's connections, for clients and servers, using OpenSSL through
 * Boost.Asio. Both sides check their PEM material first, then wrap a raw stream in a TlsStream,
 * run the handshake under a deadline and record the outcome as a TLSState. A client context may
 * share a session cache among its connections, filled by an OpenSSL callback and read by later
 * handshakes. A server applies its settings to each session and can adjust them when the client
 * hello arrives. The callbacks find their objects through ex data, which must be set before the
 * handshake starts.
 */
#include "platform/http/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <list>
#include <map>

#include "platform/format.h"
#include "platform/http/detail/listener.h"
#include "platform/http/detail/tls.h"
#include "platform/http/errors.h"

namespace platform::http {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using detail::AnyStream;
using detail::Connection;
using detail::error_code;
using detail::Strand;

const Error& ErrUnknownAuthority = detail::Sentinel("x509: certificate signed by unknown authority");

namespace {

// These results mean that no known anchor was reached: an issuer is missing, or a self-signed
// certificate is not in the store.
bool IsUnknownAuthority(long verify_result) {
  switch (verify_result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return true;
    default:
      return false;
  }
}

// The leaf's own dates are judged first, as a verifier that checks the leaf before its chain and name
// would: an expired certificate for another host fails as expired.
long LeafValidity(SSL* ssl) {
  // A failed verification leaves the leaf unset; the chain as received (leaf first) is kept.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  // The chain starts with the leaf on a client, which is where this is called; OpenSSL leaves the
  // peer's leaf out of a server's chain.
  X509* leaf =
      chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : SSL_get0_peer_certificate(ssl);
  // Without a certificate there are no dates to judge, and X509_V_OK makes VerifyError keep
  // OpenSSL's own result.
  if (leaf == nullptr) return X509_V_OK;
  // The comparison is negative for a time in the past and positive for one ahead.
  if (X509_cmp_current_time(X509_get0_notAfter(leaf)) < 0) return X509_V_ERR_CERT_HAS_EXPIRED;
  if (X509_cmp_current_time(X509_get0_notBefore(leaf)) > 0) return X509_V_ERR_CERT_NOT_YET_VALID;
  return X509_V_OK;
}

Error VerifyError(SSL* ssl, long verify) {
  using Reason = CertificateError::Reason;
  // If OpenSSL reports a missing issuer but the leaf ran out yesterday, the dates win and the
  // error is kExpired, not kUnknownAuthority.
  if (const long dates = LeafValidity(ssl); dates != X509_V_OK) verify = dates;
  const std::string text =
      Sprintf("tls: certificate verify failed: %s", X509_verify_cert_error_string(verify));
  if (IsUnknownAuthority(verify)) {
    return Error::Make<CertificateError>(Reason::kUnknownAuthority, verify,
                                         Sprintf("%s: %v", text, ErrUnknownAuthority), ErrUnknownAuthority);
  }
  // An expired intermediate also ends as kExpired, since the code does not tell which certificate
  // of the chain it is about.
  Reason reason = Reason::kOther;
  if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
    reason = Reason::kExpired;
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
    reason = Reason::kHostname;
  return Error::Make<CertificateError>(reason, verify, text);
}

// The latest OpenSSL error, for messages.
std::string OpenSSLError() {
  // ERR_get_error takes the earliest entry of this thread's queue. The rest is cleared, or it
  // could pass for the cause of a later failure.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(e, text, sizeof(text));
  return text;
}

// These deleters drop one OpenSSL reference, so an object that a store or session also holds
// outlives the pointer here.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// Keeps the order of the text, which is how ReadKeyPair knows the leaf. Other PEM blocks, such as
// a key, are skipped, and a text without a certificate gives an empty list.
std::vector<X509Ptr> ReadCertificates(std::string_view pem) {
  std::vector<X509Ptr> out;
  // The BIO reads pem in place without a copy, so pem must stay valid until the loop ends.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

Result<KeyPtr> ReadKey(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) return Failf("tls: cannot read private key: %s", OpenSSLError());
  return KeyPtr(key);
}

// A store of every certificate in the PEM texts, with their subjects (the names a server sends when it
// asks for a client certificate).
struct Authorities {
  StorePtr store;
  std::vector<X509Ptr> certs;
};

// All texts count as one set: one without a certificate adds nothing, and an error comes back just
// when the total is empty.
Result<Authorities> ReadAuthorities(const std::vector<std::string>& pems) {
  Authorities a{StorePtr(X509_STORE_new()), {}};
  for (const auto& pem : pems) {
    for (auto& cert : ReadCertificates(pem)) {
      // The store takes a reference of its own, so the same certificate can move into certs, where
      // UseAuthorities finds its subject.
      X509_STORE_add_cert(a.store.get(), cert.get());
      a.certs.push_back(std::move(cert));
    }
  }
  if (a.certs.empty()) return Failf("tls: no certificate among the authorities");
  return a;
}

// Certificate, chain and key of one side, read and checked once.
struct KeyPair {
  X509Ptr leaf;
  std::vector<X509Ptr> chain;
  KeyPtr key;
};

// The first certificate is the leaf and the others are sent after it in the order given: leaf,
// intermediate, root gives a chain of two.
Result<KeyPair> ReadKeyPair(std::string_view cert_pem, std::string_view key_pem) {
  auto certs = ReadCertificates(cert_pem);
  if (certs.empty()) return Failf("tls: no certificate in PEM");
  KeyPair kp;
  kp.key = PLATFORM_TRY(ReadKey(key_pem));
  kp.leaf = std::move(certs.front());
  for (std::size_t i = 1; i < certs.size(); ++i) kp.chain.push_back(std::move(certs[i]));
  // A mismatched pair is refused here, before it is put on a session or context.
  if (X509_check_private_key(kp.leaf.get(), kp.key.get()) != 1) {
    // The message below is fixed, so the queued error is dropped instead of surfacing in a later
    // OpenSSLError call.
    ERR_clear_error();
    return Failf("tls: private key does not match the certificate");
  }
  return kp;
}

Result<void> UseKeyPair(SSL* ssl, const KeyPair& kp) {
  // The certificate goes first: a key is matched against the certificate already set, so when a
  // pair is replaced, the new key would fail against the old certificate of the same type.
  if (SSL_use_certificate(ssl, kp.leaf.get()) != 1 || SSL_use_PrivateKey(ssl, kp.key.get()) != 1) {
    return Failf("tls: cannot use certificate: %s", OpenSSLError());
  }
  // The session may already hold the chain of an earlier pair; without clearing, those
  // certificates would be sent with the new leaf too.
  SSL_clear_chain_certs(ssl);
  // add1 takes a reference, so kp may be destroyed as soon as this returns, as it is in
  // SetCertificate.
  for (const auto& c : kp.chain) SSL_add1_chain_cert(ssl, c.get());
  return {};
}

void UseAuthorities(SSL* ssl, const Authorities& a, bool send_names) {
  // Takes its own reference and overrides the context's store for this session alone.
  SSL_set1_verify_cert_store(ssl, a.store.get());
  if (send_names) {
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    for (const auto& c : a.certs) sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(c.get())));
    // OpenSSL takes over the list and its names, which is why the names are duplicated and nothing
    // is freed here.
    SSL_set_client_CA_list(ssl, names);
  }
}

// "api.test:8443" gives "api.test"; an address that cannot be split is used whole.
std::string HostOnly(std::string_view address) {
  if (auto hp = SplitHostPort(address)) return hp->first;
  return std::string(address);
}

// Separates addresses from host names, because SNI carries names only and a certificate lists the
// two as different kinds of entry.
bool IsIPAddress(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

std::string DerOf(X509* x) {
  std::string out;
  // The first pass, with no output, gives the length and the second fills the buffer. i2d_X509
  // advances the pointer it is given, hence the separate p.
  const int n = i2d_X509(x, nullptr);
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  auto* p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(x, &p);
  return out;
}

// The chain verification built for ssl, leaf to anchor; empty when it was not verified (or the session was
// resumed, which verifies nothing).
std::vector<std::string> VerifiedChainOf(SSL* ssl) {
  std::vector<std::string> out;
  // The result is also X509_V_OK when the peer sent no certificate; the chain is then null and the
  // list stays empty.
  if (SSL_get_verify_result(ssl) != X509_V_OK) return out;
  if (STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i) out.push_back(DerOf(sk_X509_value(chain, i)));
  }
  return out;
}

// Copies everything it needs out of the session, so the state can outlive the SSL. Call it after
// the handshake, when these values are settled.
std::shared_ptr<TLSState> StateOf(SSL* ssl, bool server) {
  auto st = std::make_shared<TLSState>();
  st->version = static_cast<std::uint16_t>(SSL_version(ssl));
  if (const SSL_CIPHER* c = SSL_get_current_cipher(ssl)) st->cipher_suite = SSL_CIPHER_get_name(c);
  if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name)) st->server_name = name;
  st->resumed = SSL_session_reused(ssl) == 1;
  const unsigned char* alpn = nullptr;
  unsigned alpn_len = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpn_len);
  // alpn points into the session and has no terminating zero, so the length must go with it.
  if (alpn_len > 0) st->negotiated_protocol.assign(reinterpret_cast<const char*>(alpn), alpn_len);
  X509* leaf = SSL_get0_peer_certificate(ssl);
  // A server's view of the chain leaves the client's leaf out; a client's holds the server's leaf first.
  if (server && leaf != nullptr) st->peer_certificates.push_back(DerOf(leaf));
  if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl)) {
    for (int i = 0; i < sk_X509_num(chain); ++i)
      st->peer_certificates.push_back(DerOf(sk_X509_value(chain, i)));
  }
  // The verify result alone is not enough, as it reads X509_V_OK without a peer certificate too. A
  // kRequest server whose client sends none therefore reports verified as false.
  st->verified = leaf != nullptr && (SSL_get_verify_mode(ssl) & SSL_VERIFY_PEER) != 0 &&
                 SSL_get_verify_result(ssl) == X509_V_OK;
  if (st->verified) st->verified_chain = VerifiedChainOf(ssl);
  return st;
}

}  // namespace

Result<void> TLSSessionSettings::SetCertificate(std::string_view certificate_pem,
                                                std::string_view private_key_pem) {
  // The pair is read and checked before the session is touched, so a PEM error leaves the session
  // as it was.
  auto kp = PLATFORM_TRY(ReadKeyPair(certificate_pem, private_key_pem));
  return UseKeyPair(ssl_, kp);
}

Result<void> TLSSessionSettings::SetRootCAs(const std::vector<std::string>& pems) {
  auto a = PLATFORM_TRY(ReadAuthorities(pems));
  // Subject names are of use to a server alone, which lists them when it asks for a client
  // certificate.
  UseAuthorities(ssl_, a, SSL_is_server(ssl_) == 1);
  return {};
}

namespace detail {

// ctx_ shares ownership of the context that stream_ is built on. The raw stream's info is copied
// at once, because OnClientHello needs remote_addr while the handshake is still running.
TlsStream::TlsStream(const Strand& strand, std::unique_ptr<StreamImpl> raw, std::shared_ptr<ssl::context> ctx)
    : ctx_(std::move(ctx)), stream_(AnyStream(strand, std::move(raw)), *ctx_) {
  info_ = stream_.next_layer().impl().Info();
}

// Call after a successful handshake. A resumed session has no verified chain of its own, so a
// client passes the one cached with the session; a server passes none.
void TlsStream::Established(const std::vector<std::string>* resumed_chain) {
  auto st = StateOf(native(), SSL_is_server(native()) == 1);
  if (st->resumed && st->verified && st->verified_chain.empty() && resumed_chain != nullptr) {
    st->verified_chain = *resumed_chain;
  }
  info_.tls = std::move(st);
}

void TlsStream::AsyncWaitReadable(WaitHandler h) {
  // Decrypted bytes may already wait inside OpenSSL while the socket is empty. If 100 bytes of a
  // 1000-byte record were read, 900 are pending, and waiting on the socket could hang.
  if (SSL_pending(native()) > 0) {
    // Posted, so that the handler does not run inside this call.
    asio::post(stream_.get_executor(), [h = std::move(h)]() mutable { std::move(h)(error_code()); });
    return;
  }
  stream_.next_layer().impl().AsyncWaitReadable(std::move(h));
}

}  // namespace detail

// ---- client ----

namespace {

// Resumable sessions of the latest servers, by server name and address.
class SessionCache {
 public:
  explicit SessionCache(std::size_t capacity) : capacity_(capacity) {}
  ~SessionCache() {
    // Each entry owns one reference. Sessions handed out by Get have their own and stay valid.
    for (auto& [key, entry] : map_) SSL_SESSION_free(entry.session);
  }

  // A session to resume (a reference the caller frees) and the chain it was verified with.
  SSL_SESSION* Get(const std::string& key, std::vector<std::string>& chain) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return nullptr;
    // Moves the key to the front as the latest used; splice keeps the stored position valid.
    order_.splice(order_.begin(), order_, it->second.pos);
    // Taken under the lock, or a Put on another thread could free the session before the caller
    // holds it.
    SSL_SESSION_up_ref(it->second.session);
    chain = it->second.chain;
    return it->second.session;
  }

  // Takes over the caller's reference to session, whether the key is new or already present.
  void Put(const std::string& key, SSL_SESSION* session, std::vector<std::string> chain) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it != map_.end()) {
      SSL_SESSION_free(it->second.session);
      it->second.session = session;
      it->second.chain = std::move(chain);
      order_.splice(order_.begin(), order_, it->second.pos);
      return;
    }
    order_.push_front(key);
    map_[key] = Entry{session, std::move(chain), order_.begin()};
    // One insertion adds one entry, so one eviction is enough: with capacity 2 and a, b held,
    // adding c makes three and drops whichever of a and b was used longest ago.
    if (map_.size() > capacity_) {
      auto last = map_.find(order_.back());
      SSL_SESSION_free(last->second.session);
      map_.erase(last);
      order_.pop_back();
    }
  }

 private:
  struct Entry {
    SSL_SESSION* session;
    // Resumption verifies nothing, so a resumed connection reports the chain of the one that made it.
    std::vector<std::string> chain;
    std::list<std::string>::iterator pos;
  };
  // Guards order_ and map_, which change together: connections of one context may handshake on
  // different threads.
  std::mutex mu_;
  std::size_t capacity_;
  // Keys, latest used first. Each has one entry in map_, whose pos points back to its node here.
  std::list<std::string> order_;
  std::map<std::string, Entry> map_;
};

// The static reserves the slot once, even when several threads call first. Slots of an SSL and of
// an SSL_CTX are numbered apart, so CacheIndex uses a different call.
int SessionKeyIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
int CacheIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL calls this for each new session. In TLS 1.3 tickets come after the handshake, so it may
// run during a later read and more than once; the cache and key must live as long as the stream.
int OnNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* cache = static_cast<SessionCache*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CacheIndex()));
  auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, SessionKeyIndex()));
  if (cache == nullptr || key == nullptr) return 0;
  // A copy: OpenSSL marks the connection's own session unresumable when the connection ends without
  // close_notify, as ours do.
  if (SSL_SESSION* copy = SSL_SESSION_dup(session)) {
    auto chain = VerifiedChainOf(ssl);
    // A session from a resumed connection carries on the chain its first connection was verified with.
    if (chain.empty() && SSL_session_reused(ssl) == 1) {
      std::vector<std::string> earlier;
      // Get is called just for the chain, so the session reference that comes with it is given
      // back at once.
      if (SSL_SESSION* old = cache->Get(*key, earlier)) SSL_SESSION_free(old);
      chain = std::move(earlier);
    }
    cache->Put(*key, copy, std::move(chain));
  }
  // Zero tells OpenSSL that its reference was not kept; the cache owns the copy instead.
  return 0;
}

class TLSClientContextImpl final : public TLSClientContext,
                                   public std::enable_shared_from_this<TLSClientContextImpl> {
 public:
  TLSClientContextImpl(TLSClientConfig config, std::shared_ptr<ssl::context> ctx,
                       std::unique_ptr<SessionCache> cache)
      : config_(std::move(config)), ctx_(std::move(ctx)), cache_(std::move(cache)) {}

  // Moves the raw stream under a TLS one, sets up name checks, resumption and the caller's hook,
  // then blocks until the handshake ends. All of that setup must come before the handshake starts.
  // Each failure path closes the connection.
  Result<std::unique_ptr<Conn>> Handshake(const Context& ctx, std::unique_ptr<Conn> conn,
                                          std::string_view dialled) override {
    auto raw = detail::ConnectionOf(std::move(conn));
    const Strand strand = raw->strand();
    auto tls_stream = std::make_unique<detail::TlsStream>(strand, raw->stream().Release(), ctx_);
    // A plain pointer is kept because ownership moves into c on the next line; it is valid as long
    // as c lives.
    detail::TlsStream* tls = tls_stream.get();
    auto c = std::make_shared<Connection>(strand, std::move(tls_stream));
    auto fail = [&](Error err) {
      c->CloseAsync();
      return Fail(std::move(err));
    };
    SSL* ssl = tls->native();
    const std::string name = config_.server_name.empty() ? HostOnly(dialled) : config_.server_name;
    if (!name.empty() && !IsIPAddress(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
    if (!config_.insecure_skip_verify) {
      // Without a name, a certificate issued to anyone by a known authority would pass.
      if (name.empty()) return fail(Errorf("tls: no server name to verify"));
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      if (IsIPAddress(name)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
      } else {
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
      }
    }
    // Keeps this context alive as long as the stream, and with it the cache that OnNewSession
    // reaches by a plain pointer, even if the caller lets the context go.
    tls->owner = shared_from_this();
    std::vector<std::string> resumed_chain;
    if (cache_) {
      // Name and address both count, as in "api.test|api.test:443", since one name at two
      // addresses may mean two servers. The key is stored in the stream because ex data holds just
      // a pointer to it.
      tls->session_key = name + "|" + std::string(dialled);
      SSL_set_ex_data(ssl, SessionKeyIndex(), &tls->session_key);
      if (SSL_SESSION* s = cache_->Get(tls->session_key, resumed_chain)) {
        SSL_set_session(ssl, s);
        // SSL_set_session took its own reference, so the one from Get is released.
        SSL_SESSION_free(s);
      }
    }
    // The hook runs last before the handshake, so its choices override the setup above.
    if (config_.configure_session) {
      TLSSessionSettings settings(ssl);
      if (auto r = config_.configure_session(settings); !r) return fail(r.error());
    }
    // A timeout of zero or less means 30 seconds, not unlimited. Await also gets ctx, which can
    // end the wait sooner.
    const Duration bound =
        config_.handshake_timeout > Duration::zero() ? config_.handshake_timeout : std::chrono::seconds(30);
    const auto deadline = Context::Clock::now() + std::chrono::duration_cast<Context::Clock::duration>(bound);
    auto r = c->Await(&ctx, deadline, [tls](auto handler) {
      tls->ssl_stream().async_handshake(
          ssl::stream_base::client,
          [handler = std::move(handler)](error_code ec) mutable { handler(ec, 0); });
    });
    if (!r) {
      // The verify result tells a rejected certificate from other failures; X509_V_OK here points
      // to something else, such as a timeout or a reset.
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK && !config_.insecure_skip_verify) return fail(VerifyError(ssl, verify));
      return fail(Errorf("tls: handshake: %w", r.error()));
    }
    // Has to precede verify_connection, which is given the state recorded here.
    tls->Established(&resumed_chain);
    // This hook also runs for resumed connections and when insecure_skip_verify is set.
    if (config_.verify_connection) {
      if (auto v = config_.verify_connection(*tls->Info().tls); !v) return fail(v.error());
    }
    return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
  }

 private:
  TLSClientConfig config_;
  std::shared_ptr<ssl::context> ctx_;
  std::unique_ptr<SessionCache> cache_;
};

}  // namespace

Result<std::shared_ptr<TLSClientContext>> NewTLSClientContext(const TLSClientConfig& config) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX* native = ctx->native_handle();
  // Zero leaves OpenSSL's own default in place.
  if (config.min_version != 0 && SSL_CTX_set_min_proto_version(native, config.min_version) != 1) {
    return Failf("tls: unsupported minimum version 0x%04x", config.min_version);
  }
  if (config.insecure_skip_verify) {
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    if (config.root_cas.empty()) {
      if (SSL_CTX_set_default_verify_paths(native) != 1)
        return Failf("tls: system authorities: %s", OpenSSLError());
    } else {
      auto a = PLATFORM_TRY(ReadAuthorities(config.root_cas));
      // Replaces the context's store, so given root_cas are used instead of the system's
      // authorities, not added to them.
      SSL_CTX_set1_cert_store(native, a.store.get());
    }
  }
  // One of the two is enough to enter, so a certificate without its key is an error instead of
  // being ignored.
  if (!config.certificate.empty() || !config.private_key.empty()) {
    auto kp = PLATFORM_TRY(ReadKeyPair(config.certificate, config.private_key));
    SSL_CTX_use_certificate(native, kp.leaf.get());
    SSL_CTX_use_PrivateKey(native, kp.key.get());
    for (const auto& c : kp.chain) SSL_CTX_add1_chain_cert(native, c.get());
  }
  std::unique_ptr<SessionCache> cache;
  if (config.session_cache_size > 0) {
    cache = std::make_unique<SessionCache>(static_cast<std::size_t>(config.session_cache_size));
    // Client mode makes OpenSSL report new sessions to the callback, and NO_INTERNAL_STORE leaves
    // SessionCache as the one place that keeps them.
    SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    // The plain pointer stays right when the unique_ptr moves into the client context below, as
    // the cache itself does not move.
    SSL_CTX_set_ex_data(native, CacheIndex(), cache.get());
    SSL_CTX_sess_set_new_cb(native, OnNewSession);
  }
  return std::shared_ptr<TLSClientContext>(
      std::make_shared<TLSClientContextImpl>(config, std::move(ctx), std::move(cache)));
}

// ---- server ----

namespace {

// A server's settings, read and checked once, applied to each session.
struct ServerMaterial {
  std::optional<KeyPair> key_pair;
  std::uint16_t min_version = 0;
  std::string cipher_list;
  std::string groups;
  ClientAuth client_auth = ClientAuth::kNone;
  std::optional<Authorities> client_cas;
};

// A session that serves only for looking up suite codes and checking group names.
SSL* ProbeSession() {
  // Made on first use and kept until the process ends. ReadServerMaterial uses it with probe_mu
  // held.
  static SSL* ssl = [] {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    return SSL_new(ctx);
  }();
  return ssl;
}

Result<std::shared_ptr<const ServerMaterial>> ReadServerMaterial(const TLSServerConfig& config) {
  auto m = std::make_shared<ServerMaterial>();
  if (!config.certificate.empty() || !config.private_key.empty()) {
    m->key_pair = PLATFORM_TRY(ReadKeyPair(config.certificate, config.private_key));
  }
  m->min_version = config.min_version;
  // Checking groups writes to the shared probe session, and OnClientHello may bring several
  // threads here at once.
  static std::mutex probe_mu;
  std::lock_guard lock(probe_mu);
  for (std::uint16_t code : config.cipher_suites) {
    // The lookup wants the code as sent on the wire, high byte first: 0xc02f becomes c0, 2f.
    const unsigned char bytes[2] = {static_cast<unsigned char>(code >> 8),
                                    static_cast<unsigned char>(code & 0xff)};
    const SSL_CIPHER* c = SSL_CIPHER_find(ProbeSession(), bytes);
    if (c == nullptr) return Failf("tls: unknown cipher suite 0x%04x", code);
    // TLS 1.3 suites are not chosen by this list.
    if (std::string_view(SSL_CIPHER_get_version(c)) == "TLSv1.3") continue;
    // Names are joined with colons, as OpenSSL reads them. A list of TLS 1.3 suites alone leaves
    // the text empty, which ApplyServerMaterial takes as no choice.
    if (!m->cipher_list.empty()) m->cipher_list.push_back(':');
    m->cipher_list.append(SSL_CIPHER_get_name(c));
  }
  for (const auto& g : config.groups) {
    if (!m->groups.empty()) m->groups.push_back(':');
    m->groups.append(g);
  }
  // Setting the list on the probe session is the check itself, so an unknown name fails when the
  // settings are read and not on a later connection.
  if (!m->groups.empty() && SSL_set1_groups_list(ProbeSession(), m->groups.c_str()) != 1) {
    ERR_clear_error();
    return Failf("tls: unknown key exchange group in %q", m->groups);
  }
  m->client_auth = config.client_auth;
  if (!config.client_cas.empty()) m->client_cas = PLATFORM_TRY(ReadAuthorities(config.client_cas));
  // Both asking modes verify a certificate that is sent, which needs authorities to verify it
  // against.
  if (config.client_auth != ClientAuth::kNone && !m->client_cas) {
    return Failf("tls: client certificates asked for without authorities");
  }
  return std::shared_ptr<const ServerMaterial>(std::move(m));
}

// Runs once per session from Wrap and again from OnClientHello if a configuration is chosen there.
// Empty fields leave the session as it is, so the base certificate, minimum version or groups stay
// in force; client_auth is always set.
Result<void> ApplyServerMaterial(SSL* ssl, const ServerMaterial& m) {
  if (m.key_pair) PLATFORM_TRY(UseKeyPair(ssl, *m.key_pair));
  if (m.min_version != 0 && SSL_set_min_proto_version(ssl, m.min_version) != 1) {
    return Failf("tls: unsupported minimum version 0x%04x", m.min_version);
  }
  if (!m.cipher_list.empty() && SSL_set_cipher_list(ssl, m.cipher_list.c_str()) != 1) {
    return Failf("tls: cipher suites: %s", OpenSSLError());
  }
  if (!m.groups.empty() && SSL_set1_groups_list(ssl, m.groups.c_str()) != 1) {
    return Failf("tls: key exchange groups: %s", OpenSSLError());
  }
  switch (m.client_auth) {
    case ClientAuth::kNone:
      SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuth::kRequest:
      // A client without a certificate is let in, but one that is sent must verify.
      // kRequireAndVerify adds the flag that refuses a missing one.
      SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuth::kRequireAndVerify:
      SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
  if (m.client_cas) UseAuthorities(ssl, *m.client_cas, true);
  return {};
}

// The SNI host name of a client hello.
std::string HelloServerName(SSL* ssl) {
  const unsigned char* p = nullptr;
  std::size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) != 1 || len < 5) return {};
  // server_name_list length (2), name type (1), host name length (2), host name.
  if (p[2] != TLSEXT_NAMETYPE_host_name) return {};
  // Length bytes 00 0c give n = 12 for "example.test", so the extension must hold at least 17
  // bytes; the next check keeps the copy inside it.
  const std::size_t n = (static_cast<std::size_t>(p[3]) << 8) | p[4];
  if (n + 5 > len) return {};
  return std::string(reinterpret_cast<const char*>(p + 5), n);
}

class ServerTLSImpl;

int ServerIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}
int StreamIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Sessions share ctx_, but the settings go on each SSL, so OnClientHello can change one connection
// without touching the others.
class ServerTLSImpl final : public detail::ServerTLS, public std::enable_shared_from_this<ServerTLSImpl> {
 public:
  ServerTLSImpl(TLSServerConfig config, std::shared_ptr<const ServerMaterial> base)
      : config_(std::move(config)),
        base_(std::move(base)),
        ctx_(std::make_shared<ssl::context>(ssl::context::tls_server)) {
    SSL_CTX* native = ctx_->native_handle();
    // TLSState is recorded once, after the handshake; a TLS 1.2 renegotiation could change what it
    // describes.
    SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
    // Without a session id context, a client that resumes a session fails its handshake as soon as client
    // certificates are verified.
    static const unsigned char kSessionContext[] = "platform-http";
    // The size less one leaves out the terminating zero, giving 13 bytes of the 32 that OpenSSL
    // allows.
    SSL_CTX_set_session_id_context(native, kSessionContext, sizeof(kSessionContext) - 1);
    if (config_.config_for_client)
      SSL_CTX_set_client_hello_cb(native, &ServerTLSImpl::OnClientHello, nullptr);
  }

  std::unique_ptr<detail::TlsStream> Wrap(const Strand& strand,
                                          std::unique_ptr<detail::StreamImpl> raw) override {
    auto s = std::make_unique<detail::TlsStream>(strand, std::move(raw), ctx_);
    SSL* ssl = s->native();
    (void)ApplyServerMaterial(ssl, *base_);  // checked when the settings were read
    // Keeps this object alive as long as the stream, since ServerIndex holds it by a plain
    // pointer.
    s->owner = shared_from_this();
    SSL_set_ex_data(ssl, ServerIndex(), this);
    // The address stays right as the unique_ptr is passed on, because the stream itself does not
    // move.
    SSL_set_ex_data(ssl, StreamIndex(), s.get());
    return s;
  }

  Duration HandshakeTimeout() const override {
    return config_.handshake_timeout > Duration::zero() ? config_.handshake_timeout
                                                        : std::chrono::seconds(10);
  }

 private:
  // Runs inside the handshake before a certificate, version or suite is chosen, so all of them can
  // still change. The handshake waits for config_for_client and for the PEM texts to be read.
  static int OnClientHello(SSL* ssl, int* alert, void*) {
    auto* self = static_cast<ServerTLSImpl*>(SSL_get_ex_data(ssl, ServerIndex()));
    auto* stream = static_cast<detail::TlsStream*>(SSL_get_ex_data(ssl, StreamIndex()));
    if (self == nullptr || stream == nullptr) return SSL_CLIENT_HELLO_SUCCESS;
    ClientHelloInfo hello{HelloServerName(ssl), stream->Info().remote_addr};
    auto config = self->config_.config_for_client(hello);
    Result<void> applied;
    if (config) {
      auto m = ReadServerMaterial(*config);
      // The material may go away after this, as the session holds its own references and copies.
      applied = m ? ApplyServerMaterial(ssl, **m) : Result<void>(Fail(m.error()));
    } else {
      applied = Fail(config.error());
    }
    if (!applied) {
      *alert = SSL_AD_INTERNAL_ERROR;
      // Ends the handshake. The client sees an internal error alert, not the reason.
      return SSL_CLIENT_HELLO_ERROR;
    }
    return SSL_CLIENT_HELLO_SUCCESS;
  }

  TLSServerConfig config_;
  std::shared_ptr<const ServerMaterial> base_;
  std::shared_ptr<ssl::context> ctx_;
};

// Offers two routes. AsyncAccept hands out raw connections, with TLSSettings telling the receiver
// how to wrap them, while Accept wraps the connection and completes the handshake itself.
class TLSListener final : public Listener, public detail::NativeListener {
 public:
  TLSListener(std::unique_ptr<Listener> inner, std::shared_ptr<detail::ServerTLS> tls)
      : inner_(std::move(inner)), tls_(std::move(tls)) {}

  void AsyncAccept(detail::AcceptHandler h) override {
    if (auto* native = dynamic_cast<detail::NativeListener*>(inner_.get()))
      return native->AsyncAccept(std::move(h));
    // A caller's listener: accept on a blocking thread.
    detail::RunBlocking([this, h = std::move(h)]() mutable {
      // The lambda holds a plain this, so the listener must outlive a pending accept.
      auto c = inner_->Accept();
      if (!c) return h(asio::error::operation_aborted, nullptr);
      h({}, detail::ConnectionOf(std::move(*c)));
    });
  }
  std::shared_ptr<detail::ServerTLS> TLSSettings() const override { return tls_; }

  // Blocks until a connection has completed its handshake. Handshakes run one after another here,
  // each bounded by HandshakeTimeout; an accept error ends the loop.
  Result<std::unique_ptr<Conn>> Accept() override {
    for (;;) {
      auto raw = PLATFORM_TRY(detail::AcceptBlocking(*this));
      const Strand strand = raw->strand();
      auto c = std::make_shared<Connection>(strand, tls_->Wrap(strand, raw->stream().Release()));
      // Shared with the callback, which may still complete it after the wait below has given up.
      auto st = std::make_shared<detail::AwaitState>();
      detail::AsyncServerHandshake(c, [st](error_code ec) { st->Complete(ec, 0); });
      const auto deadline = Context::Clock::now() +
                            std::chrono::duration_cast<Context::Clock::duration>(tls_->HandshakeTimeout());
      if (detail::WaitFor(st, nullptr, deadline, [c] { c->CloseAsync(); })) {
        return std::unique_ptr<Conn>(std::make_unique<detail::StreamConn>(std::move(c)));
      }
      c->CloseAsync();  // a failed handshake ends that connection, not the listener
    }
  }
  Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }
  std::string Network() const override { return inner_->Network(); }

 private:
  std::unique_ptr<Listener> inner_;
  std::shared_ptr<detail::ServerTLS> tls_;
};

}  // namespace

namespace detail {

Result<std::shared_ptr<ServerTLS>> ServerTLS::New(TLSServerConfig config) {
  // Reading the settings now makes a bad certificate, suite or group fail when the server is set
  // up, before config is moved away.
  auto base = PLATFORM_TRY(ReadServerMaterial(config));
  return std::shared_ptr<ServerTLS>(std::make_shared<ServerTLSImpl>(std::move(config), std::move(base)));
}

// c must have been built on a stream from Wrap, as the cast below is unchecked. The callback's
// copy of c keeps the connection and tls alive until the handshake ends.
void AsyncServerHandshake(const std::shared_ptr<Connection>& c, std::move_only_function<void(error_code)> h) {
  // Starts the handshake on the connection's strand, so it does not run alongside other work
  // there.
  asio::post(c->strand(), [c, h = std::move(h)]() mutable {
    auto* tls = static_cast<TlsStream*>(&c->stream().impl());
    tls->ssl_stream().async_handshake(ssl::stream_base::server,
                                      [c, tls, h = std::move(h)](error_code ec) mutable {
                                        // Recorded before h runs, so h can already read the TLS
                                        // state.
                                        if (!ec) tls->Established();
                                        h(ec);
                                      });
  });
}

}  // namespace detail

// Takes over inner in either case: if the settings are refused, inner is destroyed with the
// parameter.
Result<std::unique_ptr<Listener>> NewTLSListener(std::unique_ptr<Listener> inner, TLSServerConfig config) {
  auto tls = PLATFORM_TRY(detail::ServerTLS::New(std::move(config)));
  return std::unique_ptr<Listener>(std::make_unique<TLSListener>(std::move(inner), std::move(tls)));
}

}  // namespace platform::http
