// The identity provider's endpoints on the local server with the real provider behind them: curl as the
// caller, npm jose as the relying party that fetches /idp/keys and verifies the issued tokens.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "idp_config.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/recorder.h"
#include "platform/uuid.h"
#include "sevrane/idp_token/provider.h"
#include "test_paths.h"

namespace ovmera::comm {
namespace {

using json = nlohmann::json;
using testing::Shell;

Claims Caller(std::string sub, std::string role) {
  Claims c;
  c.Subject = std::move(sub);
  sevrane::idp_token::AccessPolicy p;
  p.Role = std::move(role);
  c.Scope = {p};
  return c;
}

// Status line, headers and body of one curl call.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
};
Reply Curl(const std::string& args) {
  const auto out = Shell("curl -s -i " + args).out;
  Reply r;
  const auto split = out.find("\r\n\r\n");
  r.head = out.substr(0, split);
  r.body = split == std::string::npos ? "" : out.substr(split + 4);
  if (r.head.size() > 12) r.status = std::stoi(r.head.substr(9, 3));
  return r;
}

json Jose(const json& request) {
  const auto run = platform::http::testing::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/oidc_verify_tool.mjs")},
      request.dump(), 30000);
  EXPECT_EQ(run.status, 0) << run.out;
  return json::parse(run.out);
}

class IdpEndpointsTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    auto cfg =
        comm::testing::TestIdpConfig(f_.logger, [](std::string_view name) { return name == "morlent"; });
    cfg.maxTokenAge = maxTokenAge_;
    auto m = idp::NewManager(std::move(cfg));
    ASSERT_TRUE(m) << m.error().Message();
    idp_ = *m;
    server_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(f_.Config()));
    SetupRestAPI(*server_, nullptr, nullptr, idp_, {}, {});
    ASSERT_TRUE(server_->Bind());
    ASSERT_TRUE(server_->ServeAsync());
    base_ = server_->Location();
  }
  void TearDown() override {
    server_->Shutdown(platform::Context::Background());
    idp_->Shutdown();
    LayoutTest::TearDown();
  }

  platform::Duration maxTokenAge_{};
  testing::ServerFixture f_;
  std::shared_ptr<idp::Manager> idp_;
  std::unique_ptr<HTTPServer> server_;
  std::string base_;
  platform::Context ctx_ = platform::Context::Background();
};

TEST_F(IdpEndpointsTest, DiscoveryKeysAndAuthorizeWithoutCredentials) {
  const auto md = Curl(base_ + "/.well-known/openid-configuration");
  ASSERT_EQ(md.status, 200) << md.head;
  const auto doc = json::parse(md.body);
  EXPECT_EQ(doc["jwks_uri"], base_ + "/idp/keys");
  EXPECT_EQ(doc["token_endpoint"], base_ + "/idp/token");
  EXPECT_EQ(doc["subject_types_supported"], json::array());

  const auto keys = Curl(base_ + "/idp/keys");
  ASSERT_EQ(keys.status, 200);
  EXPECT_NE(keys.head.find("Cache-Control: max-age=86400, must-revalidate"), std::string::npos) << keys.head;
  EXPECT_FALSE(json::parse(keys.body)["keys"].empty());

  const auto authorize = Curl(base_ + "/idp/authorize?grant_type=code");
  EXPECT_EQ(authorize.status, 200);
  EXPECT_EQ(authorize.body, "");
}

TEST_F(IdpEndpointsTest, TokenGrants) {
  const auto client = idp_->RegisterLocalClient(ctx_, Caller("morlent", "local_unit"), "morlent");
  ASSERT_TRUE(client) << client.error().Message();
  const std::string id = client->client_id, secret = client->client_secret;

  // Form fields; then Basic credentials win over a JWT-bearer grant_type.
  const auto form = Curl("-d grant_type=client_credentials -d client_id=" + id +
                         " -d client_secret=" + secret + " " + base_ + "/idp/token");
  ASSERT_EQ(form.status, 200) << form.head << form.body;
  EXPECT_NE(form.head.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(form.head.find("Pragma: no-cache"), std::string::npos);
  const auto basic =
      Curl("-u " + id + ":" + secret + " -d grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer " + base_ +
           "/idp/token");
  ASSERT_EQ(basic.status, 200) << basic.body;

  // jose fetches the key set from /idp/keys and accepts both tokens.
  const auto verified = Jose(
      {{"jwks_uri", base_ + "/idp/keys"},
       {"tokens",
        {{{"name", "form"}, {"token", json::parse(form.body)["access_token"]}, {"issuer", "ovmera"}},
         {{"name", "basic"}, {"token", json::parse(basic.body)["access_token"]}, {"issuer", "ovmera"}}}}});
  EXPECT_EQ(verified["form"]["ok"], true) << verified.dump();
  EXPECT_EQ(verified["basic"]["ok"], true) << verified.dump();
  EXPECT_EQ(verified["form"]["payload"]["sub"], "morlent");

  struct Case {
    std::string args;
    int status;
    std::string error;
    std::string description;
  } cases[] = {
      {"-d x=1", 400, "invalid_grant", "unsupported grant_type "},
      {"-d grant_type=password", 400, "invalid_grant", "unsupported grant_type password"},
      {"-X POST -u " + id + ":wrong", 401, "invalid_client", ""},
      {"-d grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer -d assertion=x", 401, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = Curl(c.args + " " + base_ + "/idp/token");
    EXPECT_EQ(r.status, c.status) << r.body;
    const auto body = json::parse(r.body);
    if (!c.error.empty()) {
      EXPECT_EQ(body["error"], c.error) << r.body;
    }
    if (!c.description.empty()) {
      EXPECT_EQ(body["error_description"], c.description) << r.body;
    }
  }
}

TEST_F(IdpEndpointsTest, ClientRegistration) {
  const auto bearer = [&](const std::string& sub, const std::string& role) {
    const Claims caller = Caller(sub, role);
    auto token = idp_->GetLocalAccessToken(ctx_, &caller);
    EXPECT_TRUE(token) << token.error().Message();
    return "-X POST -H 'Authorization: Bearer " + (token ? token->Token : "") + "' " + base_ + "/idp/clients";
  };
  const auto unit = Curl(bearer("morlent", "local_unit"));
  ASSERT_EQ(unit.status, 200) << unit.body;
  EXPECT_EQ(json::parse(unit.body)["client_id"], "morlent");
  EXPECT_FALSE(json::parse(unit.body)["client_secret"].get<std::string>().empty());

  const auto admin = Curl(bearer("root", "local_admin"));
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_TRUE(platform::ParseUUID(json::parse(admin.body)["client_id"].get<std::string>())) << admin.body;

  EXPECT_EQ(Curl("-X POST " + base_ + "/idp/clients").status, 401);

  // The agent core's own requests pass the authentication stage untouched, so they reach the handler
  // without claims.
  platform::http::Request own;
  own.method = "POST";
  own.url.path = own.request_uri = "/idp/clients";
  requestWithoutAuth(own);
  platform::http::ResponseRecorder w;
  server_->ServeHTTP(w, own);
  EXPECT_EQ(w.status(), 401);
  const auto body = json::parse(w.body());
  EXPECT_EQ(body["domain"], "ACCESS");
  EXPECT_EQ(body["code"], "INVALID_CLIENT");
  EXPECT_EQ(body["error"], "invalid_client");
  EXPECT_EQ(body["error_description"], "claims is empty");
}

// The cloud's identity provider: npm oauth2-mock-server on loopback.
class UpstreamTokenTest : public IdpEndpointsTest {
 protected:
  UpstreamTokenTest() { maxTokenAge_ = std::chrono::seconds(2); }
  void SetUp() override {
    IdpEndpointsTest::SetUp();
    port_ = platform::http::testing::FreePort();
    mock_ = std::make_unique<platform::http::testing::Background>(std::vector<std::string>{
        "node", "--no-warnings", test_paths::Source("tests/npm/oauth2_mock_idp.mjs"),
        std::to_string(port_)});
    ASSERT_TRUE(mock_->WaitForPort(port_, 10000)) << mock_->Log();
    address_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  platform::Result<void> Register() {
    auto provider = PLATFORM_TRY(sevrane::idp_token::NewProviderEx(
        {.Address = address_, .ClientID = "agent-1", .ClientSecret = "secret", .NoRefresh = true}));
    return idp_->RegisterUpstream(ctx_, {"http://localhost:" + std::to_string(port_), address_}, provider,
                                  "tenant-1", false);
  }
  std::string Assertion(const std::string& sub, const std::string& role) {
    const Claims caller = Caller(sub, role);
    auto token = idp_->GetLocalAccessToken(ctx_, &caller);
    EXPECT_TRUE(token) << token.error().Message();
    return token ? token->Token : "";
  }
  Reply Exchange(const std::string& assertion) {
    return Curl("-d grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer -d scope=a -d assertion=" +
                assertion + " " + base_ + "/idp/token");
  }
  int TokenRequests() const {
    const std::string log = mock_->Log();
    int n = 0;
    for (auto at = log.find("token request"); at != std::string::npos; at = log.find("token request", at + 1))
      ++n;
    return n;
  }

  int port_ = 0;
  std::string address_;
  std::unique_ptr<platform::http::testing::Background> mock_;
};

TEST_F(UpstreamTokenTest, JwtBearerGrant) {
  const std::string unit = Assertion("morlent", "local_unit");
  const auto unregistered = Exchange(unit);
  EXPECT_EQ(unregistered.status, 503) << unregistered.body;
  EXPECT_EQ(json::parse(unregistered.body)["code"], "AGENT_NOT_REGISTERED");

  ASSERT_TRUE(Register());
  const auto granted = Exchange(unit);  // a reload keeps the local tokens issued before
  ASSERT_EQ(granted.status, 200) << granted.body;
  const auto token = json::parse(granted.body);
  EXPECT_EQ(token["token_type"], "bearer");
  EXPECT_EQ(token["refresh_token"], "---");
  EXPECT_GT(token["expires_in"].get<int>(), 0);
  const auto verified = Jose({{"jwks_uri", address_ + "/idp/keys"},
                              {"tokens",
                               {{{"name", "up"},
                                 {"token", token["access_token"]},
                                 {"issuer", "http://localhost:" + std::to_string(port_)}}}}});
  EXPECT_EQ(verified["up"]["ok"], true) << verified.dump();
  EXPECT_EQ(TokenRequests(), 1);

  // A plain local user's token is refused, and so is the upstream token itself; the upstream is not asked.
  const auto user = Exchange(Assertion("bob", "local_user"));
  EXPECT_EQ(user.status, 400) << user.body;
  EXPECT_EQ(json::parse(user.body)["error"], "invalid_grant") << user.body;
  EXPECT_NE(Exchange(token["access_token"]).status, 200);
  EXPECT_EQ(TokenRequests(), 1);
  EXPECT_TRUE(Exchange(Assertion("root", "local_admin")).status == 200);

  // An expired assertion fails as any expired token does, before the upstream is asked.
  const int asked = TokenRequests();
  const std::string soon = Assertion("morlent", "local_unit");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto expired = Exchange(soon);
  EXPECT_EQ(expired.status, 401) << expired.body;
  EXPECT_EQ(TokenRequests(), asked);

  idp_->UnregisterUpstream(ctx_);
  EXPECT_EQ(Exchange(Assertion("morlent", "local_unit")).status, 503);
}

}  // namespace
}  // namespace ovmera::comm
