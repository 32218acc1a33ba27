/*
 * Seals and opens secrets through a Vault server's HTTP API. NewVaultClient checks the settings,
 * has MakeTransport choose plain http or a TLS dialer that pins a certificate digest, and logs in
 * once. Encrypt and Decrypt take a token from getToken and then go through timedRequest, exchange
 * and send, which add the timing, the span and the HTTP call in turn. Health requests enter at
 * exchange, with neither token nor stopwatch. The token and its expiry are the only members that
 * change after construction, and tokenLock guards them both.
 */
#include "keshlin/internal/encryption/vault.h"

#include <openssl/sha.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "keshlin/internal/encryption/detail/log.h"
#include "keshlin/internal/encryption/detail/vault_answers.h"
#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/duration.h"
#include "platform/http/client.h"
#include "platform/http/header_carrier.h"
#include "platform/io.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/trace.h"
#include "platform/text.h"
#include "platform/time.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/openssl.h"
#include "tolvik/tolvik.h"

namespace keshlin::encryption {
namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using detail::Logf;
using detail::Mode;
using platform::Fail;
using platform::Failf;
using platform::Result;
using platform::text::TrimSpace;
using S = VaultResponseStatus;

constexpr std::string_view kLoginPath = "/v1/auth/approle/login";
constexpr std::string_view kHealthPath = "/v1/sys/health";
// For the outcomes that send settles by itself, without ClassifyAnswer; ResponseBody stays empty.
VaultResponse Outcome(S status, int code, std::string details) {
  VaultResponse r;
  r.Status = status;
  r.StatusCode = code;
  r.StatusDetails = std::move(details);
  return r;
}

// Two digits make one byte, the high one first: "4b" gives 4 * 16 + 11 = 75. An odd length is
// refused before anything is decoded. Empty text is no error and gives an empty string, so a
// caller that needs bytes must check for that.
Result<std::string> DecodeHex(std::string_view text) {
  if (text.size() % 2 != 0) return Failf("encoding/hex: odd length hex string");
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int value = 0;
    for (char c : text.substr(i, 2)) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return Failf("encoding/hex: invalid byte: %q", std::string(1, c));
      }
      value = value * 16 + digit;
    }
    out += static_cast<char>(value);
  }
  return out;
}

// Gives the 32 raw bytes, not hex, so the result compares directly with what DecodeHex returns.
std::string Sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(sevrane::cryptox::Bytes(data), data.size(), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

using UniqueStoreCtx = std::unique_ptr<X509_STORE_CTX, sevrane::cryptox::OpenSSLDeleter<X509_STORE_CTX_free>>;

// d2i_X509 moves the pointer it is given, hence the local copy. The result is null when the bytes
// don't parse, and callers must check for it.
sevrane::cryptox::UniqueX509 ParseDER(const std::string& der) {
  const unsigned char* p = sevrane::cryptox::Bytes(der);
  return sevrane::cryptox::UniqueX509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Whether the leaf (certs[0]) verifies up to certs[anchor], through the other presented certificates.
// Signatures only: neither names nor validity periods are checked, as for the leaf itself.
bool ChainVerifiesTo(const std::vector<std::string>& certs, std::size_t anchor) {
  auto leaf = ParseDER(certs[0]);
  auto trusted = ParseDER(certs[anchor]);
  if (!leaf || !trusted) return false;
  sevrane::cryptox::UniqueX509Store store(X509_STORE_new());
  // The store takes its own reference, so trusted still frees its own. Being the only certificate
  // in the store, the anchor is the only place where a chain can end.
  if (!store || X509_STORE_add_cert(store.get(), trusted.get()) != 1) return false;
  // The deleter frees the certificates along with the stack, so whatever is pushed belongs to it.
  std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> untrusted(
      sk_X509_new_null(), [](STACK_OF(X509) * s) { sk_X509_pop_free(s, X509_free); });
  for (std::size_t i = 1; i < certs.size(); ++i) {
    // The anchor is in the store already; the rest only serve as possible links between it and the
    // leaf.
    if (i == anchor) continue;
    // Pushing takes no reference: the stack owns the certificate after a successful push, so
    // release() prevents a double free. One that doesn't parse is left out, as the chain may not
    // need it.
    if (auto cert = ParseDER(certs[i]); cert && sk_X509_push(untrusted.get(), cert.get()) > 0) cert.release();
  }
  // Declared last so that it is destroyed first: the context points to the store, leaf and stack
  // without owning them.
  UniqueStoreCtx ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) return false;
  // PARTIAL_CHAIN lets the chain end at an anchor that is not self-signed, such as a pinned
  // intermediate; without it OpenSSL would go on looking for a root.
  X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME);
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  // Parsing and verifying can leave entries in the thread's OpenSSL error queue, which a later
  // call could take for its own.
  ERR_clear_error();
  return ok;
}

// The handshake proves that the server holds the key of the leaf only. A match at index 0 is
// therefore enough, while a match further up counts only if the leaf verifies up to it, since a
// server can present certificates that have nothing to do with its own. For a leaf and a pinned
// intermediate, i = 1 matches and ChainVerifiesTo(certs, 1) decides. A fingerprint that isn't 32
// bytes long, or an empty list, gives false.
bool Pinned(const std::vector<std::string>& certs, const std::string& fingerprint) {
  if (fingerprint.size() != SHA256_DIGEST_LENGTH) return false;
  for (std::size_t i = 0; i < certs.size(); ++i) {
    if (Sha256(certs[i]) != fingerprint) continue;
    if (i == 0 || ChainVerifiesTo(certs, i)) return true;
  }
  return false;
}

// TLS without chain or name verification; the connection stands only when a presented certificate has the
// pinned digest.
http::DialFunc PinningDialer(std::shared_ptr<http::TLSClientContext> tls, std::string fingerprint) {
  // The dialer owns its TLS context and fingerprint, as it is called long after PinningDialer has
  // returned.
  return [tls = std::move(tls), fingerprint = std::move(fingerprint)](
             const platform::Context& ctx, std::string_view network,
             std::string_view address) -> Result<std::unique_ptr<http::Conn>> {
    auto conn = PLATFORM_TRY(http::Dial(ctx, network, address));
    auto secured = PLATFORM_TRY(tls->Handshake(ctx, std::move(conn), address));
    const http::TLSState* state = secured->TLS();
    // The certificates are known only after the handshake, and the check must come before the
    // connection is handed out, so that no token or plain text is sent to a server without the
    // pin.
    if (state == nullptr || !Pinned(state->peer_certificates, fingerprint)) {
      (void)secured->Close();
      return Failf("net/https: pinned fingerprint not found");
    }
    return secured;
  };
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

std::string Base64(std::string_view text) {
  return sevrane::cryptox::Base64Encode(text);
}

// Filled in by NewVaultClient and moved into the client; the strings have been trimmed and checked
// by then.
struct vaultSettings {
  std::shared_ptr<http::Client> httpClient;
  std::string address;
  std::string roleID, secretID, transitCryptKey, roleName;
};

class VaultClientImpl final : public VaultClient {
 public:
  VaultClientImpl(vaultSettings s, std::shared_ptr<skelmar::Skelmar> logger,
                  std::shared_ptr<sevrane::metrics::Histogram> requestHistogram)
      : httpClient(std::move(s.httpClient)),
        logger(std::move(logger)),
        requestHistogram(std::move(requestHistogram)),
        address(std::move(s.address)),
        roleID(std::move(s.roleID)),
        secretID(std::move(s.secretID)),
        transitCryptKey(std::move(s.transitCryptKey)),
        roleName(std::move(s.roleName)) {}

  Result<EncryptResult> Encrypt(const platform::Context& ctx, const monitoring::TracingContext* tracing,
                                const EncryptRequest& request) override {
    const std::string context = ContextOf(request.Context, "vault/encrypt: got empty context");
    const std::string token = PLATFORM_TRY(getToken(ctx, tracing));
    // The role name is the first path segment: role "team" and key "k1" give
    // /v1/team/transit/encrypt/k1.
    const std::string path = platform::Sprintf("/v1/%s/transit/encrypt/%s", roleName, transitCryptKey);
    // Vault's transit API takes context and plaintext as base64, which also lets binary secrets
    // travel in JSON.
    const nlohmann::ordered_json body{{"context", Base64(context)}, {"plaintext", Base64(request.PlainData)}};
    VaultResponse r = timedRequest(ctx, tracing, "POST", path, body.dump(), &token);
    if (r.Status != S::VaultStatusSuccess) return Fail(r.AsError());
    auto text = PLATFORM_TRY(detail::ReadDataMember(r, path, "ciphertext"));
    // Even an empty secret seals to a non-empty text, so an empty one can't be a real result and
    // is reported as a failure.
    if (text.empty())
      return Fail(detail::UnmarshalFailed(r, platform::Sprintf("can't unmarshal response from '%s'", path)));
    return EncryptResult{std::move(text)};
  }

  Result<DecryptResult> Decrypt(const platform::Context& ctx, const monitoring::TracingContext* tracing,
                                const DecryptRequest& request) override {
    const std::string context = ContextOf(request.Context, "vault/decrypt: got empty context");
    const std::string token = PLATFORM_TRY(getToken(ctx, tracing));
    const std::string path = platform::Sprintf("/v1/%s/transit/decrypt/%s", roleName, transitCryptKey);
    // The ciphertext goes out as Encrypt returned it, without base64, because it is already
    // Vault's own text form.
    const nlohmann::ordered_json body{{"context", Base64(context)}, {"ciphertext", request.CipherData}};
    VaultResponse r = timedRequest(ctx, tracing, "POST", path, body.dump(), &token);
    if (r.Status != S::VaultStatusSuccess) return Fail(r.AsError());
    const auto text = PLATFORM_TRY(detail::ReadDataMember(r, path, "plaintext"));
    // Unlike in Encrypt, empty text is not refused here: it is what a sealed empty secret opens
    // to.
    auto plain = sevrane::cryptox::Base64Decode(text);
    if (!plain)
      return Fail(detail::UnmarshalFailed(r, platform::Sprintf("can't unmarshal response from '%s'", path)));
    return DecryptResult{std::move(*plain)};
  }

  HealthStatus GetHealthStatus() override {
    const VaultResponse r = GetHealth();
    // The code is returned in both cases, and is -1 when no answer came.
    if (r.Status == S::VaultStatusSuccess) return {r.StatusCode, std::nullopt};
    return {r.StatusCode, r.AsError()};
  }

  VaultResponse GetHealth() override {
    // The background context sets no deadline, so the HTTP client's own timeout bounds the call.
    // Mode::kHealth is passed down to ClassifyAnswer, which judges the answer by that mode.
    return exchange(platform::Context::Background(), "GET", kHealthPath, {}, nullptr, Mode::kHealth);
  }

  std::string Type() const override { return "vault"; }

  // The first login, at construction.
  void Warm() { (void)getToken(platform::Context::Background(), nullptr); }

 private:
  // Encrypt and Decrypt must share this fallback. Changing "ctx" would change the context sent for
  // secrets sealed earlier without one, and a derived transit key would no longer open them.
  std::string ContextOf(const std::string& context, std::string_view warning) const {
    if (!context.empty()) return context;
    if (logger) logger->Warn(warning);
    return "ctx";
  }

  // The caller must hold tokenLock, shared or exclusive. Times are compared in whole seconds, and
  // the last second still counts: with an expiry of 100.2 and a current time of 100.9 both sides
  // are 100, so the token is valid. The empty check comes first because the expiry means nothing
  // before a login.
  bool tokenValid() const {
    return !token.empty() &&
           UnixSeconds(tokenExpirationTime) >= UnixSeconds(std::chrono::system_clock::now());
  }

  Result<std::string> getToken(const platform::Context& ctx, const monitoring::TracingContext* tracing) {
    {
      // The usual case: callers with a valid token share the lock and don't wait for each other.
      // The block ends the shared lock, which can't be upgraded and would deadlock with the
      // exclusive one below.
      std::shared_lock read(tokenLock);
      if (tokenValid()) return token;
    }
    std::unique_lock write(tokenLock);
    // Another thread may have logged in between the two locks. The exclusive lock is then held
    // during the login, so callers that arrive together wait for one request instead of each
    // sending their own.
    if (tokenValid()) return token;
    auto login = doLogin(ctx, tracing);
    // A failed login leaves the old token and expiry as they were, so the next call finds them
    // invalid and tries again.
    if (!login) {
      Logf(logger, skelmar::LevelError, "Vault login failed: %v", login.error());
      return Fail(login.error());
    }
    token = login->first;
    // Counted from the arrival of the answer, not from the sending of the request.
    tokenExpirationTime = std::chrono::system_clock::now() + login->second;
    Logf(logger, skelmar::LevelInfo, "Vault login succeeded, token expiration time: %s",
         platform::FormatRFC3339(tokenExpirationTime, 0, true, platform::Zone::kUTC));
    return token;
  }

  // The token and how long it may be used.
  Result<std::pair<std::string, std::chrono::seconds>> doLogin(const platform::Context& ctx,
                                                               const monitoring::TracingContext* tracing) {
    const nlohmann::ordered_json body{{"role_id", roleID}, {"secret_id", secretID}};
    // Called with tokenLock held exclusively, so nothing on this path may call getToken. The null
    // token makes send leave the header out.
    VaultResponse r = timedRequest(ctx, tracing, "POST", kLoginPath, body.dump(), nullptr);
    if (r.Status != S::VaultStatusSuccess) return Fail(r.AsError());
    return detail::ReadLogin(r, kLoginPath);
  }

  VaultResponse timedRequest(const platform::Context& ctx, const monitoring::TracingContext* tracing,
                             std::string_view method, std::string_view path, std::string body,
                             const std::string* withToken) {
    VaultResponse out;
    const monitoring::RequestTraceSettings settings(method, path);
    // The step fills out by reference, and its value is returned once Run is done. The body is
    // moved into exchange, so the step can run only once.
    monitoring::NewStopWatch(logger, false, requestHistogram).Run(tracing, settings, [&] {
      out = exchange(ctx, method, path, std::move(body), withToken, Mode::kOrdinary);
      // String() holds the status and its details but not ResponseBody, which may contain a token
      // or plain text and must stay out of the log.
      return monitoring::StepOutcome{
          .LogArgs = {{"vault_response", out.String()}},
          .MetricsFields = {std::to_string(out.StatusCode), StatusName(out.Status)},
          .Failed = out.Status != S::VaultStatusSuccess};
    });
    return out;
  }

  VaultResponse exchange(const platform::Context& ctx, std::string_view method, std::string_view path,
                         std::string body, const std::string* withToken, Mode mode) {
    telemetry::SpanStartOptions options;
    options.kind = telemetry::SpanKind::kClient;
    // The span is named after the method and path, for example "POST /v1/auth/approle/login".
    auto [sctx, span] = tolvik::Tracer()->Start(ctx, std::string(method) + " " + std::string(path), options);
    telemetry::ScopedSpan scope(span);
    std::string spanError;
    // sctx rather than ctx, so that the trace headers send injects name this span as the parent.
    VaultResponse r = send(sctx, method, path, std::move(body), withToken, mode, spanError);
    if (r.Status != S::VaultStatusSuccess) {
      // Only ClassifyAnswer supplies a span text of its own. Failures settled earlier, such as a
      // refused connection, leave it empty and use the status details.
      if (spanError.empty()) spanError = r.StatusDetails;
      span->RecordError(platform::Error::New(spanError));
      span->SetStatus(telemetry::StatusCode::kError, spanError);
    }
    return r;
  }

  VaultResponse send(const platform::Context& ctx, std::string_view method, std::string_view path,
                     std::string body, const std::string* withToken, Mode mode, std::string& spanError) {
    auto req = http::NewRequest(ctx, method, address + std::string(path), std::move(body));
    // -1 stands for a request that got no HTTP answer, here because it could not even be built.
    if (!req) return Outcome(S::VaultStatusUnreachable, -1, req.error().Message());
    http::HeaderCarrier carrier(req->header);
    telemetry::GetTextMapPropagator()->Inject(ctx, carrier);
    if (withToken != nullptr) req->header.Set("X-Vault-Token", *withToken);
    auto resp = httpClient->Do(*req);
    if (!resp) return Outcome(S::VaultStatusUnreachable, -1, resp.error().Message());
    const int code = resp->status_code;
    // A redirect that gets this far was not followed. Its target goes into the details, and the
    // body is closed unread.
    if (code == 301 || code == 302 || code == 307) {
      (void)resp->body->Close();
      const std::string location = resp->header.Get("Location");
      return Outcome(S::VaultStatusBackendMalformed, code,
                     location.empty() ? "http: no Location header in response: unexpected redirect"
                                      : platform::Sprintf("unexpected redirect to %s", location));
    }
    // The body is closed before the result is looked at, so a failed read releases it too.
    auto read = platform::io::ReadAll(*resp->body);
    (void)resp->body->Close();
    if (!read) {
      return Outcome(
          S::VaultStatusBackendMalformed, code,
          platform::Sprintf("malformed body in response for url: '%s'; %s", path, read.error().Message()));
    }
    auto classified = detail::ClassifyAnswer(code, resp->header.Values("Content-Type"), *read, path, mode);
    spanError = std::move(classified.spanError);
    // A member of a local is not moved implicitly on return; without std::move the whole response
    // would be copied.
    return std::move(classified.response);
  }

  const std::shared_ptr<http::Client> httpClient;
  const std::shared_ptr<skelmar::Skelmar> logger;
  const std::shared_ptr<sevrane::metrics::Histogram> requestHistogram;
  const std::string address;
  const std::string roleID;
  const std::string secretID;
  const std::string transitCryptKey;
  // Guards the two fields below, which getToken writes together; read neither without it.
  std::shared_mutex tokenLock;
  std::string token;
  std::chrono::system_clock::time_point tokenExpirationTime;
  const std::string roleName;
};

Result<std::shared_ptr<http::Transport>> MakeTransport(const std::string& method, const std::string& value,
                                                       const std::string& configuredAddress,
                                                       const http::URL& url) {
  // Pinning needs both method and value. With either one empty the code falls through to the plain
  // http branch, where an https address is an error.
  if (!method.empty() && !value.empty()) {
    if (method != "sha256")
      return Failf("vault/client/config: got unsupported fingerprint validation type '%s'", method);
    // Colons are optional: "AB:CD" and "ABCD" both decode to the bytes 0xAB 0xCD. The length is
    // not checked here; Pinned accepts only 32 bytes.
    std::string hex;
    for (char c : value)
      if (c != ':') hex += c;
    auto fingerprint = DecodeHex(hex);
    if (!fingerprint)
      return Failf("vault/client/config: got malformed fingerprint value '%s'; %v", value,
                   fingerprint.error());
    // A value made of colons alone decodes without error to nothing, so it is caught separately.
    if (fingerprint->empty())
      return Failf("vault/client/config: got malformed fingerprint value '%s'", value);
    // Plain http presents no certificate, so a configured pin would never be checked.
    if (url.scheme != "https")
      return Failf("vault/client/config: address value should have 'https://' prefix, but got: '%s'",
                   configuredAddress);
    // The library's verification is off because PinningDialer does its own check after the
    // handshake. This context must not be used by a dialer without that check.
    auto tls = PLATFORM_TRY(http::NewTLSClientContext({.insecure_skip_verify = true}));
    http::TransportConfig config;
    config.dial_tls = PinningDialer(std::move(tls), std::move(*fingerprint));
    return std::shared_ptr<http::Transport>(http::NewTransport(std::move(config)));
  }
  if (url.scheme != "http")
    return Failf("vault/client/config: address value should have 'http://' prefix, but got: '%s'",
                 configuredAddress);
  http::TransportConfig config;
  // Only this branch sets a proxy; the pinned one dials the address it is given.
  config.proxy = http::ProxyFromEnvironment;
  return std::shared_ptr<http::Transport>(http::NewTransport(std::move(config)));
}

}  // namespace

// These names are also passed as a metrics field by timedRequest, so renaming one changes what is
// recorded. A value outside the enum falls out of the switch and gives its number, such as "7".
std::string StatusName(VaultResponseStatus status) {
  switch (status) {
    case S::VaultStatusSuccess:
      return "VaultStatusSuccess";
    case S::VaultStatusUnreachable:
      return "VaultStatusUnreachable";
    case S::VaultStatusBackendMalformed:
      return "VaultStatusBackendMalformed";
    case S::VaultStatusBackendNotReady:
      return "VaultStatusBackendNotReady";
    case S::VaultStatusUnmarshalFailed:
      return "VaultStatusUnmarshalFailed";
    case S::VaultStatusError:
      return "VaultStatusError";
  }
  return std::to_string(static_cast<int>(status));
}

std::string VaultResponse::String() const {
  if (Status == S::VaultStatusSuccess) return {};
  if (StatusDetails.empty()) return StatusName(Status);
  return platform::Sprintf("%s, details: %s", StatusName(Status), StatusDetails);
}

platform::Error VaultResponse::AsError() const {
  // The error holds a copy, so it outlives the response and keeps its code and body.
  return platform::Error::Make<VaultResponse>(*this);
}

Result<std::shared_ptr<VaultClient>> NewVaultClient(const env::VaultConfig& config,
                                                    const std::string& serviceName, const std::string& nodeID,
                                                    std::shared_ptr<sevrane::metrics::MetricsFactory> metrics,
                                                    std::shared_ptr<skelmar::Skelmar> logger) {
  const auto trim = [](std::string_view s) { return std::string(TrimSpace(s)); };
  vaultSettings s;
  s.roleName = trim(config.RoleName);
  s.roleID = trim(config.RoleID);
  s.secretID = trim(config.SecretID);
  s.transitCryptKey = trim(config.CryptKey);
  // The checks run in a fixed order, so with several settings missing only the first is reported.
  if (s.roleName.empty()) return Failf("vault/client/config: role name is not given");
  if (s.roleID.empty()) return Failf("vault/client/config: role ID is not given");
  if (s.secretID.empty()) return Failf("vault/client/config: - secret ID is not given");
  if (s.transitCryptKey.empty()) return Failf("vault/client/config: - transit encryption key is not given");
  std::string timeoutText = trim(config.Timeout);
  if (timeoutText.empty()) timeoutText = "30s";
  auto timeout = platform::ParseDuration(timeoutText);
  if (!timeout) return Failf("vault/client/config: got malformed timeout value '%s'", timeoutText);
  const std::string configured = trim(config.Address);
  if (configured.empty()) return Failf("vault/client/config: server address is not given");
  auto url = http::ParseURL(configured);
  if (!url) return Failf("vault/client/config: invalid address: '%s'; %v", configured, url.error());
  // The list is read as method, then value. Missing entries count as empty, which means no
  // pinning.
  const std::string method = config.Fingerprint.size() > 0 ? trim(config.Fingerprint[0]) : "";
  const std::string value = config.Fingerprint.size() > 1 ? trim(config.Fingerprint[1]) : "";
  auto transport = PLATFORM_TRY(MakeTransport(method, value, configured, *url));
  s.address = url->String();
  Logf(logger, skelmar::LevelInfo, "Using vault at: %s", s.address);
  // The token and the plain text go with a followed redirect: only the configured origin may be named.
  const auto sameOrigin = [](const http::Request& next,
                             const std::vector<const http::Request*>& via) -> Result<void> {
    const http::URL& first = via.front()->url;
    if (next.url.scheme != first.scheme || next.url.host != first.host ||
        next.url.PortOrDefault() != first.PortOrDefault()) {
      return platform::Fail(http::ErrUseLastResponse);
    }
    // via holds the requests already made, so the tenth is the last one sent.
    if (via.size() >= 10) return Failf("stopped after %d redirects", 10);
    return {};
  };
  s.httpClient = std::make_shared<http::Client>(
      std::move(transport), http::ClientOptions{.timeout = *timeout, .check_redirect = sameOrigin});
  // Stays null without a metrics factory, and the stopwatch is then given no histogram.
  std::shared_ptr<sevrane::metrics::Histogram> histogram;
  if (metrics) {
    histogram = metrics->NewSummary({.Name = "vault_http_request_duration_seconds",
                                     .Help = "A summary of vault HTTP request durations.",
                                     .ConstLabels = {{"service_name", serviceName}, {"node_id", nodeID}},
                                     .Labels = {"status", "error", "method", "route"}});
  }
  auto client = std::make_shared<VaultClientImpl>(std::move(s), std::move(logger), std::move(histogram));
  // The result is ignored, so the service can start while Vault is down: the token stays empty and
  // the next Encrypt or Decrypt logs in again.
  client->Warm();
  return client;
}

}  // namespace keshlin::encryption
