/*
 * Runs the token parser against a fake identity provider that serves discovery and keys over HTTP.
 * The fixture publishes two keys, makes parsers that trust that provider, and mints tokens whose
 * claims each test bends in one respect. Outcomes are compared as text, "parsed" or the full error
 * message, and the provider's fetch counters show when cached keys were used. The tests follow the
 * life of a key set: first fetch, refusals, rotation, separation by issuer, an unreachable
 * provider and concurrent first use.
 */
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/yaml.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/parser.h"
#include "token_util.h"

namespace sevrane::idp_token {
namespace {

using namespace std::chrono_literals;
using testing::FakeIdp;
using testing::MintRS256;
using testing::Now;

class ParserTest : public ::testing::Test {
 protected:
  // The keys are made once for the whole suite and held through static pointers that are never
  // deleted.
  static void SetUpTestSuite() {
    key1_ = new std::shared_ptr<const rsax::PKey>(testing::NewKey());
    key2_ = new std::shared_ptr<const rsax::PKey>(testing::NewKey());
  }
  void SetUp() override {
    // The second key is published without a kid, for tokens whose header names none.
    idp_->SetKeys({testing::ToJWK(**key1_, "k1"), testing::ToJWK(**key2_, "")});
  }
  std::shared_ptr<Parser> MakeParser(ParserOptions o = {}) {
    // Appended to the options given, so each parser trusts "idp" whatever else a test sets.
    o.TrustedIssuers.push_back({"idp", idp_->Address()});
    return *NewParser(std::move(o));
  }
  // Claims that pass every check, with an expiry 60 s ahead; tests change a copy.
  static Claims Valid() {
    Claims c;
    c.Issuer = "idp";
    c.Subject = "unit";
    c.ExpiresAt = Now() + 60;
    c.Version = 10;
    return c;
  }
  static std::string Message(const platform::Result<Claims>& r) { return r ? "parsed" : r.error().Message(); }

  static std::shared_ptr<const rsax::PKey>* key1_;
  static std::shared_ptr<const rsax::PKey>* key2_;
  // Not static: each test gets a fresh provider, so its counters start from zero.
  std::shared_ptr<FakeIdp> idp_ = std::make_shared<FakeIdp>();
};
std::shared_ptr<const rsax::PKey>* ParserTest::key1_ = nullptr;
std::shared_ptr<const rsax::PKey>* ParserTest::key2_ = nullptr;

TEST_F(ParserTest, AcceptsSignedTokensAndCachesTheKeys) {
  auto parser = MakeParser();
  const std::string token = MintRS256(**key1_, "k1", Valid());
  // The bare token and two spellings of the prefix are accepted; "BEARER" below is not stripped
  // and fails as part of the token.
  for (const std::string& text : {token, "Bearer " + token, "bearer " + token}) {
    auto claims = parser->Parse(text);
    ASSERT_TRUE(claims) << claims.error().Message();
    EXPECT_EQ(claims->Subject, "unit");
    EXPECT_EQ(claims->Version, 10);
  }
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key2_, "", Valid()))), "parsed") << "no kid matches the key without kid";
  for (const char* alg : {"RS384", "RS512"}) {
    const std::string header = nlohmann::json{{"alg", alg}, {"kid", "k1"}}.dump();
    EXPECT_EQ(Message(parser->Parse(testing::Mint(header, MarshalClaims(Valid()), **key1_, alg))), "parsed") << alg;
  }
  // One fetch serves the whole test, since both keys came with the first answer.
  EXPECT_EQ(idp_->KeyFetches(), 1);
  EXPECT_TRUE(Message(parser->Parse("BEARER " + token)).starts_with("invalid token, error: token "));
}

TEST_F(ParserTest, RefusesTokensWithTheirCauses) {
  auto parser = MakeParser();
  auto unsigned_parser = MakeParser({.AllowUnsigned = true});
  auto lenient = MakeParser({.SkipClaimsValidation = true});
  const std::string claims = MarshalClaims(Valid());
  // Puts the signature in as given, so a case can hand over an unsigned token that still carries
  // one.
  const auto none = [](const std::string& claims_json, const std::string& sig) {
    return cryptox::Base64URLEncode(R"({"alg":"none"})") + "." + cryptox::Base64URLEncode(claims_json) + "." + sig;
  };
  Claims no_exp = Valid();
  // Zero means no expiry claim, which validation treats as expired; only the parser that skips
  // claims validation accepts it.
  no_exp.ExpiresAt = 0;
  Claims early = Valid();
  // Two seconds ahead, so the token is still early if the clock moves on by one before it is
  // parsed.
  early.NotBefore = Now() + 2;
  Claims starts_now = Valid();
  // The start time itself is already valid.
  starts_now.NotBefore = Now();
  Claims stranger = Valid();
  stranger.Issuer = "other";
  struct Case {
    std::shared_ptr<Parser> parser;
    std::string token;
    std::string want;  // "parsed", or the cause after "invalid token, error: "
  };
  const Case cases[] = {
      {parser, none(claims, ""), "unsigned tokens are not allowed"},
      {unsigned_parser, none(claims, ""), "parsed"},
      {unsigned_parser, none(claims, "c2ln"), "an unsigned token must have an empty signature"},
      {parser, testing::Mint(R"({"alg":"HS256","kid":"k1"})", claims, **key1_, "RS256"),
       "unknown token signing algorithm 'HS256'"},
      {parser, testing::Mint(R"({"alg":"RS256","kid":7})", claims, **key1_, "RS256"),
       "token header \"kid\" is not a text"},
      // Extensions marked critical, named or malformed: none is understood.
      {parser,
       testing::Mint(R"({"alg":"RS256","kid":"k1","crit":["b64"],"b64":false})", claims, **key1_, "RS256"),
       "token header names critical parameters that are not understood"},
      {unsigned_parser,
       cryptox::Base64URLEncode(R"({"alg":"none","crit":[]})") + "." + cryptox::Base64URLEncode(claims) + ".",
       "token header names critical parameters that are not understood"},
      {parser, MintRS256(**key1_, "k1", no_exp), "Authorization token expired"},
      {lenient, MintRS256(**key1_, "k1", no_exp), "parsed"},
      {parser, MintRS256(**key1_, "k1", early), "Token is not valid yet"},
      {parser, MintRS256(**key1_, "k1", starts_now), "parsed"},
      {parser, testing::Mint(R"({"alg":"RS256","kid":"k1"})", R"({"iss":"idp","aud":["a"],"exp":9999999999})",
                             **key1_, "RS256"),
       "token claims are malformed: cannot read \"aud\": not a text"},
      {parser, testing::Mint(R"({"alg":"RS256","kid":"k1"})", R"({"iss":"idp","exp":1.5e10})", **key1_, "RS256"),
       "token claims are malformed: cannot read \"exp\": not an integer of its range"},
      {parser, "a.b", "token contains an invalid number of segments"},
      {parser, MintRS256(**key1_, "k9", Valid()), "no rsa key found"},
      // A bad signature on an expired token reports the signature.
      {parser, MintRS256(**key2_, "k1", no_exp), "rsa: verification error"},
  };
  for (const auto& c : cases) {
    const std::string got = Message(c.parser->Parse(c.token));
    EXPECT_EQ(got, c.want == "parsed" ? c.want : "invalid token, error: " + c.want) << c.token;
  }
  // The count taken here must not change: a token from an unknown issuer is refused before
  // anything is requested.
  const int requests = idp_->requests;
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key1_, "k1", stranger))),
            "invalid token, error: token issuer is not trusted");
  EXPECT_EQ(idp_->requests, requests);
  // The expiry stays reachable behind the parse failure.
  EXPECT_TRUE(platform::Is(parser->Parse(MintRS256(**key1_, "k1", no_exp)).error(), ErrTokenExpired));
}

TEST_F(ParserTest, RotatedKeyIsFetchedAgainOnlyAfterTheRefetchInterval) {
  auto slow = MakeParser();
  // One nanosecond has passed by the next parse, so this parser may refetch at any time, while the
  // other keeps the default interval.
  auto quick = MakeParser({.KeyRefetchInterval = 1ns});
  const std::string old_token = MintRS256(**key1_, "k1", Valid());
  ASSERT_TRUE(slow->Parse(old_token));
  ASSERT_TRUE(quick->Parse(old_token));
  // Two, because each parser has its own key cache.
  ASSERT_EQ(idp_->KeyFetches(), 2);

  idp_->SetKeys({testing::ToJWK(**key2_, "k1")});  // rotated under the same kid
  const std::string new_token = MintRS256(**key2_, "k1", Valid());
  // The cached k1 fails to verify the token, which triggers a refetch, and the new k1 then
  // succeeds.
  EXPECT_EQ(Message(quick->Parse(new_token)), "parsed");
  EXPECT_EQ(idp_->KeyFetches(), 3);
  // The slow parser still holds the old key under k1 and may not fetch yet, so the token fails on
  // its signature.
  EXPECT_EQ(Message(slow->Parse(new_token)), "invalid token, error: rsa: verification error");
  EXPECT_EQ(Message(slow->Parse(MintRS256(**key1_, "unknown", Valid()))), "invalid token, error: no rsa key found");
  EXPECT_EQ(idp_->KeyFetches(), 3) << "within the interval neither a bad signature nor an unknown kid fetches";

  // A forged signature costs one refetch per interval and reports the signature failure.
  std::string forged = new_token;
  // Changes a character before the end, since the last one of a base64 text can hold unused bits
  // whose change would leave the signature bytes as they were.
  forged[forged.size() - 5] = forged[forged.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(Message(quick->Parse(forged)), "invalid token, error: rsa: verification error");
  // One more than before: the refetch brought the same key, and the second failure is final.
  EXPECT_EQ(idp_->KeyFetches(), 4);
}

TEST_F(ParserTest, FetchesPurgeOnlyTheirIssuersKeys) {
  auto other = std::make_shared<FakeIdp>();
  // The same kid as at "idp" but a different key, so the tests below pass only if keys are kept
  // apart by issuer.
  other->SetKeys({testing::ToJWK(**key2_, "k1")});
  auto parser = MakeParser({.KeyRefetchInterval = 1ns});
  parser->SetStdTrustedIssuer({"idpx", other->Address()});
  Claims x = Valid();
  x.Issuer = "idpx";
  ASSERT_EQ(Message(parser->Parse(MintRS256(**key2_, "k1", x))), "parsed");
  ASSERT_EQ(Message(parser->Parse(MintRS256(**key1_, "k1", Valid()))), "parsed");
  ASSERT_EQ(other->KeyFetches(), 1);
  idp_->SetKeys({});
  EXPECT_FALSE(parser->Parse(MintRS256(**key1_, "k2", Valid())));  // "idp" refetches and keeps nothing
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key2_, "k1", x))), "parsed");
  EXPECT_EQ(other->KeyFetches(), 1) << "keys of \"idpx\" survive a fetch for \"idp\"";
  // Trust is checked on each parse: the keys used just above do not help once the issuer is
  // removed.
  parser->UnsetTrustedIssuer("idpx");
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key2_, "k1", x))), "invalid token, error: token issuer is not trusted");
}

TEST_F(ParserTest, DiscoveryStatusIsNotExaminedAndFetchFailuresAreCauses) {
  // The 404 still comes with a usable discovery document, and that is enough.
  idp_->discovery_status = 404;
  auto parser = MakeParser();
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key1_, "k1", Valid()))), "parsed");
  idp_->cut_keys = true;
  // Needs a new parser, as the first one already holds the keys and would not fetch.
  EXPECT_EQ(Message(MakeParser()->Parse(MintRS256(**key1_, "k1", Valid()))).rfind(
                "invalid token, error: cannot read public keys from '" + idp_->Address() + "/keys', error: ", 0),
            0u);
  // With the provider gone, a new parser fails at discovery, the first of the two requests.
  idp_->Stop();
  auto fresh = MakeParser();
  EXPECT_TRUE(Message(fresh->Parse(MintRS256(**key1_, "k1", Valid())))
                  .starts_with("invalid token, error: cannot fetch openid configuration from '" + idp_->Address() +
                               "/.well-known/openid-configuration', error: "));
  EXPECT_EQ(Message(parser->Parse(MintRS256(**key1_, "k1", Valid()))), "parsed") << "the cached keys still serve";
}

// The same lower-case names serve for reading YAML and writing JSON.
TEST(TrustedIssuer, ReadsFromConfigurationFiles) {
  auto from_yaml = platform::FromYaml<std::vector<TrustedIssuer>>("- name: idp\n  address: https://idp.test\n");
  ASSERT_TRUE(from_yaml) << from_yaml.error().Message();
  ASSERT_EQ(from_yaml->size(), 1u);
  EXPECT_EQ((*from_yaml)[0].Name, "idp");
  EXPECT_EQ((*from_yaml)[0].Address, "https://idp.test");
  EXPECT_EQ(platform::ToJsonText(TrustedIssuer{"idp", "https://idp.test"}),
            R"({"name":"idp","address":"https://idp.test"})");
}

TEST_F(ParserTest, ConcurrentParsesShareOneFetch) {
  // The delay keeps the first fetch open long enough for the other threads to arrive while it
  // runs; without it they might simply find cached keys.
  idp_->delay_ms = 50;
  auto parser = MakeParser();
  const std::string token = MintRS256(**key1_, "k1", Valid());
  std::atomic<int> parsed{0};
  std::vector<std::thread> threads;
  // Each thread adds 1 for a parsed token, so 8 means that those who waited got the keys too.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { parsed += parser->Parse(token).has_value(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(parsed, 8);
  EXPECT_EQ(idp_->KeyFetches(), 1);
}

}  // namespace
}  // namespace sevrane::idp_token
