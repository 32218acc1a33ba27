// The credentials routes over HTTP: curl as the client, the credential logic over SQLite with the built-in
// encryptor, bearer tokens of the stand-in agent core's identity provider checked by the real token parser,
// the in-process tenant tree service and an account-server stand-in for the tenant conversions.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/http/handlers/handlers.h"
#include "keshlin/internal/http/server/middleware.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "logic_config.h"
#include "platform/http/router.h"
#include "platform/http/tests/test_server.h"
#include "platform/uuid.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/idp_token/parser.h"
#include "sevrane/tenants/tests/fake_tree.h"
#include "zarn/zarntest/agent_core.h"

namespace keshlin::handlers {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
using nlohmann::json;
using platform::http::testing::Curl;
using platform::http::testing::CurlReply;
using sevrane::scopes::AccessPolicy;

const platform::Context kCtx = platform::Context::Background();
constexpr const char* kTenantUUID = "6f1c2a4e-8b1d-4c3a-9e2f-0a1b2c3d4e5f";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The account server's tenant resolution: tenant 42 is kTenantUUID.
class AccountServer {
 public:
  AccountServer()
      : server_(http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) {
          std::lock_guard lock(mu);
          paths.push_back(r.url.path + " " + r.header.Get("Authorization"));
          w.Header().Set("Content-Type", "application/json");
          w.WriteHeader(status);
          (void)w.Write(std::string(R"({"items":[{"id":42,"uuid":")") + kTenantUUID + R"("}]})");
        }}) {}
  std::string URL() const { return "http://" + server_.addr; }
  std::mutex mu;
  int status = 200;
  std::vector<std::string> paths;

 private:
  http::testing::TestServer server_;
};

class FixedToken final : public sevrane::idp_token::Provider {
 public:
  platform::Result<sevrane::idp_token::Token> GetToken(const platform::Context&,
                                                       const std::vector<std::string>&) override {
    if (fail) return platform::Fail(platform::Error::New("issuer down"));
    return sevrane::idp_token::Token{.Data = "svc", .Scope = {}, .Expires = {}};
  }
  bool fail = false;
};

struct Options {
  bool authorization = true;  // a token parser trusting the stand-in agent core
  bool forceNoAuthorization = false;
  bool premise = false;
  bool converter = true;
  std::vector<std::string> publicVersions = {"v1"};
};

class HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("keshlin-handlers-" + platform::NewUUID());
    fs::create_directories(dir_);
    storage::Settings settings;
    settings.Storage.DriverName = "sqlite3";
    settings.Storage.AutoMigrateUp = true;
    settings.Storage.DataSourceName = "creds.db";
    store_ = storage::New(kCtx, dir_.string(), "", "", log_.Logger(), settings).value();
    env::EncryptionConfig enc;
    enc.Type = "builtin";
    enc.Builtin.MasterKeyFile = "master.key";
    encryptor_ = encryption::New(kCtx, enc, "credentials_store", "node", nullptr, dir_.string(), *store_,
                                 log_.Logger())
                     .value();
    tree_.SetReply("par", "2", " /1/");
  }
  void TearDown() override {
    server_.reset();
    (void)store_->Close();
    fs::remove_all(dir_);
  }

  void Start(Options o = {}) {
    logic::ServiceLogicConfig config =
        testing::TestLogicConfig(store_, encryptor_, tree_.Address(), log_.Logger());
    config.ForceNoAuthorization = o.forceNoAuthorization;
    config.PremiseDeployment = o.premise;
    if (o.converter) {
      config.TenantHash = std::make_shared<plessor::TenantHash>(account_.URL());
      config.TokenProvider = provider_;
    }
    std::shared_ptr<sevrane::idp_token::Parser> parser;
    if (o.authorization) {
      sevrane::idp_token::ParserOptions po;
      po.TrustedIssuers = {{core_.Issuer(), core_.Location()}};
      po.SkipClaimsValidation = true;
      parser = sevrane::idp_token::NewParser(po).value();
    }
    router_ = std::make_shared<http::Router>();
    handlers_ =
        std::make_unique<LogicHandlers>(logic::NewServiceLogic(std::move(config)).value(), log_.Logger());
    const auto middleware =
        keshlin::http::server::NewMiddleware(parser, "credentials_store", "", nullptr, log_.Logger());
    handlers_->Register("/api/credentials_store", {"v3", "v2", "v1"}, *middleware, *router_);
    handlers_->Register("/api/keshlin", {"v3"}, *middleware, *router_);
    handlers_->RegisterPublicAPI("/api", o.publicVersions, *middleware, *router_);
    server_ =
        std::make_unique<http::testing::TestServer>(http::ServerConfig{.handler = router_->AsHandler()});
  }

  std::string Token(std::vector<AccessPolicy> policies, std::int64_t exp = 0, std::int64_t nbf = 0) {
    sevrane::idp_token::Claims claims;
    claims.Subject = "caller";
    claims.Scope = std::move(policies);
    claims.ExpiresAt = exp;
    claims.NotBefore = nbf;
    return core_.MintToken(claims);
  }
  static AccessPolicy Policy(std::string tenant, std::string role) {
    return AccessPolicy{
        .TenantID = std::move(tenant), .ResourceNamespace = "credentials_store", .Role = std::move(role)};
  }
  std::string Owner() { return Token({Policy("1", "owner"), Policy("1", "consumer")}); }

  // One request by curl; token "" sends no Authorization; body "" sends none.
  CurlReply Call(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& token = "<owner>") {
    std::vector<std::string> args{"-g", "-X", method};
    if (!token.empty())
      args.push_back("-H"), args.push_back("Authorization: Bearer " + (token == "<owner>" ? Owner() : token));
    if (!body.empty()) {
      for (const char* a : {"-H", "Content-Type: application/json", "--data-binary"}) args.push_back(a);
      args.push_back(body);
    }
    args.push_back(server_->URL(path));
    return Curl(args);
  }
  std::string Create(const std::string& base, const json& body, const std::string& query = "?tenant_id=1") {
    auto r = Call("POST", base + "/credentials" + query, body.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? r.Doc().at("id").get<std::string>() : "";
  }

  fs::path dir_;
  monitoring::testing::LogRecords log_;
  std::shared_ptr<storage::Storage> store_;
  std::shared_ptr<encryption::Encryptor> encryptor_;
  sevrane::tenants::testing::FakeTree tree_;
  zarn::zarntest::AgentCore core_;
  AccountServer account_;
  std::shared_ptr<FixedToken> provider_ = std::make_shared<FixedToken>();
  std::shared_ptr<http::Router> router_;
  std::unique_ptr<LogicHandlers> handlers_;
  std::unique_ptr<http::testing::TestServer> server_;
};

const std::string kSecret = sevrane::cryptox::Base64Encode("s3cr3t-text");
const std::string kOther = sevrane::cryptox::Base64Encode("other-text");

json LDAP(std::string_view subTypeKey) {
  return json{{"scope", {{"type", "ldap"}, {std::string(subTypeKey), "bind"}}},
              {"identity", "cn=svc"},
              {"description", "bind account"},
              {"secret", kSecret}};
}

TEST_F(HandlersTest, EveryRouteInEveryVersion) {
  Start();
  struct Version {
    std::string version, subType, created, sessionBound;
  } versions[] = {{"v3", "subtype", "created_at", "session_bound"},
                  {"v2", "subType", "createdAt", "sessionBound"},
                  {"v1", "subType", "createdAt", "sessionBound"}};
  for (const auto& v : versions) {
    SCOPED_TRACE(v.version);
    const std::string base = "/api/credentials_store/" + v.version;
    const std::string id = Create(base, LDAP(v.subType));
    const std::string object = base + "/credentials/" + id;

    auto got = Call("GET", object + "?include_secret=true");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(got.headers["content-type"], "application/json");
    json doc = got.Doc();
    EXPECT_EQ(doc["id"], id);
    EXPECT_EQ(doc["tenant"], "1");
    EXPECT_EQ(doc["scope"][v.subType], "bind");
    EXPECT_EQ(doc["secret"], kSecret);
    EXPECT_TRUE(doc.contains(v.created)) << doc;
    EXPECT_FALSE(doc.contains(v.sessionBound)) << doc;

    EXPECT_EQ(
        Call("PUT", object + "/identity_and_secret", json{{"identity", "cn=new"}, {"secret", kOther}}.dump())
            .status,
        204);
    EXPECT_EQ(Call("PUT", object + "/description", R"({"description": "renamed"})").status, 204);
    doc = Call("GET", object + "?include_secret=1").Doc();
    EXPECT_EQ(doc["identity"], "cn=new");
    EXPECT_EQ(doc["secret"], kOther);
    EXPECT_EQ(doc["description"], "renamed");

    auto listed = Call("GET", base + "/credentials?tenant_id=1");
    ASSERT_EQ(listed.status, 200) << listed.body;
    ASSERT_EQ(listed.Doc()["items"].size(), 1u) << listed.body;
    EXPECT_EQ(listed.Doc()["items"][0]["id"], id);
    EXPECT_FALSE(listed.Doc()["items"][0].contains("secret"));
    EXPECT_EQ(listed.Doc()["cursors"], json::object());

    const std::string ext = "app-" + v.version + "@scope";
    EXPECT_EQ(Call("POST", object + "/external_ids", json{{"id", ext}}.dump()).status, 204);
    auto exts = Call("GET", object + "/external_ids");
    ASSERT_EQ(exts.status, 200) << exts.body;
    EXPECT_EQ(exts.Doc(), (json{{"items", {ext}}, {"cursors", json::object()}}));
    EXPECT_EQ(Call("GET", base + "/credentials/" + ext).Doc()["id"], id);
    const std::string other = Create(base, LDAP(v.subType));
    EXPECT_EQ(Call("PUT", base + "/credentials/" + ext + "/id", json{{"id", other}}.dump()).status, 204);
    EXPECT_EQ(Call("GET", base + "/credentials/" + ext).Doc()["id"], other);
    EXPECT_EQ(Call("DELETE", base + "/credentials/" + other + "/external_ids/" + ext).status, 204);
    EXPECT_EQ(Call("GET", base + "/credentials/" + ext).status, 404);

    EXPECT_EQ(Call("DELETE", object).status, 204);
    EXPECT_EQ(Call("DELETE", base + "/credentials/" + other).status, 204);
    auto gone = Call("GET", object);
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(
        gone.body,
        R"({"domain":"General","code":"NotFound","reason":"NotFound","debug":{"msg":"Credentials object not found"}})");
  }
  // The agent core's base path, as the directory connector's client speaks it: "subType", no content type.
  auto created =
      Curl({"-X", "POST", "-H", "Authorization: Bearer " + Owner(), "-H", "Content-Type:", "--data-binary",
            LDAP("subType").dump(), server_->URL("/api/keshlin/v3/credentials?tenant_id=1")});
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_EQ(created.Doc().size(), 1u);
  const std::string id = created.Doc()["id"];
  auto read = Call("GET", "/api/keshlin/v3/credentials/" + id + "?include_secret=true");
  EXPECT_EQ(read.Doc()["identity"], "cn=svc");
  EXPECT_EQ(sevrane::cryptox::Base64Decode(read.Doc()["secret"].get<std::string>()).value(), "s3cr3t-text");
  EXPECT_EQ(Call("DELETE", "/api/keshlin/v3/credentials/" + id).status, 204);
  EXPECT_TRUE(Call("DELETE", "/api/keshlin/v3/credentials/" + id).body.find("Credentials object not found") !=
              std::string::npos);
}

TEST_F(HandlersTest, StatusTable) {
  Start();
  const std::string base = "/api/credentials_store/v3";
  const std::string id = Create(base, LDAP("subtype"));
  Create(base,
         json{{"scope", {{"type", "ldap"}, {"subtype", "bind"}}}, {"identity", "x"}, {"id", "taken@s"}});
  const auto err = [](std::string code, std::string msg) {
    return json{{"domain", "General"}, {"code", code}, {"reason", code}, {"debug", {{"msg", msg}}}};
  };
  const std::string viewer = Token({Policy("1", "viewer")});
  struct Case {
    std::string name, method, path, body, token;
    int status;
    json answer;  // null: only the status is checked
  } cases[] = {
      {"empty body", "POST", base + "/credentials?tenant_id=1", "", "<owner>", 400, nullptr},
      {"no metadata", "POST", base + "/credentials?tenant_id=1", R"({"secret":")" + kSecret + "\"}",
       "<owner>", 400, err("BadRequest", "Bad credentials metadata")},
      {"bad secret", "POST", base + "/credentials?tenant_id=1",
       R"({"scope":{"type":"ldap","subtype":"bind"},"identity":"x","secret":"not base64!"})", "<owner>", 400,
       err("BadRequest", "Bad secret format in credential object")},
      {"bad limit", "GET", base + "/credentials?limit=x", "", "<owner>", 400, nullptr},
      {"bad order", "GET", base + "/credentials?order=up(id)", "", "<owner>", 400,
       err("BadRequest", "invalid order mode: up")},
      {"reversed brackets", "GET", base + "/credentials?order=)id(", "", "<owner>", 400, nullptr},
      {"no token", "GET", base + "/credentials/" + id, "", "", 401, nullptr},
      {"bad token", "GET", base + "/credentials/" + id, "", "forged", 401, nullptr},
      {"viewer creates", "POST", base + "/credentials?tenant_id=1", LDAP("subtype").dump(), viewer, 403,
       nullptr},
      {"viewer reads a secret", "GET", base + "/credentials/" + id + "?include_secret=true", "", viewer, 403,
       nullptr},
      {"unknown", "GET", base + "/credentials/none", "", "<owner>", 404,
       err("NotFound", "Credentials object not found")},
      {"no route", "GET", base + "/nothing", "", "<owner>", 404, nullptr},
      {"wrong method", "PATCH", base + "/credentials/" + id, "", "<owner>", 405, nullptr},
      {"external ID taken", "POST", base + "/credentials/" + id + "/external_ids", R"({"id":"taken@s"})",
       "<owner>", 409, err("Conflict", "External IDs conflict for >1 credential objects")},
      {"expired", "GET", base + "/credentials/" + id, "", Token({Policy("1", "owner")}, Now() - 10), 419,
       err("AuthenticationTimeout", "Authorization token timed out or not valid yet")},
      {"not yet valid", "GET", base + "/credentials/" + id, "", Token({Policy("1", "owner")}, 0, Now() + 600),
       419, err("AuthenticationTimeout", "Authorization token timed out or not valid yet")},
      {"unknown hash", "POST", base + "/secrets:generate", R"({"hash":{"type":"md5"}})", "<owner>", 500,
       err("InternalServerError", "unknown hash type")},
      {"ttl past the clock", "POST", base + "/credentials?tenant_id=1",
       R"({"scope":{"type":"ldap","subtype":"bind"},"identity":"x","ttl":8000000000})", "<owner>", 400,
       err("BadRequest", "Bad credentials TTL")},
      {"null secret", "POST", base + "/credentials?tenant_id=1",
       R"({"scope":{"type":"ldap","subtype":"bind"},"identity":"x","secret":null})", "<owner>", 400,
       err("BadRequest", "Request is malformed: secret: null is not a base64 text.")},
      {"broken JSON", "POST", base + "/credentials?tenant_id=1", R"({"scope":)", "<owner>", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call(c.method, c.path, c.body, c.token);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.answer.is_null()) {
      EXPECT_EQ(r.Doc(), c.answer);
    }
    if (c.status != 404 && c.status != 405) {
      auto doc = r.Doc();
      EXPECT_EQ(doc["code"], doc["reason"]);
    }
  }
  auto empty = Call("POST", base + "/credentials?tenant_id=1", "");
  EXPECT_TRUE(empty.Doc()["debug"]["msg"].get<std::string>().starts_with("Request is malformed: "))
      << empty.body;
  // The parser's own tags stay out of the answer.
  auto broken = Call("POST", base + "/credentials?tenant_id=1", "{\"scope\":");
  EXPECT_THAT(broken.Doc()["debug"]["msg"].get<std::string>(),
              ::testing::AllOf(::testing::StartsWith("Request is malformed: "),
                               ::testing::Not(::testing::HasSubstr("json.exception"))));
  // A web page's plain-text or form post is not read as JSON; a body past the bound is refused whole.
  const auto typed = [&](const std::string& type, const std::string& bodyArg) {
    return Curl({"-X", "POST", "-H", "Authorization: Bearer " + Owner(), "-H", "Content-Type: " + type,
                 "--data-binary", bodyArg, server_->URL(base + "/credentials?tenant_id=1")});
  };
  EXPECT_EQ(typed("text/plain", LDAP("subtype").dump()).status, 415);
  EXPECT_EQ(typed("application/x-www-form-urlencoded", LDAP("subtype").dump()).status, 415);
  EXPECT_EQ(typed("Application/JSON; charset=utf-8", LDAP("subtype").dump()).status, 201);
  const fs::path large = dir_ / "large.json";
  {
    json big = LDAP("subtype");
    big["description"] = std::string(2 << 20, 'd');
    std::ofstream(large) << big.dump();
  }
  auto tooLarge = typed("application/json", "@" + large.string());
  EXPECT_EQ(tooLarge.status, 413) << tooLarge.body;
  EXPECT_EQ(tooLarge.Doc()["code"], "RequestEntityTooLarge");
  auto noToken = Call("GET", base + "/credentials/" + id, "", "");
  EXPECT_TRUE(
      noToken.Doc()["debug"]["msg"].get<std::string>().starts_with("Authorization token parse failed: "));
}

TEST_F(HandlersTest, AnObjectIsReachedOnlyThroughItsOwnTenant) {
  Start();
  const std::string base = "/api/credentials_store/v3";
  const std::string id = Create(base, LDAP("subtype"));  // tenant 1
  const std::string child = Token({Policy("2", "owner"), Policy("2", "consumer")});
  const std::string object = base + "/credentials/" + id;
  const auto refused = ::testing::AnyOf(403, 404);
  for (const std::string& query : {std::string(), std::string("?tenant_id=2"), std::string("?tenant_id=1")}) {
    SCOPED_TRACE(query);
    const std::string q = query.empty() ? "?" : query + "&";
    EXPECT_THAT(Call("GET", object + q + "include_secret=true", "", child).status, refused);
    EXPECT_THAT(Call("GET", object + query, "", child).status, refused);
    EXPECT_THAT(Call("PUT", object + "/description" + query, R"({"description":"taken"})", child).status,
                refused);
    EXPECT_THAT(Call("PUT", object + "/identity_and_secret" + query,
                     R"({"identity":"cn=thief","secret":"dGFrZW4="})", child)
                    .status,
                refused);
    EXPECT_THAT(Call("DELETE", object + query, "", child).status, refused);
  }
  const auto kept = Call("GET", object + "?include_secret=true");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(kept.Doc()["identity"], "cn=svc");
  EXPECT_EQ(kept.Doc()["description"], "bind account");
  EXPECT_EQ(kept.Doc()["secret"], kSecret);
}

TEST_F(HandlersTest, IDsFlagsAndSecretGeneration) {
  Start();
  const std::string base = "/api/credentials_store/v3";
  json body = LDAP("subtype");
  body["id"] = "dir/bind@scope";
  const std::string id = Create(base, body);
  auto slashed = Call("GET", base + "/credentials/dir%2Fbind@scope");
  ASSERT_EQ(slashed.status, 200) << slashed.body;
  EXPECT_EQ(slashed.Doc()["id"], id);
  EXPECT_EQ(Call("GET", base + "/credentials/dir%2Xbind@scope").status, 400);  // a bad escape is a bad ID
  // A generic read-only role reads as a viewer: the object, not its secret.
  const std::string generic =
      Token({AccessPolicy{.TenantID = "1", .ResourceNamespace = "generic", .Role = "readonly"}});
  EXPECT_EQ(Call("GET", base + "/credentials/" + id, "", generic).status, 200);
  EXPECT_EQ(Call("GET", base + "/credentials/" + id + "?include_secret=true", "", generic).status, 403);

  for (const auto& [flag, withSecret] : std::vector<std::pair<std::string, bool>>{{"true", true},
                                                                                  {"True", true},
                                                                                  {"TRUE", true},
                                                                                  {"t", true},
                                                                                  {"1", true},
                                                                                  {"yes", false},
                                                                                  {"tRue", false},
                                                                                  {"false", false},
                                                                                  {"", false}}) {
    SCOPED_TRACE(flag);
    EXPECT_EQ(Call("GET", base + "/credentials/" + id + "?include_secret=" + flag).Doc().contains("secret"),
              withSecret);
  }

  auto generated = Call("POST", base + "/secrets:generate", "{}");
  ASSERT_EQ(generated.status, 200) << generated.body;
  EXPECT_FALSE(generated.Doc().contains("hash")) << generated.body;
  EXPECT_FALSE(sevrane::cryptox::Base64Decode(generated.Doc()["secret"].get<std::string>()).value().empty());
  auto hashed =
      Call("POST", base + "/secrets:generate",
           json{{"secret", kSecret}, {"hash", {{"type", "bcrypt"}, {"bcrypt", {{"cost", 4}}}}}}.dump());
  ASSERT_EQ(hashed.status, 200) << hashed.body;
  EXPECT_EQ(hashed.Doc()["secret"], kSecret);
  EXPECT_EQ(hashed.Doc()["hash"]["type"], "bcrypt");
  EXPECT_TRUE(hashed.Doc()["hash"]["formatted"].get<std::string>().starts_with("$2")) << hashed.body;
}

TEST_F(HandlersTest, SecretGenerationNeedsATokenWhenAuthorizationIsOn) {
  Start({.authorization = false});
  auto r = Call("POST", "/api/credentials_store/v3/secrets:generate", "{}", "");
  EXPECT_EQ(r.status, 401) << r.body;
  EXPECT_EQ(r.Doc()["code"], "UnauthorizedRequest");
}

TEST_F(HandlersTest, SecretGenerationWithoutAuthorization) {
  Start({.authorization = false, .forceNoAuthorization = true});
  EXPECT_EQ(Call("POST", "/api/credentials_store/v3/secrets:generate", "{}", "").status, 200);
}

TEST_F(HandlersTest, Paging) {
  Start();
  const std::string base = "/api/credentials_store/v3";
  std::set<std::string> created;
  for (int i = 0; i < 230; ++i) {
    json body = LDAP("subtype");
    body["id"] = "obj" + std::to_string(i);
    created.insert(Create(base, body));
  }
  for (const auto& [limit, count] :
       std::vector<std::pair<std::string, std::size_t>>{{"0", 100}, {"500", 100}, {"7", 7}}) {
    EXPECT_EQ(Call("GET", base + "/credentials?tenant_id=1&limit=" + limit).Doc()["items"].size(), count)
        << limit;
  }
  // Forward through "after"; then back from the last page through "before": every object once.
  const auto page = [&](const std::string& query) {
    return Call("GET", base + "/credentials?tenant_id=1&" + query).Doc();
  };
  std::vector<std::string> forward;
  std::size_t lastPageSize = 0;
  std::string lastBefore;
  std::string query = "limit=40";
  for (int i = 0; i < 20; ++i) {
    auto doc = page(query);
    if (doc["items"].empty()) {
      EXPECT_EQ(doc["cursors"], json::object());
      break;
    }
    for (const auto& item : doc["items"]) forward.push_back(item["id"]);
    lastPageSize = doc["items"].size();
    lastBefore = doc["cursors"]["before"];
    query = "after=" + http::QueryEscape(doc["cursors"]["after"].get<std::string>());
  }
  EXPECT_EQ(forward.size(), created.size());
  EXPECT_EQ(std::set<std::string>(forward.begin(), forward.end()), created);
  EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end()));
  EXPECT_EQ(lastPageSize, 30u);

  std::vector<std::string> backward;
  query = "before=" + http::QueryEscape(lastBefore);
  for (int i = 0; i < 20; ++i) {
    auto doc = page(query);
    if (doc["items"].empty()) break;
    for (const auto& item : doc["items"]) backward.push_back(item["id"]);
    query = "before=" + http::QueryEscape(doc["cursors"]["before"].get<std::string>());
  }
  std::sort(backward.begin(), backward.end());
  EXPECT_EQ(backward, std::vector<std::string>(forward.begin(), forward.end() - 30));
}

TEST_F(HandlersTest, PublicAPI) {
  Start({.publicVersions = {"v1", "v2"}});
  auto created = Call("POST", std::string("/api/v1/credentials?tenant_id=") + kTenantUUID,
                      LDAP("subtype").dump(), Token({Policy("42", "owner"), Policy("42", "consumer")}));
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.Doc()["id"];
  auto read = Call("GET", "/api/v1/credentials/" + id + "?include_secret=true", "",
                   Token({Policy("42", "owner"), Policy("42", "consumer")}));
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.Doc()["tenant"], kTenantUUID);
  EXPECT_EQ(read.Doc()["secret"], kSecret);
  EXPECT_TRUE(read.Doc().contains("created_at"));
  EXPECT_FALSE(read.Doc().contains("origin"));
  EXPECT_EQ(account_.paths, (std::vector<std::string>{"/api/2/tenants:resolve_uuids bearer svc",
                                                      "/api/2/tenants:resolve_ids bearer svc"}));

  struct Case {
    std::string name, method, path;
    int status;
    std::string msg;  // the start of debug "msg"
  } cases[] = {
      {"not a UUID", "POST", "/api/v1/credentials?tenant_id=42", 500,
       "convert tenant uuid to id: parse tenant uuid 42: "},
      {"no list route", "GET", "/api/v1/credentials", 405, ""},
      {"no data version", "POST", "/api/v2/credentials", 500,
       "create credentials: get data version: invalid API version"},
      {"no data version to read", "GET", "/api/v2/credentials/" + id, 500,
       "get credentials: get data version: invalid API version"},
      {"delete", "DELETE", "/api/v1/credentials/" + id, 204, ""},
      {"deleted", "GET", "/api/v1/credentials/" + id, 404, "Credentials object not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Call(c.method, c.path, c.method == "POST" ? LDAP("subtype").dump() : "",
                  Token({Policy("42", "owner")}));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.msg.empty()) {
      EXPECT_TRUE(r.Doc()["debug"]["msg"].get<std::string>().starts_with(c.msg)) << r.body;
    }
  }
  // Without a tenant the caller's own is taken.
  EXPECT_EQ(
      Call("POST", "/api/v1/credentials", LDAP("subtype").dump(), Token({Policy("42", "owner")})).status,
      201);
  provider_->fail = true;
  auto noToken =
      Call("POST", std::string("/api/v1/credentials?tenant_id=") + "0a1b2c3d-8b1d-4c3a-9e2f-0a1b2c3d4e5f",
           LDAP("subtype").dump(), Token({Policy("42", "owner")}));
  EXPECT_EQ(noToken.Doc()["debug"]["msg"], "convert tenant uuid to id: get auth token: issuer down");
}

TEST_F(HandlersTest, PublicAPIOnPremisesAndWithoutConverter) {
  Start({.premise = true, .converter = false});
  const std::string tenant = kTenantUUID;
  auto created = Call("POST", "/api/v1/credentials?tenant_id=" + tenant, LDAP("subtype").dump(),
                      Token({Policy(tenant, "owner"), Policy(tenant, "consumer")}));
  ASSERT_EQ(created.status, 201) << created.body;
  auto read = Call("GET", "/api/v1/credentials/" + created.Doc()["id"].get<std::string>(), "",
                   Token({Policy(tenant, "owner")}));
  EXPECT_EQ(read.status, 500);
  EXPECT_EQ(read.Doc()["debug"]["msg"], "convert tenant id to uuid: undefined plessor");
  auto direct = Call("GET", "/api/credentials_store/v3/credentials/" + created.Doc()["id"].get<std::string>(),
                     "", Token({Policy(tenant, "owner")}));
  EXPECT_EQ(direct.Doc()["tenant"], tenant);
  EXPECT_TRUE(account_.paths.empty());
}

}  // namespace
}  // namespace keshlin::handlers
