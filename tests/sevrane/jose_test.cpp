// Tokens minted by an independent JOSE library must be accepted or refused by our parser, and what our
// RSA signer produces must verify there.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "peers.h"
#include "platform/http/tests/test_server.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/pem.h"
#include "sevrane/cryptox/rsax/rsax.h"
#include "sevrane/idp_token/parser.h"

namespace sevrane::idp_token {
namespace {

using nlohmann::json;

// Whole seconds since the Unix epoch, the form the time claims take. The fraction is cut off, so a
// claim set to Now() does not lie ahead of the clock.
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A key set that the test replaces, as an issuer rotates its keys.
class SwappableLoader final : public JwksLoader {
 public:
  // Counts the fetch and copies the keys under the lock, so a later Set does not change a set
  // already handed out.
  platform::Result<std::vector<JSONWebKey>> GetJwks() override {
    std::lock_guard lock(mu_);
    ++fetches;
    return keys_;
  }
  // Replaces the whole set: a key left out here is gone from the next fetch on. A key without a
  // kid is stored with an empty one, while kty, n and e must be present, because operator[] on a
  // const json object may not be given an absent key.
  void Set(const std::vector<json>& jwks) {
    std::lock_guard lock(mu_);
    keys_.clear();
    for (const auto& k : jwks) keys_.push_back({k.value("kid", ""), k["kty"], k["n"], k["e"]});
  }
  // Number of GetJwks calls, by which the tests tell a kept key set from one fetched again.
  int fetches = 0;

 private:
  std::mutex mu_;
  std::vector<JSONWebKey> keys_;
};

// Claims the parser accepts as they stand; each refused variant changes or adds one field. With
// exp 300 s ahead, tokens minted once at the start stay valid while the suite runs. json::array
// keeps scope a list although it has a single entry.
json ValidClaims() {
  return {{"iss", "https://idp.test"},
          {"sub", "unit-a"},
          {"aud", "agent"},
          {"exp", Now() + 300},
          {"iat", Now()},
          {"jti", "j-1"},
          {"uid", "u-1"},
          {"scope", json::array({{{"tid", "t1"}, {"role", "admin"}, {"allow", {"read"}}}})},
          {"ver", 10}};
}

// The tokens are minted once for the suite, but every test gets a new fixture object and with it a
// new loader, so key sets and fetch counts do not carry over from one test to the next.
class JoseTokens : public ::testing::Test {
 protected:
  // Gathers all keys and tokens in one request, so the peer is started once. Keys a and b share
  // the kid k1 to act out a rotation, and c has no kid. The token "rotated" is signed with b but
  // names k1; "unknown-kid" is signed with a but names k9.
  static void SetUpTestSuite() {
    json claims = ValidClaims();
    json expired = claims;
    expired["exp"] = Now() - 5;
    json early = claims;
    // Two minutes leave room for a slow run: minted at 1000, the token is early until 1120, and
    // the tests must have parsed it by then.
    early["nbf"] = Now() + 120;
    json listed_aud = claims;
    // Two plain strings in braces become a JSON array and not a name with its value, so aud is
    // sent as a list.
    listed_aud["aud"] = {"agent", "other"};
    json untrusted = claims;
    untrusted["iss"] = "https://elsewhere.test";
    json request = {
        {"keys", {{{"name", "a"}, {"kid", "k1"}}, {{"name", "b"}, {"kid", "k1"}}, {{"name", "c"}}}},
        {"tokens",
         {
             {{"name", "RS256"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k1"}, {"claims", claims}},
             {{"name", "RS384"}, {"alg", "RS384"}, {"key", "a"}, {"kid", "k1"}, {"claims", claims}},
             {{"name", "RS512"}, {"alg", "RS512"}, {"key", "a"}, {"kid", "k1"}, {"claims", claims}},
             {{"name", "no-kid"}, {"alg", "RS256"}, {"key", "c"}, {"claims", claims}},
             {{"name", "rotated"}, {"alg", "RS256"}, {"key", "b"}, {"kid", "k1"}, {"claims", claims}},
             {{"name", "unknown-kid"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k9"}, {"claims", claims}},
             {{"name", "none"}, {"alg", "none"}, {"claims", claims}},
             {{"name", "HS256"}, {"alg", "HS256"}, {"secret", "0123456789abcdef0123456789abcdef"}, {"claims", claims}},
             {{"name", "expired"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k1"}, {"claims", expired}},
             {{"name", "early"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k1"}, {"claims", early}},
             {{"name", "listed-aud"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k1"}, {"claims", listed_aud}},
             {{"name", "untrusted"}, {"alg", "RS256"}, {"key", "a"}, {"kid", "k1"}, {"claims", untrusted}},
             {{"name", "crit"},
              {"alg", "RS256"},
              {"key", "a"},
              {"kid", "k1"},
              {"header", {{"crit", {"exp-policy"}}, {"exp-policy", "strict"}}},
              {"claims", claims}},
             {{"name", "uncritical-extension"},
              {"alg", "RS256"},
              {"key", "a"},
              {"kid", "k1"},
              {"header", {{"exp-policy", "strict"}}},
              {"claims", claims}},
         }}};
    reply_ = new json(peers::Jose(request));
  }
  static void TearDownTestSuite() { delete reply_; }

  // A misspelt name throws rather than giving an empty token: operator[] adds a null entry, which
  // does not convert to a string.
  static std::string Token(const std::string& name) { return (*reply_)["tokens"][name]; }
  static json Jwk(const std::string& name) { return (*reply_)["jwks"][name]; }

  // Starts each parser from the keys a and c. Key b is held back so that "rotated" fails until a
  // test swaps the set. The parser gets the same loader object as the fixture, so a later
  // loader_->Set reaches it. The options must be ones NewParser accepts, as its result is
  // dereferenced unchecked.
  std::shared_ptr<Parser> MakeParser(ParserOptions options = {}) {
    loader_->Set({Jwk("a"), Jwk("c")});
    auto parser = *NewParser(std::move(options));
    parser->SetTrustedIssuer("https://idp.test", loader_);
    return parser;
  }
  // Folds success and failure into one string, so that a table can hold either; the claims
  // themselves are dropped.
  static std::string Outcome(const platform::Result<Claims>& r) { return r ? "parsed" : r.error().Message(); }

  static json* reply_;
  std::shared_ptr<SwappableLoader> loader_ = std::make_shared<SwappableLoader>();
};
json* JoseTokens::reply_ = nullptr;

TEST_F(JoseTokens, AcceptsEveryRsaAlgorithmWithTheClaimsAsSent) {
  auto parser = MakeParser();
  for (const char* name : {"RS256", "RS384", "RS512", "no-kid", "uncritical-extension"}) {
    // The tokens go in with the "Bearer " prefix here and bare in the other tests, so both forms
    // are covered.
    auto claims = parser->Parse("Bearer " + Token(name));
    ASSERT_TRUE(claims) << name << ": " << claims.error().Message();
    EXPECT_EQ(claims->Issuer, "https://idp.test");
    EXPECT_EQ(claims->Subject, "unit-a");
    EXPECT_EQ(claims->Audience, "agent");
    EXPECT_EQ(claims->Uid, "u-1");
    EXPECT_EQ(claims->Id, "j-1");
    EXPECT_EQ(claims->Version, 10);
    ASSERT_EQ(claims->Scope.size(), 1u);
    EXPECT_EQ(claims->Scope[0].TenantID, "t1");
    EXPECT_EQ(claims->Scope[0].Role, "admin");
    EXPECT_EQ(claims->Scope[0].AllowPermissions, std::vector<std::string>{"read"});
  }
  EXPECT_EQ(loader_->fetches, 1) << "the keys are fetched once and kept";
}

// Each token departs from an acceptable one in a single respect, so the message shows which check
// refused it. For "unknown-kid" the signing key is in the set, yet it is not tried under another
// kid; for "rotated" k1 is found, but it is a's key and the signature is b's.
TEST_F(JoseTokens, RefusesWhatIsNotATrustedValidRsaToken) {
  const struct {
    const char* token;
    const char* error;
  } cases[] = {
      {"none", "invalid token, error: unsigned tokens are not allowed"},
      {"HS256", "invalid token, error: unknown token signing algorithm 'HS256'"},
      {"expired", "invalid token, error: Authorization token expired"},
      {"early", "invalid token, error: Token is not valid yet"},
      {"unknown-kid", "invalid token, error: no rsa key found"},
      {"rotated", "invalid token, error: rsa: verification error"},
      {"untrusted", "invalid token, error: token issuer is not trusted"},
      {"crit", "invalid token, error: token header names critical parameters that are not understood"},
  };
  auto parser = MakeParser();
  for (const auto& c : cases) EXPECT_EQ(Outcome(parser->Parse(Token(c.token))), c.error) << c.token;
  // Only this part of the message is looked for, which leaves open what else the text holds.
  EXPECT_NE(Outcome(parser->Parse(Token("listed-aud"))).find("invalid token, error: token claims are malformed"),
            std::string::npos);
}

TEST_F(JoseTokens, OptionsRelaxTheChecks) {
  ParserOptions unsigned_ok;
  unsigned_ok.AllowUnsigned = true;
  EXPECT_EQ(Outcome(MakeParser(unsigned_ok)->Parse(Token("none"))), "parsed");
  ParserOptions skip;
  skip.SkipClaimsValidation = true;
  auto parser = MakeParser(skip);
  EXPECT_EQ(Outcome(parser->Parse(Token("expired"))), "parsed");
  EXPECT_EQ(Outcome(parser->Parse(Token("early"))), "parsed");
  // Skipping the claims checks does not lift the demand for a signature; that takes AllowUnsigned.
  EXPECT_EQ(Outcome(parser->Parse(Token("none"))), "invalid token, error: unsigned tokens are not allowed");
}

TEST_F(JoseTokens, KeyRotatedUnderTheSameKidIsFetchedAgain) {
  ParserOptions options;
  options.KeyRefetchInterval = std::chrono::milliseconds(1);
  auto parser = MakeParser(options);
  ASSERT_EQ(Outcome(parser->Parse(Token("RS256"))), "parsed");
  loader_->Set({Jwk("b")});
  // Waits out the 1 ms refetch interval, so that the failed check against the kept key a may lead
  // to a second fetch, which brings b.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Outcome(parser->Parse(Token("rotated"))), "parsed");
  // Counted before the next parse, since that one fails too and may cause a fetch of its own.
  EXPECT_EQ(loader_->fetches, 2);
  EXPECT_EQ(Outcome(parser->Parse(Token("RS256"))), "invalid token, error: rsa: verification error")
      << "the old key is gone with the rotation";
}

TEST_F(JoseTokens, KeysComeThroughTheDiscoveryDocumentOverHttp) {
  std::string address;
  // The handler captures address by reference, because the port is known only once the server
  // runs; address is filled in before the first request comes.
  platform::http::testing::TestServer idp({.handler = [&](platform::http::ResponseWriter& w,
                                                          platform::http::Request& r) {
    if (r.url.path == "/.well-known/openid-configuration") {
      (void)w.Write(json({{"issuer", "https://idp.test"}, {"jwks_uri", address + "/jwks"}}).dump());
    } else if (r.url.path == "/jwks") {
      (void)w.Write(json({{"keys", {Jwk("c"), Jwk("a")}}}).dump());
    } else {
      w.WriteHeader(404);
    }
  }});
  address = "http://" + idp.addr;
  auto parser = *NewParser({.TrustedIssuers = {{"https://idp.test", address}}});
  // The set lists c before a, so a token naming k1 must find its key by kid and not by position,
  // and "no-kid" must find the key without one.
  for (const char* name : {"RS256", "RS512", "no-kid"}) EXPECT_EQ(Outcome(parser->Parse(Token(name))), "parsed") << name;
}

TEST(JoseSigner, SignaturesOfOurSignerVerifyThere) {
  auto keys = rsax::GenerateSignKeys();
  ASSERT_TRUE(keys) << keys.error().Message();
  auto signer = rsax::CreateSigner(keys->PrivatePEM);
  ASSERT_TRUE(signer) << signer.error().Message();
  // Our public form is a SubjectPublicKeyInfo under the label "RSA PUBLIC KEY"; the peer reads it under the
  // SPKI label.
  auto block = cryptox::PemDecode(keys->PublicPEM);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->Type, "RSA PUBLIC KEY");
  // Only the label changes; the key bytes are passed on as they are.
  const std::string spki = cryptox::PemEncode({"PUBLIC KEY", {}, block->Bytes});

  // The signing input of a compact JWS: the encoded header and payload joined by a dot. The
  // encoded signature is appended below as the third part.
  const std::string input = cryptox::Base64URLEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
                            cryptox::Base64URLEncode(R"({"sub":"unit-a"})");
  const std::string signature = *(*signer)->Sign(input);
  std::string tampered = signature;
  // Flips one bit and keeps the length, so the peer has to refuse the signature for its value and
  // not for its form.
  tampered[10] ^= 1;
  json reply = peers::Jose({{"verify",
                             {{{"name", "ours"}, {"spki", spki}, {"token", input + "." + cryptox::Base64URLEncode(signature)}},
                              {{"name", "tampered"}, {"spki", spki},
                               {"token", input + "." + cryptox::Base64URLEncode(tampered)}}}}});
  EXPECT_EQ(reply["verified"]["ours"], json({{"ok", true}, {"payload", R"({"sub":"unit-a"})"}}));
  EXPECT_EQ(reply["verified"]["tampered"]["ok"], false);
}

}  // namespace
}  // namespace sevrane::idp_token
