// The identity provider's tokens and key files against independent peers: a JOSE library verifies issued
// tokens against the published key set and mints tokens that must be refused; openssl reads the key files
// and signs "pki." tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "peers.h"
#include "platform/http/tests/test_server.h"
#include "platform/record.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/cryptox/pem.h"

namespace ovmera::idp {
namespace {

using nlohmann::json;
using platform::Context;
namespace b64 = sevrane::cryptox;
namespace peers = sevrane::peers;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string Relabel(const std::string& pem, const std::string& from, const std::string& to) {
  std::string out = pem;
  for (const auto* edge : {"BEGIN ", "END "}) {
    const auto pos = out.find(std::string(edge) + from);
    if (pos != std::string::npos) out.replace(pos + std::strlen(edge), from.size(), to);
  }
  return out;
}

Claims Unit(std::string name) {
  Claims c;
  c.Subject = std::move(name);
  sevrane::scopes::AccessPolicy p;
  p.Role = "local_unit";
  c.Scope = {p};
  return c;
}

// An upstream identity provider whose keys the JOSE peer made.
class JoseIssuer {
 public:
  explicit JoseIssuer(json jwk) : jwk_(std::move(jwk)) {
    platform::http::ServerConfig config;
    config.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
      if (r.url.path == "/.well-known/openid-configuration") {
        (void)w.Write(json{{"jwks_uri", server_->URL("/keys")}}.dump());
      } else if (r.url.path == "/keys") {
        (void)w.Write(json{{"keys", {jwk_}}}.dump());
      } else {
        w.WriteHeader(r.url.path == "/api/agent/v1/status" ? 200 : 404);
      }
    };
    server_ = std::make_unique<platform::http::testing::TestServer>(std::move(config));
  }
  std::string URL() const { return server_->URL(""); }

 private:
  json jwk_;
  std::unique_ptr<platform::http::testing::TestServer> server_;
};

class StaticProvider final : public sevrane::idp_token::Provider {
 public:
  platform::Result<sevrane::idp_token::Token> GetToken(const Context&,
                                                       const std::vector<std::string>&) override {
    return sevrane::idp_token::Token{
        "upstream", {}, std::chrono::system_clock::now() + std::chrono::hours(1)};
  }
};

class IdpPeers : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    ManagerConfig cfg;
    cfg.localAgentID = "agent-1";
    cfg.localTokenIssuerName = "ovmera";
    cfg.logger = units::testing::recordingLogger::make();
    cfg.generateSharedKeys = true;
    cfg.checker = [](std::string_view name) { return name == "morlent"; };
    cfg.storage = std::make_shared<storage::FileStorage>(false);
    cfg.transport = platform::http::NewTransport({});
    auto m = NewManager(std::move(cfg));
    ASSERT_TRUE(m) << m.error().Message();
    idp_ = *m;
  }
  void TearDown() override {
    idp_.reset();
    LayoutTest::TearDown();
  }
  std::string Scratch(const std::string& name) const { return (root_ / name).string(); }
  std::string OpenSSL(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = peers::RunProgram(argv);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<Manager> idp_;
};

TEST_F(IdpPeers, IssuedTokensVerifyAgainstTheKeySet) {
  auto client = idp_->RegisterLocalClient(ctx_, Unit("morlent"), "morlent");
  ASSERT_TRUE(client);
  auto token = idp_->IssueToken(ctx_, client->client_id, client->client_secret, {});
  ASSERT_TRUE(token);
  auto agent = idp_->IssueAgentToken(ctx_);
  ASSERT_TRUE(agent);
  const json jwks = json::parse(platform::ToJsonText(*idp_->GetJwks(ctx_)));

  auto reply =
      peers::Jose({{"verifyJwks",
                    {{{"name", "unit"}, {"token", token->access_token}, {"jwks", jwks}, {"issuer", "ovmera"}},
                     {{"name", "agent"}, {"token", *agent}, {"jwks", jwks}, {"issuer", "ovmera"}},
                     {{"name", "other issuer"}, {"token", *agent}, {"jwks", jwks}, {"issuer", "x"}}}}});
  const auto& unit = reply["verifiedJwks"]["unit"];
  ASSERT_TRUE(unit["ok"].get<bool>()) << unit.dump();
  EXPECT_EQ(unit["header"]["alg"], "RS256");
  EXPECT_EQ(unit["header"]["typ"], "JWT");
  EXPECT_EQ(unit["header"]["kid"], jwks["keys"].back()["kid"]);
  EXPECT_EQ(unit["payload"]["sub"], "morlent");
  EXPECT_EQ(unit["payload"]["ver"], 10);
  EXPECT_TRUE(reply["verifiedJwks"]["agent"]["ok"].get<bool>()) << reply.dump();
  EXPECT_FALSE(reply["verifiedJwks"]["other issuer"]["ok"].get<bool>());
  EXPECT_FALSE(jwks["keys"][0].contains("use"));
  EXPECT_FALSE(jwks["keys"][0].contains("alg"));
}

TEST_F(IdpPeers, ForeignTokensThatMustBeRefused) {
  const std::string jti = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  const json good{
      {"iss", "https://idp.cloud"}, {"sub", "svc"}, {"jti", jti}, {"iat", Now()}, {"exp", Now() + 600}};
  json unknown = good, expired = good, noJti = good;
  unknown["iss"] = "https://unknown.test";
  expired["exp"] = Now() - 3600;
  noJti.erase("jti");
  auto minted = peers::Jose(
      {{"keys", {{{"name", "k"}, {"kid", "jose-1"}}}},
       {"tokens",
        {{{"name", "good"}, {"alg", "RS256"}, {"key", "k"}, {"kid", "jose-1"}, {"claims", good}},
         {{"name", "unknown"}, {"alg", "RS256"}, {"key", "k"}, {"kid", "jose-1"}, {"claims", unknown}},
         {{"name", "expired"}, {"alg", "RS256"}, {"key", "k"}, {"kid", "jose-1"}, {"claims", expired}},
         {{"name", "nojti"}, {"alg", "RS256"}, {"key", "k"}, {"kid", "jose-1"}, {"claims", noJti}},
         {{"name", "hs256"},
          {"alg", "HS256"},
          {"secret", "0123456789abcdef0123456789abcdef"},
          {"claims", good}}}}});
  JoseIssuer issuer(minted["jwks"]["k"]);
  ASSERT_TRUE(idp_->RegisterUpstream(ctx_, {"https://idp.cloud", issuer.URL()},
                                     std::make_shared<StaticProvider>(), "tenant-1", false));
  const auto& tokens = minted["tokens"];
  auto ok = idp_->AuthByBearerToken(ctx_, tokens["good"].get<std::string>());
  EXPECT_TRUE(ok) << ok.error().Message();
  struct Case {
    std::string name, message;
  };
  for (const auto& c :
       std::vector<Case>{{"unknown", "parse jwt: invalid token, error: token issuer is not trusted"},
                         {"hs256", "parse jwt: invalid token, error: unknown token signing algorithm"},
                         {"expired", "validate jwt: Authorization token expired"},
                         {"nojti", "parse jti: "}}) {
    auto res = idp_->AuthByBearerToken(ctx_, tokens[c.name].get<std::string>());
    ASSERT_FALSE(res) << c.name;
    EXPECT_TRUE(res.error().Message().starts_with(c.message)) << c.name << ": " << res.error().Message();
  }
}

TEST_F(IdpPeers, KeyFilesReadByOpenSSLAndPkiTokensSignedWithIt) {
  const auto priv = Read(fs::TempFile("shared.prv"));
  const auto pub = Read(fs::TempFile("shared.pub"));
  WriteFile(Scratch("shared-pkcs8.pem"), Relabel(priv, "RSA PRIVATE KEY", "PRIVATE KEY"));
  WriteFile(Scratch("shared-spki.pem"), Relabel(pub, "RSA PUBLIC KEY", "PUBLIC KEY"));
  EXPECT_NE(
      OpenSSL({"pkey", "-in", Scratch("shared-pkcs8.pem"), "-noout", "-text"}).find("Private-Key: (2048 bit"),
      std::string::npos);
  // The public file is the private key's public half.
  EXPECT_EQ(OpenSSL({"pkey", "-in", Scratch("shared-pkcs8.pem"), "-pubout"}),
            OpenSSL({"pkey", "-pubin", "-in", Scratch("shared-spki.pem"), "-pubout"}));

  // Every block of rsa.prv holds a PKCS #1 key.
  auto block = sevrane::cryptox::PemDecode(Read(fs::TempFile("rsa.prv")));
  ASSERT_TRUE(block);
  WriteFile(Scratch("signing.der"), block->Bytes);
  const auto asn1 = OpenSSL({"asn1parse", "-inform", "DER", "-in", Scratch("signing.der")});
  EXPECT_EQ(asn1.find("rsaEncryption"), std::string::npos) << asn1;
  OpenSSL({"rsa", "-inform", "DER", "-in", Scratch("signing.der"), "-noout", "-check"});

  const std::string body = "morlent:5a3c0f1e2d";
  WriteFile(Scratch("body"), body);
  OpenSSL({"dgst", "-sha256", "-sign", Scratch("shared-pkcs8.pem"), "-out", Scratch("sig"), Scratch("body")});
  const auto token = "pki." + b64::Base64Encode(body) + "." + b64::Base64Encode(Read(Scratch("sig")));
  auto claims = idp_->AuthByBearerToken(ctx_, token);
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ(claims->Subject, "morlent");

  // A unit's own key pair, its public key stored as the unit hands it over.
  OpenSSL({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", Scratch("own.pem")});
  const auto ownPub =
      Relabel(OpenSSL({"pkey", "-in", Scratch("own.pem"), "-pubout"}), "PUBLIC KEY", "RSA PUBLIC KEY");
  ASSERT_TRUE(idp_->SetPublicKey(ctx_, "unit-x", ownPub));
  const std::string own = "unit-x:77";
  WriteFile(Scratch("own-body"), own);
  OpenSSL({"dgst", "-sha256", "-sign", Scratch("own.pem"), "-out", Scratch("own-sig"), Scratch("own-body")});
  EXPECT_TRUE(idp_->AuthByBearerToken(
      ctx_, "pki." + b64::Base64Encode(own) + "." + b64::Base64Encode(Read(Scratch("own-sig")))));
  EXPECT_FALSE(idp_->AuthByBearerToken(
      ctx_, "pki." + b64::Base64Encode("unit-x:78") + "." + b64::Base64Encode(Read(Scratch("own-sig")))));
}

}  // namespace
}  // namespace ovmera::idp
