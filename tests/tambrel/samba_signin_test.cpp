// The whole sign-in road with independent peers: a relying party on an OpenID Connect library (tests/npm)
// signs a directory user in through the tambrel program, which checks the password through the stand-in
// agent core's routing and the quorvane program against the Samba domain controller of the test run; the
// ID tokens are checked again by a separate JOSE library.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "curl.h"
#include "peer.h"
#include "platform/io.h"
#include "samba.h"
#include "zarn/zarntest/agent_core.h"

namespace tambrel {
namespace {

namespace peers = platform::http::testing;
namespace phttp = platform::http;
using dirlink::fixtures::SambaDC;

constexpr const char* kBindCred = "0b7f6a52-3c1d-4e8a-9f20-6d5c4b3a2e10";
constexpr const char* kClientSecret = "rp-cl1ent-s3cret";
constexpr const char* kWrongPassword = "Not-Her-Pass-9";
constexpr const char* kAlice = "alice@corp.example.test";

std::string Logging(const std::string& service) {
  return "tolvik:\n  service_name: " + service + "\n  observability:\n    skelmar:\n      level: debug\n";
}

// The two programs as units of one stand-in agent core that routes /login and /ds to quorvane, quorvane
// registered with the DC, tambrel with one relying party whose redirect URI is on loopback.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    core.PutCredential(kBindCred, SambaDC::kAdmin, SambaDC::kAdminPassword);
    core.RouteUnit("morlent", {"/login", "/ds"}, "auth-unit");
    core.ServeCloud([](phttp::ResponseWriter& w, phttp::Request&) { w.WriteHeader(200); });

    for (const char* d : {"etc", "data", "log", "tmp"})
      std::filesystem::create_directories(dir.path() + "/" + d);
    dir.Write("etc/connector.yaml",
              Logging("quorvane") + "http:\n  port: 0\ndatabases:\n  type: sqlite\n  dsn: quorvane.db\n");
    quorvane = std::make_unique<peers::Service>(QUORVANE_BINARY,
                                                std::vector<std::string>{"-config", "connector.yaml"},
                                                UnitEnv("morlent"), dir.path() + "/quorvane.log");
    for (int i = 0; i < 500 && !core.UnitLocations().contains("morlent"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(core.UnitLocations().contains("morlent")) << quorvane->Log();
    const std::string location = core.UnitLocations().at("morlent");
    connector = "http://127.0.0.1:" + location.substr(location.rfind(':') + 1);
    const CurlReply registered = Direct("/ds", json{{"domain", SambaDC::kRealm},
                                                    {"controller", SambaDC::kHost},
                                                    {"directory_service", "samba"},
                                                    {"port", SambaDC::kPort},
                                                    {"credentials_id", kBindCred},
                                                    {"use_ssl", false},
                                                    {"timeout_sec", 20}});
    ASSERT_EQ(registered.status, 201) << registered.body << quorvane->Log();

    const int port = peers::FreePort();
    host = "http://127.0.0.1:" + std::to_string(port);
    redirect_uri = "http://127.0.0.1:" + std::to_string(peers::FreePort()) + "/cb";
    dir.Write("etc/tambrel.yaml",
              Logging("tambrel") + "http:\n  port: " + std::to_string(port) + "\nhost: " + host +
                  "\nswitch_user_url: https://cloud.test/login\nclients:\n  - client_id: rp\n"
                  "    client_secret: " +
                  kClientSecret + "\n    redirect_uris: [\"" + redirect_uri + "\"]\n");
    tambrel =
        std::make_unique<peers::Service>(TAMBREL_BINARY, std::vector<std::string>{"-config", "tambrel.yaml"},
                                         UnitEnv("tambrel"), dir.path() + "/tambrel.log");
    ASSERT_TRUE(tambrel->WaitForLog("Tambrel service is up")) << tambrel->Log();
  }

  // Both programs stop cleanly, and no password of the run stands in their output.
  void TearDown() override {
    std::vector<std::string> secrets = {SambaDC::kAdminPassword, kClientSecret, kWrongPassword};
    for (const char* user : {"alice", "gwen", "dave", "erin"}) secrets.push_back(SambaDC::UserPassword(user));
    for (auto* p : {tambrel.get(), quorvane.get()}) {
      if (p == nullptr) continue;
      p->Signal(SIGTERM);
      EXPECT_EQ(p->Wait(), 0) << p->Log();
      for (const auto& secret : secrets) EXPECT_EQ(p->Log().find(secret), std::string::npos) << secret;
    }
  }

  std::map<std::string, std::string> UnitEnv(const std::string& unit) const {
    return {{"AGENT_UNIT_NAME", unit},
            {"AGENT_LOCATION", core.Location()},
            {"AGENT_UNIT_CFG_DIR", dir.path() + "/etc"},
            {"AGENT_UNIT_DATA_DIR", dir.path() + "/data"},
            {"AGENT_UNIT_LOG_DIR", dir.path() + "/log"},
            {"AGENT_UNIT_TEMP_DIR", dir.path() + "/tmp"}};
  }

  // A JSON request straight to quorvane, with a token of the role it checks.
  CurlReply Direct(const std::string& path, const json& doc) {
    sevrane::idp_token::Claims claims;
    claims.Subject = "test";
    claims.Scope.push_back({.Role = "auth-unit"});
    return Curl({"-H", "Authorization: Bearer " + core.MintToken(claims), "-H",
                 "Content-Type: application/json", "--data-binary", doc.dump(), connector + path});
  }

  // The identifier quorvane's /login gives for a user.
  std::string UserID(const std::string& login, const std::string& password) {
    const CurlReply r = Direct("/login", json{{"username", login}, {"password", password}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? r.Doc().value("id", "") : "";
  }

  // What the relying party saw for request (the client's settings filled in).
  json RelyingParty(json request) {
    const json defaults = {{"issuer", host},
                           {"client_id", "rp"},
                           {"client_secret", kClientSecret},
                           {"redirect_uri", redirect_uri},
                           {"switch_user_uri", "http://rp.test/switch"}};
    for (const auto& [k, v] : defaults.items())
      if (!request.contains(k)) request[k] = v;
    const auto run = peers::RunProgram(
        {"node", "--no-warnings", std::string(DIRLINK_SOURCE_DIR) + "/tests/npm/oidc_rp.mjs"}, request.dump(),
        90000);
    EXPECT_EQ(run.status, 0) << run.out;
    json seen = json::parse(run.out, nullptr, false);
    EXPECT_TRUE(seen.is_object() && !seen.contains("error")) << run.out;
    return seen.is_object() ? seen : json::object();
  }

  // A sign-in as alice (or as login with its password).
  json SignIn(json extra = json::object()) {
    json request = {{"login_hint", kAlice}, {"password", SambaDC::UserPassword("alice")}};
    request.update(extra);
    return RelyingParty(request);
  }

  SambaDC dc;
  peers::TempDir dir;
  zarn::zarntest::AgentCore core{{.units = {"morlent", "tambrel"}}};
  std::unique_ptr<peers::Service> quorvane;
  std::unique_ptr<peers::Service> tambrel;
  std::string connector;
  std::string host;
  std::string redirect_uri;
};

TEST_F(Road, AliceAndGwenSignInAndBothLibrariesAcceptTheTokens) {
  const std::string alice = UserID(kAlice, SambaDC::UserPassword("alice"));
  ASSERT_FALSE(alice.empty());

  const json seen = SignIn();
  EXPECT_EQ(seen["discovered"]["issuer"], host);
  EXPECT_EQ(seen["discovered"]["token_endpoint"], host + "/oauth2/token");
  ASSERT_EQ(seen["hops"].size(), 2u) << seen.dump();
  for (const auto& hop : seen["hops"]) EXPECT_EQ(hop["status"], 303) << hop;
  EXPECT_EQ(seen["page"]["status"], 200);
  EXPECT_TRUE(seen["page"]["type"].get<std::string>().starts_with("text/html")) << seen["page"];
  EXPECT_EQ(seen["logon"]["status"], 200);
  EXPECT_TRUE(seen["back"].get<std::string>().starts_with(redirect_uri + "?")) << seen["back"];
  ASSERT_TRUE(seen["callback"]["ok"].get<bool>()) << seen["callback"];
  ASSERT_TRUE(seen["jose"]["ok"].get<bool>()) << seen["jose"];
  const json& claims = seen["callback"]["claims"];
  EXPECT_EQ(claims, seen["jose"]["payload"]);
  EXPECT_EQ(claims["iss"], host);
  EXPECT_EQ(claims["aud"], "rp");
  EXPECT_EQ(claims["sub"], alice);
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 600);
  EXPECT_EQ(claims["nonce"], seen["sent"]["nonce"]);
  EXPECT_EQ(seen["jose"]["header"]["alg"], "RS256");
  // The password reached quorvane through the agent core's routing.
  EXPECT_EQ(core.Count("POST /login"), 1);

  const std::string gwen = UserID("gwendolyn@corp.example.test", SambaDC::UserPassword("gwen"));
  const json upn =
      SignIn({{"login_hint", "gwendolyn@corp.example.test"}, {"password", SambaDC::UserPassword("gwen")}});
  ASSERT_TRUE(upn["callback"]["ok"].get<bool>()) << upn["callback"];
  EXPECT_TRUE(upn["jose"]["ok"].get<bool>()) << upn["jose"];
  EXPECT_EQ(upn["callback"]["claims"]["sub"], gwen);
  EXPECT_NE(gwen, alice);

  // The password grant of an authenticated client: the subject is also the audience.
  const json grant = SignIn({{"grant", "password"}});
  ASSERT_TRUE(grant["grant"]["ok"].get<bool>()) << grant["grant"];
  ASSERT_TRUE(grant["jose"]["ok"].get<bool>()) << grant["jose"];
  EXPECT_EQ(grant["jose"]["payload"]["sub"], alice);
  EXPECT_EQ(grant["jose"]["payload"]["aud"], alice);
}

TEST_F(Road, RefusalsReachTheUser) {
  struct Case {
    std::string name, login, password;
  };
  const Case refused[] = {
      {"wrong password", kAlice, kWrongPassword},
      {"disabled", "dave@corp.example.test", SambaDC::UserPassword("dave")},
      {"expired", "erin@corp.example.test", SambaDC::UserPassword("erin")},
  };
  for (const auto& c : refused) {
    const json seen = SignIn({{"login_hint", c.login}, {"password", c.password}});
    EXPECT_EQ(seen["logon"]["status"], 401) << c.name << seen.dump();
    EXPECT_NE(seen["logon"]["body"].dump().find("InvalidCredentials"), std::string::npos) << c.name;
    EXPECT_FALSE(seen.contains("callback")) << c.name;
  }
  const int logins = core.Count("POST /login");
  EXPECT_EQ(logins, 3);

  // A login that differs from the hint in letter case only never reaches the directory.
  const json other_case = SignIn({{"login", "Alice@corp.example.test"}});
  EXPECT_EQ(other_case["logon"]["status"], 400) << other_case.dump();
  EXPECT_EQ(core.Count("POST /login"), logins);

  // With quorvane stopped, the routing answers 502 and the sign-in fails.
  quorvane->Signal(SIGTERM);
  EXPECT_EQ(quorvane->Wait(), 0) << quorvane->Log();
  const json down = SignIn();
  EXPECT_EQ(down["logon"]["status"], 500) << down.dump();
  EXPECT_NE(tambrel->Log().find("logon failed"), std::string::npos) << tambrel->Log();
  EXPECT_NE(tambrel->Log().find("StatusCode: 502"), std::string::npos) << tambrel->Log();
}

TEST_F(Road, WhatTheRelyingPartyChecks) {
  const json state = SignIn({{"expect_state", "another-state"}});
  EXPECT_FALSE(state["callback"]["ok"].get<bool>());
  EXPECT_NE(state["callback"]["error"].get<std::string>().find("state mismatch"), std::string::npos) << state;

  const json nonce = SignIn({{"expect_nonce", "another-nonce"}, {"again", true}});
  EXPECT_FALSE(nonce["callback"]["ok"].get<bool>());
  EXPECT_NE(nonce["callback"]["error"].get<std::string>().find("nonce mismatch"), std::string::npos) << nonce;
  EXPECT_EQ(nonce["again"]["status"], 400) << nonce["again"];
  EXPECT_NE(nonce["again"]["body"].get<std::string>().find("auth code already used"), std::string::npos)
      << nonce["again"];

  const json secret = SignIn({{"client_secret", "not-the-secret"}});
  EXPECT_EQ(secret["callback"]["status"], 401) << secret["callback"];

  const std::string unregistered = redirect_uri + "/other";
  const json redirect = SignIn({{"redirect_uri", unregistered}});
  EXPECT_EQ(redirect["page"]["status"], 400) << redirect.dump();
  EXPECT_TRUE(redirect["hops"].empty()) << redirect.dump();
  EXPECT_FALSE(redirect.contains("logon"));
  EXPECT_EQ(core.Count("POST /login"), 3);
}

TEST_F(Road, ThroughTheRealPageInChromium) {
  const json seen = SignIn({{"chromium", "/usr/bin/chromium"}});
  EXPECT_EQ(seen["page"]["login"], kAlice) << seen.dump();
  EXPECT_EQ(seen["logon"]["status"], 200) << seen.dump();
  ASSERT_TRUE(seen["back"].is_string()) << seen.dump();
  EXPECT_TRUE(seen["back"].get<std::string>().starts_with(redirect_uri + "?")) << seen["back"];
  ASSERT_TRUE(seen["callback"]["ok"].get<bool>()) << seen["callback"];
  ASSERT_TRUE(seen["jose"]["ok"].get<bool>()) << seen["jose"];
  EXPECT_EQ(seen["callback"]["claims"]["sub"], UserID(kAlice, SambaDC::UserPassword("alice")));
}

}  // namespace
}  // namespace tambrel
