// The token issuer: the one RSA-2048 key pair of the process, made at construction and never stored, that
// signs the ID tokens of completed sign-ins, and its public half as a JSON Web Key.
//
// A token is an RS256 JWS in compact form whose protected header is exactly {"alg","kid"} and whose claims
// are aud, exp, jti, iat, iss, sub and nonce, in that order, each left out when empty; it lives 10 minutes.
// A restart makes a new key with a new identifier, so tokens of an earlier run no longer verify.
//
//   auto issuer = PLATFORM_TRY(token::New(log, {}, "https://idp.example"));
//   auto id = PLATFORM_TRY(issuer->CreateIDToken(ctx, session));  // id.Token, id.Expiry
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/oauth/model/model.h"

namespace tambrel::oauth::token {

extern const platform::Error ErrGenerateKeysFailed;      // "generate keys failed"
extern const platform::Error ErrCouldNotSerializeClaim;  // "could not serialize claim"
extern const platform::Error ErrFailedToSignPayload;     // "failed to sign payload"
extern const platform::Error ErrPublicKeyIsEmpty;        // "public key is empty"

inline constexpr std::chrono::minutes kIDTokensValidFor{10};

// A JSON Web Key (RFC 7517) over a key of the process.
struct JSONWebKey {
  std::shared_ptr<const sevrane::rsax::PKey> Key;
  std::string KeyID;
  std::string Algorithm;  // "RS256"
  std::string Use;        // "sig"
};

struct JSONWebKeySet {
  std::vector<JSONWebKey> Keys;
};

// {"keys":[{"use","kty","kid","alg","n","e"}]}, n and e in base64url without padding; keys that are not RSA
// public keys are left out.
std::string KeySetJSON(const JSONWebKeySet& set);

// The public key's algorithm with its modulus and exponent in decimal.
struct PubKey {
  std::string Alg;
  std::string N;
  std::string E;
};

struct IDToken {
  std::string Token;
  model::Clock::time_point Expiry;
};

// Built once before the server starts and only read afterwards: safe for any number of threads.
class Issuer {
 public:
  virtual ~Issuer() = default;
  // A signed ID token for the session: sub its UserID, aud its ClientID, nonce its Nonce.
  virtual platform::Result<IDToken> CreateIDToken(const platform::Context& ctx,
                                                  const model::AuthInfo& info) = 0;
  virtual JSONWebKey GetPubJWK(const platform::Context& ctx) const = 0;
  virtual platform::Result<PubKey> GetSignedKeyPub(const platform::Context& ctx) const = 0;
};

// An issuer writing tokensIssuer into "iss". A null logger is replaced by the default one; a zero lifetime
// is kIDTokensValidFor. Fails with ErrGenerateKeysFailed when no key pair can be made.
platform::Result<std::shared_ptr<Issuer>> New(std::shared_ptr<skelmar::Skelmar> l,
                                              std::chrono::seconds idTokensValidFor,
                                              std::string tokensIssuer);

}  // namespace tambrel::oauth::token
