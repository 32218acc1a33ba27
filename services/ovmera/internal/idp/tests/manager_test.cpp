// The provider as its callers use it: clients and secrets, local, upstream and "pki." tokens, the salt and
// the server-time correction, against an in-process upstream identity provider.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/detail/manager.h"
#include "ovmera/internal/idp/tests/testing.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"
#include "platform/record.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/token_error.h"

namespace ovmera::idp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::Context;
namespace b64 = sevrane::cryptox;
namespace stdfs = std::filesystem;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json Part(const std::string& token, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  return json::parse(*b64::Base64URLDecode(token.substr(start, token.find('.', start) - start)));
}

std::string Code(const platform::Error& err) {
  const auto* d = errors::FindDomainError(err);
  return d ? d->model().Domain + "/" + d->model().Code : "";
}

Claims Caller(std::string sub, std::string role, std::string iss = "") {
  Claims c;
  c.Subject = std::move(sub);
  c.Issuer = std::move(iss);
  AccessPolicy p;
  p.Role = std::move(role);
  c.Scope = {p};
  c.Version = 10;
  return c;
}

std::string HTTPDate(std::chrono::system_clock::time_point t,
                     const char* form = "%a, %d %b %Y %H:%M:%S GMT") {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, form, &tm);
  return buf;
}

// The upstream identity provider: its discovery document, key set and status with a Date header.
class UpstreamIdp {
 public:
  UpstreamIdp() {
    key_ = sevrane::rsax::GenerateRSAKey(1024)->Key;
    platform::http::ServerConfig config;
    config.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
      if (r.url.path == "/.well-known/openid-configuration") {
        (void)w.Write(json{{"jwks_uri", server_->URL("/keys")}}.dump());
      } else if (r.url.path == "/keys") {
        auto n = sevrane::rsax::PublicNumbersOf(*key_);
        (void)w.Write(json{{"keys",
                            {{{"kty", "RSA"},
                              {"kid", "up-1"},
                              {"n", b64::Base64URLEncode(n->Modulus)},
                              {"e", b64::Base64URLEncode(n->Exponent)}}}}}
                          .dump());
      } else if (r.url.path == "/api/agent/v1/status") {
        ++statusRequests;
        std::lock_guard lock(mu_);
        w.Header().Set("Date", date_);
        w.WriteHeader(200);
      } else {
        w.WriteHeader(404);
      }
    };
    server_ = std::make_unique<platform::http::testing::TestServer>(std::move(config));
    SetDate(HTTPDate(std::chrono::system_clock::now()));
  }
  std::string URL() const { return server_->URL(""); }
  void SetDate(std::string date) {
    std::lock_guard lock(mu_);
    date_ = std::move(date);
  }
  std::string Mint(json claims) const {
    const std::string signing =
        b64::Base64URLEncode(json{{"alg", "RS256"}, {"kid", "up-1"}, {"typ", "JWT"}}.dump()) + "." +
        b64::Base64URLEncode(claims.dump());
    return signing + "." +
           b64::Base64URLEncode(*sevrane::rsax::SignPKCS1v15(*key_, sevrane::rsax::Hash::kSHA256, signing));
  }
  std::atomic<int> statusRequests{0};

 private:
  std::shared_ptr<const sevrane::rsax::PKey> key_;
  std::mutex mu_;
  std::string date_;
  std::unique_ptr<platform::http::testing::TestServer> server_;
};

class StaticProvider final : public sevrane::idp_token::Provider {
 public:
  platform::Result<sevrane::idp_token::Token> GetToken(const Context&,
                                                       const std::vector<std::string>&) override {
    return sevrane::idp_token::Token{"upstream", {}, std::chrono::system_clock::now() + 1h};
  }
};

class ManagerTest : public testing::IdpTest {
 protected:
  ManagerConfig Config() {
    ManagerConfig cfg;
    cfg.localAgentID = "agent-1";
    cfg.localTokenIssuerName = "ovmera";
    cfg.logger = logger_;
    cfg.rsaLen = 1024;
    cfg.generateSharedKeys = true;
    cfg.checker = [](std::string_view name) { return name == "morlent" || name == "keshlin"; };
    cfg.storage = storage_;
    cfg.transport = platform::http::NewTransport({});
    return cfg;
  }
  std::shared_ptr<ManagerImpl> Make(ManagerConfig cfg) {
    auto m = ManagerImpl::New(std::move(cfg));
    EXPECT_TRUE(m) << m.error().Message();
    return m ? *m : nullptr;
  }
  std::shared_ptr<ManagerImpl> Make() { return Make(Config()); }

  Context ctx_ = Context::Background();
};

TEST_F(ManagerTest, DiscoveryDocumentAndSmallOperations) {
  auto m = Make();
  const auto md = m->GetServerMetadata(ctx_, "http://127.0.0.1:9877");
  EXPECT_EQ(md.jwks_uri, "http://127.0.0.1:9877/idp/keys");
  const auto text = json::parse(platform::ToJsonText(md));
  EXPECT_EQ(text["issuer"], "ovmera");
  EXPECT_EQ(text["subject_types_supported"], json::array());
  EXPECT_EQ(text["claims_supported"], json({"aud", "exp", "iat", "iss", "sub", "uid", "none"}));
  EXPECT_EQ(m->GetMaxTokenAge(ctx_), 24h);
  EXPECT_EQ(*m->AuthRequest(ctx_, "code"), "");

  auto cfg = Config();
  cfg.localTokenIssuerAddr = "https://agent.test/";
  m.reset();
  m = Make(cfg);
  EXPECT_EQ(m->GetServerMetadata(ctx_, "http://ignored").token_endpoint, "https://agent.test//idp/token");

  auto roles = m->UpdateRoles(ctx_);
  ASSERT_FALSE(roles);
  EXPECT_EQ(errors::HTTPStatus(roles.error()), 503);
  EXPECT_EQ(Code(roles.error()), "AGENT_CORE/AGENT_NOT_REGISTERED");
  EXPECT_EQ(roles.error().Message(), "updating roles: the agent is not registered with an upstream server");
}

TEST_F(ManagerTest, UnitSecretsLiveInTheirFiles) {
  auto m = Make();
  const auto unit = Caller("morlent", "local_unit");
  auto first = m->RegisterLocalClient(ctx_, unit, "morlent");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(first->client_secret.size(), 64u);
  EXPECT_EQ(first->client_secret.find_first_not_of(
                "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_"),
            std::string::npos);
  struct stat before {};
  ASSERT_EQ(::stat(fs::DataFile("morlent.sec").c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u);
  auto second = m->RegisterLocalClient(ctx_, unit, "morlent");
  EXPECT_EQ(second->client_secret, first->client_secret);
  struct stat after {};
  ASSERT_EQ(::stat(fs::DataFile("morlent.sec").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // written once

  // After a restart the file's client is there with the same secret; an empty file makes no client and gets
  // a new secret at the next registration.
  ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("keshlin.sec"), ""));
  m.reset();
  m = Make();
  EXPECT_TRUE(logger_->has("INFO idp: loaded client 'morlent'"));
  EXPECT_FALSE(logger_->has("loaded client 'keshlin'"));
  EXPECT_EQ(m->clientCount(), 1u);
  EXPECT_TRUE(m->IssueToken(ctx_, "morlent", first->client_secret, {}));
  EXPECT_FALSE(m->IssueToken(ctx_, "keshlin", "", {}));
  auto keshlin = m->RegisterLocalClient(ctx_, Caller("keshlin", "local_unit"), "keshlin");
  ASSERT_TRUE(keshlin);
  EXPECT_EQ(Read(fs::DataFile("keshlin.sec")), keshlin->client_secret + "\n");
}

TEST_F(ManagerTest, OtherClientsHoldSecretsUntilOneIsUsed) {
  auto m = Make();
  const auto admin = Caller("S-1-5-32-544", "local_admin");
  auto a = m->RegisterLocalClient(ctx_, admin, "c-1");
  auto b = m->RegisterLocalClient(ctx_, admin, "c-1");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->client_secret, b->client_secret);
  EXPECT_FALSE(stdfs::exists(fs::DataFile("c-1.sec")));
  ASSERT_TRUE(m->IssueToken(ctx_, "c-1", b->client_secret, {}));
  auto refused = m->IssueToken(ctx_, "c-1", a->client_secret, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "invalid client credentials");
  EXPECT_EQ(errors::HTTPStatus(refused.error()), 401);
  EXPECT_EQ(Code(refused.error()), "ACCESS/INVALID_CLIENT");
  EXPECT_FALSE(m->IssueToken(ctx_, "c-1", "", {}));
  EXPECT_FALSE(m->IssueToken(ctx_, "c-2", b->client_secret, {}));

  // Registering in a loop is bounded: 16 secrets per client, 64 clients per caller.
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i <= kMaxClientSecrets; ++i)
    secrets.push_back(m->RegisterLocalClient(ctx_, admin, "c-3")->client_secret);
  EXPECT_FALSE(m->IssueToken(ctx_, "c-3", secrets.front(), {}));
  EXPECT_TRUE(m->IssueToken(ctx_, "c-3", secrets.back(), {}));
  auto oldest = m->RegisterLocalClient(ctx_, admin, "lru-0");
  for (std::size_t i = 1; i <= kMaxClientsPerRegistrar; ++i) {
    ASSERT_TRUE(m->RegisterLocalClient(ctx_, admin, "lru-" + std::to_string(i)));
  }
  EXPECT_FALSE(m->IssueToken(ctx_, "lru-0", oldest->client_secret, {}));
  EXPECT_LE(m->clientCount(), kMaxClientsPerRegistrar);

  auto denied = m->RegisterLocalClient(ctx_, Caller("u", "viewer"), "c-4");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().Message().starts_with("access is denied, auth: {sub:u"))
      << denied.error().Message();
}

TEST_F(ManagerTest, RoleImplyingClientAdminMayRegister) {
  ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("roles.yaml"), "roles:\n  operator: [oauth2_client_admin]\n"));
  auto m = Make();
  EXPECT_TRUE(m->RegisterLocalClient(ctx_, Caller("op", "operator"), "c-1"));
}

TEST_F(ManagerTest, NamesThatAreNoPlainFileNamesAreRefused) {
  auto m = Make();
  const std::string pem = sevrane::rsax::GenerateSignKeys()->PublicPEM;
  for (const std::string name : {"", ".", "..", "../x", "a/b", "a\\b", "c:d"}) {
    EXPECT_FALSE(m->SetPublicKey(ctx_, name, pem)) << name;
    EXPECT_FALSE(
        m->AuthByBearerToken(ctx_, "pki." + b64::Base64Encode(name + ":1") + "." + b64::Base64Encode("s")))
        << name;
  }
  std::size_t files = 0;
  const auto dataDir = stdfs::path(fs::DataFile("x")).parent_path();
  if (stdfs::exists(dataDir)) {
    for (const auto& e : stdfs::recursive_directory_iterator(dataDir))
      files += e.path().extension() == ".pub";
  }
  EXPECT_EQ(files, 0u);
  ASSERT_TRUE(m->SetPublicKey(ctx_, "unit-x", pem));
  EXPECT_EQ(Read(fs::DataFile("unit-x.pub")), pem);

  // What is no public key is not kept: the unit could never sign in again.
  for (const std::string garbage : {"pem", "", "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"}) {
    auto refused = m->SetPublicKey(ctx_, "unit-x", garbage);
    ASSERT_FALSE(refused) << garbage;
    EXPECT_TRUE(refused.error().Message().starts_with("invalid public key: ")) << refused.error().Message();
    EXPECT_EQ(errors::HTTPStatus(refused.error()), 400);
  }
  EXPECT_EQ(Read(fs::DataFile("unit-x.pub")), pem);
}

TEST_F(ManagerTest, SaltFile) {
  struct Case {
    std::string content;
    bool replaced;
  };
  for (const auto& c :
       {Case{"\x01\x02\x03", true}, Case{"\x00\x00\x00\x00", true}, Case{"\x12\x34\x56\x78", false}}) {
    ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("jti.salt"), c.content));
    auto m = Make();
    const auto now = Read(fs::DataFile("jti.salt"));
    ASSERT_EQ(now.size(), 4u);
    EXPECT_EQ(now != c.content, c.replaced);
    EXPECT_NE(m->saltValue(), 0u);
  }
  ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("jti.salt"), "\xff\xff\xff\xff"));
  auto m = Make();
  m->invalidateLocalTokens();
  EXPECT_EQ(Read(fs::DataFile("jti.salt")), std::string("\x00\x00\x00\x01", 4));
  EXPECT_EQ(m->saltValue(), 1u);

  // Every local token id ends in the salt.
  auto client = m->RegisterLocalClient(ctx_, Caller("morlent", "local_unit"), "morlent");
  auto token = m->IssueToken(ctx_, "morlent", client->client_secret, {});
  EXPECT_TRUE(Part(token->access_token, 1)["jti"].get<std::string>().ends_with("00000001"));

  stdfs::remove(fs::DataFile("jti.salt"));
  storage_ = std::make_shared<storage::FileStorage>(true);
  auto cfg = Config();
  cfg.generateSharedKeys = false;
  auto ro = Make(cfg);
  EXPECT_TRUE(logger_->has("WARN cannot store salt " + fs::DataFile("jti.salt") + ", storage is read-only"));
  EXPECT_NE(ro->saltValue(), 0u);
}

TEST_F(ManagerTest, LocalTokens) {
  auto m = Make();
  auto client = m->RegisterLocalClient(ctx_, Caller("morlent", "local_unit"), "morlent");
  auto issued = m->IssueToken(ctx_, "morlent", client->client_secret, {});
  ASSERT_TRUE(issued) << issued.error().Message();
  EXPECT_EQ(issued->token_type, "bearer");
  EXPECT_TRUE(issued->expires_in == 86399 || issued->expires_in == 86400) << issued->expires_in;
  EXPECT_EQ(issued->refresh_token, "---");
  EXPECT_EQ(issued->id_token, "---");

  const auto& token = issued->access_token;
  const auto dot = token.find('.');
  EXPECT_EQ(*b64::Base64URLDecode(token.substr(0, dot)),
            R"({"alg":"RS256","kid":")" + m->GetJwks(ctx_)->keys.back().kid + R"(","typ":"JWT"})");
  const auto claims = Part(token, 1);
  std::vector<std::string> keys;
  const auto dot2 = token.find('.', dot + 1);
  const auto ordered =
      nlohmann::ordered_json::parse(*b64::Base64URLDecode(token.substr(dot + 1, dot2 - dot - 1)));
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"aud", "exp", "jti", "iat", "iss", "sub", "scope", "ver"}));
  EXPECT_EQ(claims["aud"], "morlent");
  EXPECT_EQ(claims["sub"], "morlent");
  EXPECT_EQ(claims["iss"], "ovmera");
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 86400);
  EXPECT_EQ(claims["ver"], 10);
  EXPECT_EQ(claims["scope"], json::parse(R"([{"tid":"agent-1","role":"local_unit"}])"));
  char tail[9];
  std::snprintf(tail, sizeof tail, "%08x", m->saltValue());
  EXPECT_TRUE(claims["jti"].get<std::string>().ends_with(tail));
  std::string file;
  for (unsigned char ch : Read(fs::DataFile("jti.salt"))) file += platform::Sprintf("%02x", int(ch));
  EXPECT_EQ(file, tail);

  auto verified = m->AuthByBearerToken(ctx_, "Bearer " + token);
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(verified->Subject, "morlent");

  // A token lives no longer than its client: one without a secret file is gone after a restart.
  auto probe = m->RegisterLocalClient(ctx_, Caller("probe", "local_unit"), "probe");
  auto probeToken = m->IssueToken(ctx_, "probe", probe->client_secret, {})->access_token;
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, probeToken));
  m.reset();
  m = Make();
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, token));  // morlent's client came back from its file
  auto forgotten = m->AuthByBearerToken(ctx_, probeToken);
  ASSERT_FALSE(forgotten);
  EXPECT_EQ(forgotten.error().Message(), "invalid client ID");
  EXPECT_EQ(errors::HTTPStatus(forgotten.error()), 401);

  // A rotation keeps the token valid and signs new ones with the new key.
  ASSERT_TRUE(m->RegisterLocalClient(ctx_, Caller("keshlin", "local_unit"), "keshlin"));
  m->updateLocalClients();
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, token));

  m->invalidateLocalTokens();
  auto refused = m->AuthByBearerToken(ctx_, token);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "token was invalidated");
  EXPECT_EQ(Code(refused.error()), "ACCESS/BAD_JWT");
  EXPECT_EQ(errors::HTTPStatus(refused.error()), 401);

  auto garbage = m->AuthByBearerToken(ctx_, "a.b.c");
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(garbage.error().Message().starts_with("parse jwt: ")) << garbage.error().Message();

  auto agent = m->IssueAgentToken(ctx_);
  ASSERT_TRUE(agent);
  EXPECT_EQ(Part(*agent, 1)["sub"], "agent-1");
  EXPECT_EQ(Part(*agent, 1)["scope"], json::parse(R"([{"tid":"agent-1","role":"agent"}])"));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, *agent));
}

TEST_F(ManagerTest, LocalAccessTokensOnBehalfOfCallers) {
  ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("roles.yaml"), "roles:\n  local_unit: [reader, writer]\n"));
  auto m = Make();
  auto none = m->GetLocalAccessToken(ctx_, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "unable to get local token - missing source claims");

  const auto pki = Caller("unit-x", "local_unit");
  auto a = m->GetLocalAccessToken(ctx_, &pki);
  auto b = m->GetLocalAccessToken(ctx_, &pki);
  ASSERT_TRUE(a && b) << a.error().Message();
  EXPECT_NE(a->Token, b->Token);
  EXPECT_EQ(Part(a->Token, 1)["sub"], "unit-x");
  EXPECT_EQ(Part(a->Token, 1)["scope"], json::parse(R"([{"role":"reader"},{"role":"writer"}])"));

  const auto user = Caller("S-1-5-21-1-2-3-1001", "local_admin");
  auto forUser = m->GetLocalAccessToken(ctx_, &user);
  ASSERT_TRUE(forUser);
  EXPECT_EQ(Part(forUser->Token, 1)["sub"], "S-1-5-21-1-2-3-1001");
  EXPECT_EQ(Part(forUser->Token, 1)["scope"], json::parse(R"([{"role":"local_admin"}])"));

  auto client = m->RegisterLocalClient(ctx_, Caller("morlent", "local_unit"), "morlent");
  auto issued = m->IssueToken(ctx_, "morlent", client->client_secret, {});
  auto local = *m->AuthByBearerToken(ctx_, issued->access_token);
  auto cached = m->GetLocalAccessToken(ctx_, &local);
  ASSERT_TRUE(cached) << cached.error().Message();
  EXPECT_EQ(cached->Token, issued->access_token);

  local.Subject = "gone";
  auto gone = m->GetLocalAccessToken(ctx_, &local);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "invalid client ID");
  EXPECT_EQ(Code(gone.error()), "ACCESS/INVALID_CLIENT");
}

TEST_F(ManagerTest, PkiTokens) {
  auto m = Make();
  const auto shared = m->keys()->getPkiSharedKeys();
  const auto sign = [](const std::string& pem, const std::string& body) {
    auto signer = sevrane::rsax::CreateSigner(pem);
    return "pki." + b64::Base64Encode(body) + "." + b64::Base64Encode(*(*signer)->Sign(body));
  };
  const std::string once = sign(shared.PrivatePEM, "morlent:1f2e3d");
  auto ok = m->AuthByBearerToken(ctx_, once);
  ASSERT_TRUE(ok) << ok.error().Message();
  // The random part makes a sign-in single-use.
  auto replayed = m->AuthByBearerToken(ctx_, once);
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().Message(), "pki token was already used");
  EXPECT_EQ(errors::HTTPStatus(replayed.error()), 401);
  EXPECT_EQ(ok->Subject, "morlent");
  EXPECT_EQ(ok->Audience, "morlent");
  EXPECT_EQ(ok->Scope.size(), 1u);
  EXPECT_EQ(ok->Scope[0].Role, "local_unit");
  EXPECT_EQ(ok->Scope[0].TenantID, "");
  EXPECT_EQ(ok->Issuer, "");

  // A unit with its own key pair.
  auto own = sevrane::rsax::GenerateSignKeys();
  ASSERT_TRUE(m->SetPublicKey(ctx_, "unit-x", own->PublicPEM));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(own->PrivatePEM, "unit-x:abc")));

  struct Case {
    std::string token, message, code;
  };
  for (const auto& c : std::vector<Case>{
           {"pki.abc", "incorrect pki token structure", "AGENT_CORE/BAD_CREDENTIALS"},
           {"pki." + b64::Base64Encode("morlent") + ".AAAA", "incorrect pki token body structure",
            "AGENT_CORE/BAD_CREDENTIALS"},
           {"pki.!!.AAAA", "cannot decode pki token body: ", "AGENT_CORE/BAD_CREDENTIALS"},
           {"pki." + b64::Base64Encode("morlent:1") + ".!!",
            "cannot decode pki token signature: ", "AGENT_CORE/BAD_CREDENTIALS"},
           {sign(own->PrivatePEM, "morlent:1"),
            "signature verification failed: ", "AGENT_CORE/BAD_CREDENTIALS"},
           {sign(shared.PrivatePEM, "stranger:1"), "cannot create signature verifier: no key for \"stranger\"",
            "AGENT_CORE/BAD_CREDENTIALS"},
       }) {
    auto res = m->AuthByBearerToken(ctx_, c.token);
    ASSERT_FALSE(res) << c.message;
    EXPECT_TRUE(res.error().Message().starts_with(c.message)) << res.error().Message();
    EXPECT_EQ(Code(res.error()), c.code) << c.message;
    EXPECT_EQ(errors::HTTPStatus(res.error()), 401) << c.message;
  }

  ASSERT_TRUE(m->keys()->generateSharedKeys());
  auto rotated = m->AuthByBearerToken(ctx_, sign(shared.PrivatePEM, "morlent:2"));
  ASSERT_FALSE(rotated);
  EXPECT_TRUE(rotated.error().Message().starts_with("signature verification failed"))
      << rotated.error().Message();

  EXPECT_EQ(m->AuthTrustedLocalClient(ctx_, "morlent").Subject, "morlent");

  // Once a unit has a key of its own, the shared key no longer signs for it.
  const auto fresh = m->keys()->getPkiSharedKeys();
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(fresh.PrivatePEM, "morlent:3")));
  auto mine = sevrane::rsax::GenerateSignKeys();
  ASSERT_TRUE(m->SetPublicKey(ctx_, "morlent", mine->PublicPEM));
  EXPECT_FALSE(m->AuthByBearerToken(ctx_, sign(fresh.PrivatePEM, "morlent:4")));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(mine->PrivatePEM, "morlent:5")));
}

// The pair a unit is started with: made once, owner only, kept across restarts of the provider, and the only
// key its sign-ins are checked with; a stored key that differs, or a pair that cannot sign, is set right.
TEST_F(ManagerTest, AStartedUnitSignsInWithAKeyPairOfItsOwn) {
  auto m = Make();
  const auto sign = [](const std::string& pem, const std::string& body) {
    auto signer = sevrane::rsax::CreateSigner(pem);
    return "pki." + b64::Base64Encode(body) + "." + b64::Base64Encode(*(*signer)->Sign(body));
  };
  const stdfs::path prv = stdfs::path(fs::UnitStateDir("morlent")) / kUnitPrivateKeyFile;
  const stdfs::path pub = stdfs::path(fs::UnitStateDir("morlent")) / kUnitPublicKeyFile;
  ASSERT_TRUE(m->AuthByBearerToken(ctx_, sign(m->keys()->getPkiSharedKeys().PrivatePEM, "morlent:1")));

  ASSERT_TRUE(m->ProvideUnitKeys("morlent"));
  EXPECT_TRUE(logger_->has("INFO generate key pair of unit morlent"));
  const std::string own = Read(prv);
  for (const auto& file : {prv, pub}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  EXPECT_EQ(Read(fs::DataFile("morlent.pub")), Read(pub));
  EXPECT_FALSE(m->AuthByBearerToken(ctx_, sign(m->keys()->getPkiSharedKeys().PrivatePEM, "morlent:2")));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(own, "morlent:3")));

  // A restarted provider keeps the pair and its registration.
  m.reset();
  m = Make();
  ASSERT_TRUE(m->ProvideUnitKeys("morlent"));
  EXPECT_EQ(Read(prv), own);
  EXPECT_FALSE(m->AuthByBearerToken(ctx_, sign(m->keys()->getPkiSharedKeys().PrivatePEM, "morlent:4")));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(own, "morlent:5")));

  // Another key stored for the unit would lock it out: the next start stores the unit's own again.
  ASSERT_TRUE(m->SetPublicKey(ctx_, "morlent", sevrane::rsax::GenerateSignKeys()->PublicPEM));
  ASSERT_TRUE(m->ProvideUnitKeys("morlent"));
  EXPECT_EQ(Read(prv), own);
  EXPECT_EQ(Read(fs::DataFile("morlent.pub")), Read(pub));

  // A pair whose halves do not belong together is replaced.
  std::ofstream(pub) << sevrane::rsax::GenerateSignKeys()->PublicPEM;
  ASSERT_TRUE(m->ProvideUnitKeys("morlent"));
  EXPECT_TRUE(logger_->has("WARN key pair of unit morlent cannot be used, a new one replaces it: "));
  EXPECT_NE(Read(prv), own);
  EXPECT_FALSE(m->AuthByBearerToken(ctx_, sign(own, "morlent:6")));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, sign(Read(prv), "morlent:7")));

  auto refused = m->ProvideUnitKeys("../x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Message().starts_with("provide the key pair of unit ../x: "))
      << refused.error().Message();

  // A read-only agent core makes no pair: the unit signs in with the shared key.
  storage_ = std::make_shared<storage::FileStorage>(true);
  auto cfg = Config();
  cfg.generateSharedKeys = false;
  auto ro = Make(cfg);
  EXPECT_TRUE(ro->ProvideUnitKeys("keshlin"));
  EXPECT_FALSE(stdfs::exists(stdfs::path(fs::UnitStateDir("keshlin")) / kUnitPrivateKeyFile));
  EXPECT_FALSE(stdfs::exists(fs::DataFile("keshlin.pub")));
}

// A token served from the verified tokens is checked against the clock again: past its expiry it is refused.
TEST_F(ManagerTest, AVerifiedTokenIsRefusedOnceItExpires) {
  UpstreamIdp upstream;
  auto m = Make();
  ASSERT_TRUE(m->RegisterUpstream(ctx_, {"https://idp.cloud", upstream.URL()}, std::make_shared<StaticProvider>(),
                                  "tenant-9", false));
  const std::int64_t exp = Now() + 1;
  const auto token = upstream.Mint(json{{"iss", "https://idp.cloud"},
                                        {"sub", "svc"},
                                        {"jti", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
                                        {"iat", Now()},
                                        {"exp", exp}});
  ASSERT_TRUE(m->AuthByBearerToken(ctx_, token));
  ASSERT_TRUE(m->AuthByBearerToken(ctx_, token));  // from the verified tokens
  // A second more: the correction by the server's date (whole seconds, read when the local clock says expired)
  // may take up to one back.
  while (Now() <= exp + 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  upstream.SetDate(HTTPDate(std::chrono::system_clock::now()));
  auto late = m->AuthByBearerToken(ctx_, token);
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Message().starts_with("validate jwt: Authorization token expired")) << late.error().Message();
}

TEST_F(ManagerTest, UpstreamTokensAndServerTime) {
  UpstreamIdp upstream;
  const auto register_ = [&](ManagerImpl& m) {
    ASSERT_TRUE(m.RegisterUpstream(ctx_, {"https://idp.cloud", upstream.URL()},
                                   std::make_shared<StaticProvider>(), "tenant-9", false));
  };
  const json base{{"iss", "https://idp.cloud"},
                  {"sub", "svc"},
                  {"jti", "6ba7b810-9dad-11d1-80b4-00c04fd430c8"},
                  {"iat", Now()},
                  {"exp", Now() + 600}};

  auto m = Make();
  register_(*m);
  const auto accepted = upstream.Mint(base);
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, accepted));  // any jti tail
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, accepted));  // again, from the verified tokens

  struct Case {
    json patch;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{{{{"jti", "j-1"}}, "parse jti: "},
                                         {{{"jti", nullptr}}, "parse jti: "},
                                         {{{"exp", nullptr}}, "validate jwt: Authorization token expired"}}) {
    json claims = base;
    claims.merge_patch(c.patch);
    auto res = m->AuthByBearerToken(ctx_, upstream.Mint(claims));
    ASSERT_FALSE(res) << c.message;
    EXPECT_TRUE(res.error().Message().starts_with(c.message)) << res.error().Message();
    EXPECT_EQ(Code(res.error()), "ACCESS/BAD_JWT");
  }

  m->UnregisterUpstream(ctx_);
  auto untrusted = m->AuthByBearerToken(ctx_, accepted);
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().Message(), "parse jwt: invalid token, error: token issuer is not trusted");

  // Expired by the local clock, valid by the server's: accepted after one measurement in each date form.
  for (const char* form :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    auto fresh = Make();
    register_(*fresh);
    upstream.SetDate(HTTPDate(std::chrono::system_clock::now() - 5min, form));
    json late = base;
    late["exp"] = Now() - 60;
    auto res = fresh->AuthByBearerToken(ctx_, upstream.Mint(late));
    EXPECT_TRUE(res) << form << ": " << (res ? "" : res.error().Message());
    EXPECT_LT(fresh->timeDelta(), std::chrono::nanoseconds(-4min).count()) << form;

    fresh->UnregisterUpstream(ctx_);
    EXPECT_EQ(fresh->timeDelta(), 0);
    EXPECT_FALSE(fresh->AuthByBearerToken(ctx_, upstream.Mint(base)));
  }

  // A status without a usable date leaves the correction alone, with one warning.
  auto fresh = Make();
  register_(*fresh);
  upstream.SetDate("yesterday");
  json late = base;
  late["exp"] = Now() - 60;
  const int before = upstream.statusRequests;
  EXPECT_FALSE(fresh->AuthByBearerToken(ctx_, upstream.Mint(late)));
  EXPECT_FALSE(fresh->AuthByBearerToken(ctx_, upstream.Mint(late)));  // not measured again within a minute
  EXPECT_EQ(upstream.statusRequests - before, 1);
  EXPECT_EQ(fresh->timeDelta(), 0);
  EXPECT_TRUE(
      logger_->has("WARN failed to sync time: failed to get server time: parsing time \"yesterday\""));
}

TEST_F(ManagerTest, RegistrationAppliesTheTenant) {
  UpstreamIdp upstream;
  auto m = Make();
  auto client = m->RegisterLocalClient(ctx_, Caller("morlent", "local_unit"), "morlent");
  auto before = m->IssueToken(ctx_, "morlent", client->client_secret, {});

  ASSERT_TRUE(m->RegisterUpstream(ctx_, {"https://idp.cloud", upstream.URL()},
                                  std::make_shared<StaticProvider>(), "tenant-9", false));
  EXPECT_TRUE(m->AuthByBearerToken(ctx_, before->access_token));  // a reload keeps issued tokens
  auto after = m->IssueToken(ctx_, "morlent", client->client_secret, {});
  EXPECT_EQ(Part(after->access_token, 1)["scope"],
            json::parse(R"([{"tid":"tenant-9","role":"local_unit"}])"));
  EXPECT_EQ(Part(*m->IssueAgentToken(ctx_), 1)["scope"][0]["tid"], "tenant-9");

  ASSERT_TRUE(m->RegisterUpstream(ctx_, {"https://idp.cloud", upstream.URL()},
                                  std::make_shared<StaticProvider>(), "tenant-9", false));
  m->UnregisterUpstream(ctx_);
  EXPECT_EQ(m->AuthByBearerToken(ctx_, after->access_token).error().Message(), "token was invalidated");
}

// The verified tokens keep the most recently used ones up to their capacity, by exact text.
TEST(VerifiedTokens, KeepTheMostRecentlyUsedUpToCapacity) {
  verifiedTokens cache;
  const auto put = [&](const std::string& token) {
    Claims c;
    c.Subject = token;
    cache.Put(token, verifiedTokens::Hash(token), c);
  };
  const auto subject = [&](const std::string& token) {
    auto got = cache.Get(token, verifiedTokens::Hash(token));
    return got ? got->Subject : "";
  };
  for (std::size_t i = 0; i < verifiedTokens::kCapacity; ++i) put("t" + std::to_string(i));
  EXPECT_EQ(subject("t0"), "t0");  // now the most recent: t1 is the oldest
  put("t1");                       // again: refreshed, not added twice
  put("new");
  EXPECT_EQ(subject("t2"), "");
  for (const char* kept : {"t0", "t1", "t3", "new"}) EXPECT_EQ(subject(kept), kept);
  EXPECT_EQ(subject("t1x"), "");
  cache.Clear();
  EXPECT_EQ(subject("t0"), "");
  put("t0");
  EXPECT_EQ(subject("t0"), "t0");
}

}  // namespace
}  // namespace ovmera::idp
