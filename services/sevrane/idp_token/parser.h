// The token parser: turns a bearer token into verified claims.
//
// A token is an RS256, RS384 or RS512 JWT whose "iss" is one of the trusted issuers. The parser finds the
// issuer's public keys through its JwksLoader (by default the issuer's OpenID discovery document and its
// "jwks_uri"), keeps them by issuer and "kid" without lifetime, and checks the signature and, unless told
// otherwise, the expiry. A signature that fails with the cached key, or a "kid" that is not cached, fetches
// the issuer's keys again, at most once per KeyRefetchInterval; concurrent parsers wait for a fetch in flight.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "sevrane/idp_token/claims.h"
#include "sevrane/idp_token/http_client.h"

namespace sevrane::idp_token {

struct TrustedIssuer {
  std::string Name;     // the exact "iss" of the issuer's tokens
  std::string Address;  // the base under which its discovery document lies

  static constexpr auto Fields() {
    return platform::Fields(platform::Field("name", &TrustedIssuer::Name),
                            platform::Field("address", &TrustedIssuer::Address));
  }
};

// One JSON Web Key as a key set lists it; only RSA keys ("kty" "RSA", base64url "n" and "e") are used.
struct JSONWebKey {
  std::string Kid;
  std::string Kty;
  std::string N;
  std::string E;
};

class JwksLoader {
 public:
  virtual ~JwksLoader() = default;
  virtual platform::Result<std::vector<JSONWebKey>> GetJwks() = 0;
};

struct ParserOptions {
  bool AllowUnsigned = false;
  std::vector<TrustedIssuer> TrustedIssuers;
  bool TLSSkipVerify = false;       // for the parser's own client
  platform::Duration Timeout{};     // each key-fetching request; 0: 2 s
  platform::Duration IdleConnTimeout{};  // for the parser's own client; 0: 60 s
  bool SkipClaimsValidation = false;
  // Used by the standard loaders instead of a transport of the parser's own.
  std::shared_ptr<platform::http::Transport> Transport;
  platform::Duration KeyRefetchInterval{};  // least time between two key fetches of one issuer; 0: 10 s
};

class Parser {
 public:
  virtual ~Parser() = default;
  // A leading "Bearer " or "bearer " is removed. Every failure reads "invalid token, error: <cause>".
  virtual platform::Result<Claims> Parse(std::string_view token) = 0;
  // Whether Parse would accept the token with the keys at hand: it fetches none and never waits for a
  // fetch, so that a request's head may be judged on a network thread. A token whose key is not cached yet
  // does not verify here.
  virtual bool Verifies(std::string_view token) = 0;
  virtual void SetStdTrustedIssuer(const TrustedIssuer& issuer) = 0;
  virtual void SetTrustedIssuer(const std::string& name, std::shared_ptr<JwksLoader> loader) = 0;
  virtual void UnsetTrustedIssuer(const std::string& name) = 0;
};

// Without Transport the parser's own transport verifies servers unless TLSSkipVerify is set.
platform::Result<std::shared_ptr<Parser>> NewParser(ParserOptions options);

// The loader that reads Address + "/.well-known/openid-configuration" and then its "jwks_uri".
std::shared_ptr<JwksLoader> NewStdJwksLoader(std::shared_ptr<HttpClient> client, std::string address,
                                             platform::Duration timeout);

}  // namespace sevrane::idp_token
