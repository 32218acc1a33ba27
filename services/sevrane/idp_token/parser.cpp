/*
 * Verifies bearer tokens against the public keys of trusted issuers, and fetches and caches those
 * keys. Parse decodes a token and runs Attempt, which finds the key through KeyFor, checks the
 * signature and then the claims; a missing key leads to Fetch, and a bad signature to Refetch and
 * at most one more attempt. Loaders bring the key sets, and Update swaps them into the cache. One
 * mutex guards the issuer records and the key cache, and it is released while a loader works, so a
 * slow issuer does not hold up tokens whose keys are cached.
 */
#include "sevrane/idp_token/parser.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/record.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/jwt.h"
#include "sevrane/netx/httpx/client.h"

namespace sevrane::idp_token {

using namespace std::chrono_literals;
using platform::Failf;
using platform::Result;
using KeyPtr = std::shared_ptr<const rsax::PKey>;

namespace {

class stdJwksLoader final : public JwksLoader {
 public:
  stdJwksLoader(std::shared_ptr<HttpClient> client, std::string address, platform::Duration timeout)
      : client_(std::move(client)), Address(std::move(address)), timeout_(timeout) {}

  // Two requests run one after the other, each with its own time limit, so a call may take about
  // twice timeout_: 4 s for the parser's default of 2 s.
  Result<std::vector<JSONWebKey>> GetJwks() override {
    auto doc = PLATFORM_TRY(GetJSON("openid configuration", Address + "/.well-known/openid-configuration"));
    const std::string uri =
        doc.value("jwks_uri", nlohmann::json()).is_string() ? doc["jwks_uri"].get<std::string>() : "";
    auto set = PLATFORM_TRY(GetJSON("public keys", uri));
    const auto keys = set.find("keys");
    std::vector<JSONWebKey> out;
    // A set without "keys" is a success with an empty list, on which Update clears the issuer's
    // cached keys.
    if (keys == set.end() || keys->is_null()) return out;
    if (!keys->is_array())
      return Failf("cannot unmarshal %v from '%v', error: %v", "public keys", uri, "\"keys\" is not a list");
    for (const auto& k : *keys) {
      if (!k.is_object()) continue;
      // A missing or non-text member reads as empty text. A key without "kid" is thus cached under
      // the empty kid, which is what a token without "kid" looks up.
      const auto text = [&](const char* name) {
        const auto it = k.find(name);
        return it != k.end() && it->is_string() ? it->get<std::string>() : std::string();
      };
      out.push_back({text("kid"), text("kty"), text("n"), text("e")});
    }
    return out;
  }

 private:
  Result<nlohmann::json> GetJSON(std::string_view what, const std::string& url) {
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), timeout_);
    auto reply = client_->Do(ctx, HttpRequest{"GET", url, {}, {}});
    cancel();
    if (!reply) return Failf("cannot fetch %v from '%v', error: %v", what, url, reply.error());
    if (reply->ReadError) return Failf("cannot read %v from '%v', error: %v", what, url, *reply->ReadError);
    // The status is not examined: any body that decodes serves.
    auto doc = platform::ParseJsonOrDiscarded(reply->Body);
    if (!doc.is_object()) {
      return Failf("cannot unmarshal %v from '%v', error: %v", what, url,
                   doc.is_discarded() ? "the body is not JSON" : "the body is not a JSON object");
    }
    return doc;
  }

  std::shared_ptr<HttpClient> client_;
  std::string Address;
  platform::Duration timeout_;
};

KeyPtr DecodeJWK(const JSONWebKey& k) {
  if (k.Kty != "RSA") return nullptr;
  auto n = cryptox::Base64URLDecode(k.N);
  auto e = cryptox::Base64URLDecode(k.E);
  if (!n || !e) return nullptr;
  auto key = rsax::NewPublicKey(*n, *e);
  return key ? *key : nullptr;
}

std::optional<rsax::Hash> HashOf(std::string_view alg) {
  if (alg == "RS256") return rsax::Hash::kSHA256;
  if (alg == "RS384") return rsax::Hash::kSHA384;
  if (alg == "RS512") return rsax::Hash::kSHA512;
  return std::nullopt;
}

// A failure of one parse attempt; signature failures may be retried with freshly fetched keys.
struct AttemptError {
  platform::Error error;
  // Set only where the RSA check failed, the one case in which Parse tries newer keys.
  bool bad_signature = false;
};

class tokenParser final : public Parser {
 public:
  tokenParser(const ParserOptions& o, platform::Duration timeout, std::shared_ptr<HttpClient> client)
      : allow_unsigned_(o.AllowUnsigned),
        skip_claims_validation_(o.SkipClaimsValidation),
        timeout_(timeout),
        refetch_interval_(o.KeyRefetchInterval > 0ns ? o.KeyRefetchInterval : 10s),
        client_(std::move(client)) {
    for (const auto& issuer : o.TrustedIssuers) SetStdTrustedIssuer(issuer);
  }

  Result<Claims> Parse(std::string_view token) override {
    if (token.starts_with("Bearer ") || token.starts_with("bearer ")) token.remove_prefix(7);
    auto decoded = DecodeToken(token);
    if (!decoded) return Failf("invalid token, error: %w", decoded.error());
    auto first = Attempt(*decoded);
    if (first) return *std::move(first);
    // Attempt moves the claims out only on success, so after a failure the decoded token is still
    // whole and can serve a second time.
    if (first.error().bad_signature && Refetch(decoded->Claims.Issuer)) {
      first = Attempt(*decoded);
      if (first) return *std::move(first);
    }
    return Failf("invalid token, error: %w", first.error().error);
  }

  bool Verifies(std::string_view token) override {
    if (token.starts_with("Bearer ") || token.starts_with("bearer ")) token.remove_prefix(7);
    auto decoded = DecodeToken(token);
    return decoded && Attempt(*decoded, false).has_value();
  }

  void SetStdTrustedIssuer(const TrustedIssuer& issuer) override {
    SetTrustedIssuer(issuer.Name, NewStdJwksLoader(client_, issuer.Address, timeout_));
  }

  void SetTrustedIssuer(const std::string& name, std::shared_ptr<JwksLoader> loader) override {
    std::lock_guard lock(mu_);
    issuers_[name].loader = std::move(loader);
    // Clearing the time lets the new loader be asked as soon as a key is needed, without waiting
    // out the interval of the one it replaces.
    issuers_[name].last_fetch.reset();
  }

  void UnsetTrustedIssuer(const std::string& name) override {
    std::lock_guard lock(mu_);
    // A fetch in flight keeps its record alive through its own reference.
    issuers_.erase(name);
  }

 private:
  struct IssuerState {
    std::shared_ptr<JwksLoader> loader;
    // Start of the latest fetch, kept also when it failed, so a failing issuer is asked no more
    // often than a working one.
    std::optional<std::chrono::steady_clock::time_point> last_fetch;
    bool fetching = false;
  };

  // On success the claims are moved out of t.
  // fetch false: only a cached key serves.
  std::expected<Claims, AttemptError> Attempt(DecodedToken& t, bool fetch = true) {
    const auto fail = [](platform::Error e, bool bad_signature = false) {
      return std::unexpected(AttemptError{std::move(e), bad_signature});
    };
    std::optional<platform::Error> signature_error;
    if (t.Alg == "none") {
      if (!allow_unsigned_) return fail(platform::Errorf("unsigned tokens are not allowed"));
      if (!t.Signature.empty())
        signature_error = platform::Errorf("an unsigned token must have an empty signature");
    } else if (auto hash = HashOf(t.Alg)) {
      // A lookup failure is not marked as a bad signature: KeyFor has already gone through Fetch
      // where it was allowed to, so Parse does not retry.
      auto key = KeyFor(t.Claims.Issuer, t.Kid, fetch);
      if (!key) return fail(key.error());
      auto ok = rsax::VerifyPKCS1v15(**key, *hash, t.SigningInput, t.Signature);
      if (!ok) return fail(ok.error(), true);
    } else {
      return fail(platform::Errorf("unknown token signing algorithm '%v'", t.Alg));
    }
    if (signature_error) return fail(*signature_error);
    if (!skip_claims_validation_) {
      if (auto valid = t.Claims.Valid(); !valid) return fail(valid.error());
    }
    return std::move(t.Claims);
  }

  Result<KeyPtr> KeyFor(const std::string& issuer, const std::string& kid, bool fetch) {
    std::unique_lock lock(mu_);
    if (!issuers_.contains(issuer)) return Failf("token issuer is not trusted");
    if (auto key = Cached(issuer, kid)) return key;
    if (!fetch) return Failf("no rsa key found");
    lock.unlock();
    PLATFORM_TRY(Fetch(issuer));
    lock.lock();
    // Success from Fetch does not promise this key: it may have skipped the request because of the
    // interval, or the set may lack the kid.
    if (auto key = Cached(issuer, kid)) return key;
    return Failf("no rsa key found");
  }

  // Needs mu_ held. The returned shared pointer keeps the key alive for the signature check even
  // if Update drops it meanwhile.
  KeyPtr Cached(const std::string& issuer, const std::string& kid) const {
    const auto it = keys_.find({issuer, kid});
    return it == keys_.end() ? nullptr : it->second;
  }

  // Fetches the issuer's keys unless they were fetched within the refetch interval; waits for a fetch
  // that is already in flight instead of starting another.
  Result<void> Fetch(const std::string& issuer) {
    std::unique_lock lock(mu_);
    auto it = issuers_.find(issuer);
    if (it == issuers_.end()) return Failf("token issuer is not trusted");
    if (it->second.fetching) {
      // The record is looked up anew at each wake-up because waiting releases mu_ and the issuer
      // may be removed in between, which would invalidate the iterator.
      fetched_.wait(lock, [&] {
        auto again = issuers_.find(issuer);
        return again == issuers_.end() || !again->second.fetching;
      });
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    // With an interval of 10 s and a fetch begun at 0 s, a call at 4 s returns without a request
    // and one at 10 s fetches.
    if (it->second.last_fetch && now - *it->second.last_fetch < refetch_interval_) return {};
    // Both fields are set before mu_ is released, so that other threads see the fetch and wait for
    // it.
    it->second.fetching = true;
    it->second.last_fetch = now;
    auto loader = it->second.loader;
    lock.unlock();
    auto keys = loader->GetJwks();
    lock.lock();
    if (auto again = issuers_.find(issuer); again != issuers_.end()) again->second.fetching = false;
    // Waiters are woken before Update runs, but mu_ stays held until this method returns, so they
    // find the new keys in place.
    fetched_.notify_all();
    if (!keys) return platform::Fail(keys.error());
    Update(issuer, *keys);
    return {};
  }

  // After a failed signature: fetches the issuer's keys again when the interval allows.
  bool Refetch(const std::string& issuer) {
    {
      std::lock_guard lock(mu_);
      auto it = issuers_.find(issuer);
      if (it == issuers_.end() || it->second.fetching) return it != issuers_.end();
      const auto now = std::chrono::steady_clock::now();
      // Fetch would report success here without a request, and Parse would check the same key
      // again for nothing.
      if (it->second.last_fetch && now - *it->second.last_fetch < refetch_interval_) return false;
    }
    return Fetch(issuer).has_value();
  }

  // Replaces the cached keys of this issuer alone; keys that are not RSA public keys are skipped.
  void Update(const std::string& issuer, const std::vector<JSONWebKey>& keys) {
    // Needs mu_ held. The map sorts by issuer, then kid, and the empty text sorts first, so this
    // finds the issuer's first entry. With (a, k1), (a, k2), (b, k1) and issuer a, the range ends
    // at (b, k1) and two entries go.
    auto first = keys_.lower_bound({issuer, std::string()});
    auto last = first;
    while (last != keys_.end() && last->first.first == issuer) ++last;
    keys_.erase(first, last);
    for (const auto& k : keys) {
      if (auto key = DecodeJWK(k)) keys_[{issuer, k.Kid}] = std::move(key);
    }
  }

  const bool allow_unsigned_;
  const bool skip_claims_validation_;
  const platform::Duration timeout_;
  const platform::Duration refetch_interval_;
  const std::shared_ptr<HttpClient> client_;
  std::mutex mu_;
  std::condition_variable fetched_;
  std::map<std::string, IssuerState> issuers_;
  // Keyed by issuer and kid, since two issuers may use the same kid for different keys.
  std::map<std::pair<std::string, std::string>, KeyPtr> keys_;
};

}  // namespace

std::shared_ptr<JwksLoader> NewStdJwksLoader(std::shared_ptr<HttpClient> client, std::string address,
                                             platform::Duration timeout) {
  return std::make_shared<stdJwksLoader>(std::move(client), std::move(address), timeout);
}

Result<std::shared_ptr<Parser>> NewParser(ParserOptions options) {
  std::shared_ptr<platform::http::Transport> transport = options.Transport;
  // TLSSkipVerify and IdleConnTimeout shape only a transport made here; a given one is used
  // unchanged.
  if (transport == nullptr) {
    httpx::TransportConfigEx own;
    own.TLSClientConfig = httpx::TLSConfig{.NoVerify = options.TLSSkipVerify};
    own.IdleConnTimeout = options.IdleConnTimeout > 0ns ? options.IdleConnTimeout : 60s;
    transport = PLATFORM_TRY(httpx::NewTransportEx(std::move(own)));
  }
  const platform::Duration timeout = options.Timeout > 0ns ? options.Timeout : 2s;
  auto client =
      std::make_shared<platform::http::Client>(std::move(transport), platform::http::ClientOptions{timeout});
  return std::make_shared<tokenParser>(options, timeout, NewHttpClient(std::move(client)));
}

}  // namespace sevrane::idp_token
