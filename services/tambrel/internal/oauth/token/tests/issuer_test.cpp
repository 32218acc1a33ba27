#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "skelmar/skelmar.h"
#include "tambrel/internal/oauth/token/issuer.h"

namespace tambrel::oauth::token {
namespace {

namespace cryptox = sevrane::cryptox;
using nlohmann::json;

struct Parts {
  std::string header, payload, signature, input;
};

Parts Split(const std::string& token) {
  const auto a = token.find('.');
  const auto b = token.find('.', a + 1);
  EXPECT_NE(b, std::string::npos);
  EXPECT_EQ(token.find('.', b + 1), std::string::npos);
  return {cryptox::Base64URLDecode(token.substr(0, a)).value(),
          cryptox::Base64URLDecode(token.substr(a + 1, b - a - 1)).value(),
          cryptox::Base64URLDecode(token.substr(b + 1)).value(), token.substr(0, b)};
}

// The member names of a JSON object in the order written.
std::vector<std::string> Names(const std::string& text) {
  std::vector<std::string> out;
  const auto doc = nlohmann::ordered_json::parse(text);
  for (auto it = doc.begin(); it != doc.end(); ++it) out.push_back(it.key());
  return out;
}

class IssuerTest : public testing::Test {
 protected:
  void SetUp() override { issuer = New(nullptr, {}, "https://idp.test").value(); }
  std::shared_ptr<Issuer> issuer;
  platform::Context ctx = platform::Context::Background();
};

TEST_F(IssuerTest, TokenFormAndClaims) {
  model::AuthInfo info;
  info.ClientID = "rp";
  info.UserID = "user-1";
  info.Nonce = "n-0";
  auto id = issuer->CreateIDToken(ctx, info).value();
  const Parts parts = Split(id.Token);
  const JSONWebKey pub = issuer->GetPubJWK(ctx);
  EXPECT_EQ(json::parse(parts.header), (json{{"alg", "RS256"}, {"kid", pub.KeyID}}));
  EXPECT_EQ(Names(parts.payload),
            (std::vector<std::string>{"aud", "exp", "jti", "iat", "iss", "sub", "nonce"}));
  const json claims = json::parse(parts.payload);
  EXPECT_EQ(claims["aud"], "rp");
  EXPECT_EQ(claims["sub"], "user-1");
  EXPECT_EQ(claims["iss"], "https://idp.test");
  EXPECT_EQ(claims["nonce"], "n-0");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 600);
  EXPECT_EQ(claims["exp"].get<std::int64_t>(),
            std::chrono::duration_cast<std::chrono::seconds>(id.Expiry.time_since_epoch()).count());
  const std::string jti = claims["jti"];
  EXPECT_EQ(jti.size(), 36u);
  EXPECT_EQ(jti[14], '4');
  EXPECT_TRUE(
      sevrane::rsax::VerifyPKCS1v15(*pub.Key, sevrane::rsax::Hash::kSHA256, parts.input, parts.signature));

  info.Nonce.clear();
  const Parts without = Split(issuer->CreateIDToken(ctx, info).value().Token);
  EXPECT_EQ(Names(without.payload), (std::vector<std::string>{"aud", "exp", "jti", "iat", "iss", "sub"}));
  EXPECT_NE(json::parse(without.payload)["jti"], jti);
}

TEST_F(IssuerTest, KeysAndTheirForms) {
  const JSONWebKey pub = issuer->GetPubJWK(ctx);
  EXPECT_EQ(pub.KeyID.size(), 40u);
  EXPECT_EQ(pub.KeyID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_FALSE(pub.Key->IsPrivate());

  const auto set = nlohmann::ordered_json::parse(KeySetJSON({.Keys = {pub}}));
  ASSERT_EQ(set["keys"].size(), 1u);
  EXPECT_EQ(Names(set["keys"][0].dump()), (std::vector<std::string>{"use", "kty", "kid", "alg", "n", "e"}));
  EXPECT_EQ(set["keys"][0]["e"], "AQAB");
  EXPECT_EQ(cryptox::Base64URLDecode(set["keys"][0]["n"].get<std::string>())->size(), 256u);

  const PubKey numbers = issuer->GetSignedKeyPub(ctx).value();
  EXPECT_EQ(numbers.Alg, "RS256");
  EXPECT_EQ(numbers.E, "65537");
  EXPECT_GT(numbers.N.size(), 600u);
  EXPECT_EQ(numbers.N.find_first_not_of("0123456789"), std::string::npos);

  // Another issuer: another key identifier, and this issuer's tokens do not verify with its key.
  auto other = New(nullptr, {}, "https://idp.test").value();
  EXPECT_NE(other->GetPubJWK(ctx).KeyID, pub.KeyID);
  const Parts parts = Split(issuer->CreateIDToken(ctx, {}).value().Token);
  EXPECT_FALSE(sevrane::rsax::VerifyPKCS1v15(*other->GetPubJWK(ctx).Key, sevrane::rsax::Hash::kSHA256,
                                             parts.input, parts.signature));
}

TEST(Issuer, LifetimeAndEmptyClaims) {
  auto issuer = New(nullptr, std::chrono::seconds(30), "").value();
  const Parts parts = Split(issuer->CreateIDToken(platform::Context::Background(), {}).value().Token);
  const json claims = json::parse(parts.payload);
  EXPECT_EQ(Names(parts.payload), (std::vector<std::string>{"exp", "jti", "iat"}));
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 30);
}

}  // namespace
}  // namespace tambrel::oauth::token
