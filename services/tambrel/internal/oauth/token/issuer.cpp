#include "tambrel/internal/oauth/token/issuer.h"

#include <nlohmann/json.hpp>

#include "platform/record.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"
#include "tambrel/internal/oauth/oidc/ids.h"

namespace tambrel::oauth::token {

namespace rsax = sevrane::rsax;
namespace cryptox = sevrane::cryptox;
using nlohmann::ordered_json;
using platform::Error;
using platform::Fail;
using platform::Result;

const Error ErrGenerateKeysFailed = Error::New("generate keys failed");
const Error ErrCouldNotSerializeClaim = Error::New("could not serialize claim");
const Error ErrFailedToSignPayload = Error::New("failed to sign payload");
const Error ErrPublicKeyIsEmpty = Error::New("public key is empty");

namespace {

constexpr std::string_view kAlg = "RS256";
constexpr std::string_view kUse = "sig";

std::int64_t UnixSeconds(model::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

void PutText(ordered_json& doc, const char* name, const std::string& value) {
  if (!value.empty()) doc[name] = value;
}

void PutTime(ordered_json& doc, const char* name, std::int64_t value) {
  if (value != 0) doc[name] = value;
}

class IssuerImpl final : public Issuer {
 public:
  IssuerImpl(std::shared_ptr<skelmar::Skelmar> l, std::chrono::seconds validFor, std::string issuer,
             JSONWebKey signingKey, JSONWebKey signingKeyPub)
      : l_(std::move(l)),
        idTokensValidFor_(validFor),
        tokensIssuer_(std::move(issuer)),
        signingKey_(std::move(signingKey)),
        signingKeyPub_(std::move(signingKeyPub)),
        header_(cryptox::Base64URLEncode(
            platform::DumpJson(ordered_json{{"alg", kAlg}, {"kid", signingKey_.KeyID}}))) {}

  Result<IDToken> CreateIDToken(const platform::Context& ctx, const model::AuthInfo& info) override {
    const auto now = model::Clock::now();
    IDToken out{.Token = {}, .Expiry = now + idTokensValidFor_};
    ordered_json claims = ordered_json::object();
    PutText(claims, "aud", info.ClientID);
    PutTime(claims, "exp", UnixSeconds(out.Expiry));
    PutText(claims, "jti", platform::NewUUID());
    PutTime(claims, "iat", UnixSeconds(now));
    PutText(claims, "iss", tokensIssuer_);
    PutText(claims, "sub", info.UserID);
    PutText(claims, "nonce", info.Nonce);
    std::string payload;
    try {
      payload = platform::DumpJson(claims);
    } catch (const std::exception& e) {
      l_->ErrorContext(ctx, "serialize claim failed", "error", std::string(e.what()));
      return Fail(ErrCouldNotSerializeClaim);
    }
    auto signed_ = Sign(ctx, header_ + "." + cryptox::Base64URLEncode(payload));
    if (!signed_) {
      l_->ErrorContext(ctx, "singed payload failed", "error", signed_.error().Message());
      return Fail(ErrFailedToSignPayload);
    }
    out.Token = std::move(*signed_);
    return out;
  }

  JSONWebKey GetPubJWK(const platform::Context&) const override { return signingKeyPub_; }

  Result<PubKey> GetSignedKeyPub(const platform::Context&) const override {
    if (signingKeyPub_.Key == nullptr || !signingKeyPub_.Key->IsRSA()) return Fail(ErrPublicKeyIsEmpty);
    auto numbers = rsax::PublicNumbersOf(*signingKeyPub_.Key);
    if (!numbers) return Fail(ErrPublicKeyIsEmpty);
    return PubKey{.Alg = signingKeyPub_.Algorithm,
                  .N = rsax::Decimal(numbers->Modulus),
                  .E = rsax::Decimal(numbers->Exponent)};
  }

 private:
  // The compact JWS of the signing input.
  Result<std::string> Sign(const platform::Context& ctx, std::string input) const {
    if (signingKey_.Key == nullptr || !signingKey_.Key->IsPrivate() || !signingKey_.Key->IsRSA()) {
      const Error err = Error::New("no RSA private key");
      l_->ErrorContext(ctx, "new signer failed", "error", err.Message());
      return Fail(err);
    }
    auto signature = rsax::SignPKCS1v15(*signingKey_.Key, rsax::Hash::kSHA256, input);
    if (!signature) {
      l_->ErrorContext(ctx, "sign payload failed", "error", signature.error().Message());
      return Fail(signature.error());
    }
    return input + "." + cryptox::Base64URLEncode(*signature);
  }

  std::shared_ptr<skelmar::Skelmar> l_;
  std::chrono::seconds idTokensValidFor_;
  std::string tokensIssuer_;
  JSONWebKey signingKey_;
  JSONWebKey signingKeyPub_;
  std::string header_;  // the encoded protected header, the same for every token
};

}  // namespace

std::string KeySetJSON(const JSONWebKeySet& set) {
  ordered_json keys = ordered_json::array();
  for (const auto& key : set.Keys) {
    if (key.Key == nullptr) continue;
    auto numbers = rsax::PublicNumbersOf(*key.Key);
    if (!numbers) continue;
    keys.push_back(ordered_json{{"use", key.Use},
                                {"kty", "RSA"},
                                {"kid", key.KeyID},
                                {"alg", key.Algorithm},
                                {"n", cryptox::Base64URLEncode(numbers->Modulus)},
                                {"e", cryptox::Base64URLEncode(numbers->Exponent)}});
  }
  return platform::DumpJson(ordered_json{{"keys", std::move(keys)}});
}

Result<std::shared_ptr<Issuer>> New(std::shared_ptr<skelmar::Skelmar> l,
                                    std::chrono::seconds idTokensValidFor, std::string tokensIssuer) {
  if (!l) l = skelmar::Default();
  if (idTokensValidFor == std::chrono::seconds::zero()) idTokensValidFor = kIDTokensValidFor;
  auto key = rsax::GenerateRSAKey(2048);
  if (!key) {
    l->Error("generate key", "error", key.error().Message());
    return Fail(ErrGenerateKeysFailed);
  }
  const std::string kid = oidc::MustGetNewID(20, oidc::Encoder::kHex);
  auto numbers = rsax::PublicNumbersOf(*key->Key);
  auto pub = numbers ? rsax::NewPublicKey(numbers->Modulus, numbers->Exponent) : Fail(numbers.error());
  if (!pub) {
    l->Error("generate key", "error", pub.error().Message());
    return Fail(ErrGenerateKeysFailed);
  }
  JSONWebKey priv{.Key = key->Key, .KeyID = kid, .Algorithm = std::string(kAlg), .Use = std::string(kUse)};
  JSONWebKey pubKey{.Key = *pub, .KeyID = kid, .Algorithm = std::string(kAlg), .Use = std::string(kUse)};
  return std::make_shared<IssuerImpl>(std::move(l), idTokensValidFor, std::move(tokensIssuer),
                                      std::move(priv), std::move(pubKey));
}

}  // namespace tambrel::oauth::token
