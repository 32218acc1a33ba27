#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/reg/detail/protocol.h"
#include "ovmera/internal/reg/state.h"
#include "ovmera/tests/fake_management_server.h"
#include "platform/http/client.h"
#include "platform/os/pipe.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::reg {
namespace {

namespace http = platform::http;
using nlohmann::json;
using regtest::FakeServer;

std::shared_ptr<http::Transport> Transport() {
  return http::NewTransport();
}

Data Stored(const std::string& server) {
  Data data;
  data.ID = "agent-1";
  data.Registration.Server = server;
  return data;
}

const std::string kToken = R"({"token_type":"Bearer","access_token":"T1"})";

TEST(ServerAddress, Normalisation) {
  struct Case {
    std::string given;
    bool cloud;
    std::string want;  // empty: refused with err
    std::string err;
  };
  const Case cases[] = {
      {"backup.example", false, "https://backup.example:9877", ""},
      {"backup.example", true, "https://backup.example", ""},
      {"http://backup.example:8080// ", false, "http://backup.example:8080", ""},
      {"https://[::1]", false, "https://[::1]:9877", ""},
      {"", false, "", "no server url specified"},
      {"backup.example:port", false, "", "invalid port"},
      {"https://bad host", false, "", "cannot parse server url, error: "},
      // Cut as the given text is: nothing after the last slash but an empty query or fragment.
      {"https://backup.example/?", false, "https://backup.example:9877", ""},
      {"https://backup.example/a/#/", true, "https://backup.example/a", ""},
      {"https://backup.example/a?b/", true, "https://backup.example/a?b", ""},
      {"back%3Aup", false, "https://back%3Aup:9877", ""},  // a colon of the name stays escaped
  };
  for (const auto& c : cases) {
    Registration r;
    r.Server = c.given;
    r.IsCloud = c.cloud;
    auto got = checkServAddress(r);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.given;
      EXPECT_TRUE(got.error().Message().starts_with(c.err)) << got.error().Message();
      EXPECT_EQ(errors::HTTPStatus(got.error()), 400);
    } else {
      ASSERT_TRUE(got) << c.given << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
      r.Server = *got;
      auto again = checkServAddress(r);
      ASSERT_TRUE(again) << *got;
      EXPECT_EQ(*again, *got) << "normalised once more";
    }
  }
}

TEST(BasicAuth, DecodingAndLocalHosts) {
  auto both = decodeBasicAuth("basic " + sevrane::cryptox::Base64Encode("u:p:q"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->user, "u");
  EXPECT_EQ(both->password, "p:q");
  auto empty = decodeBasicAuth("Basic ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->user.empty() && empty->password.empty());
  EXPECT_FALSE(decodeBasicAuth("Basic " + sevrane::cryptox::Base64Encode("nocolon")));
  EXPECT_FALSE(decodeBasicAuth("Basic !!!"));

  for (const char* local : {"localhost", "localhost:9877", "127.0.0.1", "[::1]:9877", "127.3.2.1"}) {
    EXPECT_TRUE(isLocalHost(local)) << local;
  }
  for (const char* other : {"https://localhost", "backup.example", "10.0.0.1:9877", "localhost.example"}) {
    EXPECT_FALSE(isLocalHost(other)) << other;
  }
}

TEST(Setup, CredentialsChooseTheAuthorization) {
  FakeServer fake;
  fake.Answer("POST /idp/token", 200, kToken);
  const std::string basic = "Basic " + sevrane::cryptox::Base64Encode("user:pa ss");

  {  // a user's password: the password grant, form encoded, with Origin
    Data data = Stored(fake.URL());
    data.Registration.Origin = "https://portal.example";
    auto state = reg::Setup(platform::Context::Background(), basic, nullptr, Transport(), data);
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_EQ(state->auth, "Bearer T1");
    auto seen = fake.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "grant_type=password&password=pa+ss&username=user");
    EXPECT_EQ(seen[0].contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seen[0].origin, "https://portal.example");
    EXPECT_EQ(seen[0].authorization, "");
  }
  {  // no text and an own client: the agent token at the stored identity provider
    Data data = Stored(fake.URL());
    data.Oauth.Client = {"client-1", "secret-1"};
    data.Oauth.Idp.Addr = fake.URL();
    auto state = reg::Setup(platform::Context::Background(), "", nullptr, Transport(), data);
    ASSERT_TRUE(state) << state.error().Message();
    EXPECT_EQ(state->auth, "Bearer T1");
    EXPECT_EQ(fake.Requests().back().body,
              "client_id=client-1&client_secret=secret-1&grant_type=client_credentials");
  }
  const auto before = fake.Requests().size();
  for (const std::string& text : {std::string("Bearer caller"), std::string("BASIC xyz")}) {
    auto state = reg::Setup(platform::Context::Background(), text, nullptr, Transport(), Stored(fake.URL()));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->auth, text);
  }
  auto zmq = reg::Setup(platform::Context::Background(), "", nullptr, Transport(), Stored(fake.URL()),
                        Settings{.ZmqAuthorization = "configured"});
  ASSERT_TRUE(zmq);
  EXPECT_EQ(zmq->auth, "configured");
  EXPECT_EQ(Settings().ZmqAuthorization, "sne ibwpx");
  EXPECT_EQ(fake.Requests().size(), before);
}

TEST(Setup, Refusals) {
  FakeServer fake;
  fake.Answer("POST /idp/token", 401, R"({"error":"invalid_client","error_description":"unknown client"})");
  fake.Answer("POST /api/2/idp/token", 403, R"({"error":"access_denied","error_description":"locked"})");
  const std::string basic = "Basic " + sevrane::cryptox::Base64Encode("u:p");

  Data own = Stored(fake.URL());
  own.Oauth.Client = {"c", "s"};
  auto invalid = reg::Setup(platform::Context::Background(), "", nullptr, Transport(), own);
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(errors::IsOauth2BadClient(invalid.error()));
  EXPECT_EQ(errors::HTTPStatus(invalid.error()), 401);
  EXPECT_EQ(invalid.error().Message(), "setting up registration state: set agent token: POST " + fake.URL() +
                                           "/idp/token: unknown client");

  Data cloud = Stored(fake.URL());
  cloud.Registration.IsCloud = true;
  fake.Answer("GET /api/1/accounts?login=u", 200, R"({"server_url":")" + fake.URL() + R"("})");
  auto denied = reg::Setup(platform::Context::Background(), basic, nullptr, Transport(), cloud);
  ASSERT_FALSE(denied);
  // The lookup answered a plain http address: no password is sent to it.
  EXPECT_TRUE(denied.error().Message().starts_with("setting up registration state: datacenter discovery: "))
      << denied.error().Message();
  for (const auto& seen : fake.Requests()) EXPECT_EQ(seen.body.find("password"), std::string::npos);

  struct Case {
    std::string auth, server, want;
  };
  const Case cases[] = {
      {"Basic " + sevrane::cryptox::Base64Encode("nocolon"), "localhost",
       "setting up registration state: invalid credentials"},
      {"Basic ", "https://localhost", "setting up registration state: credentials are not specified"},
      {"Basic ", "backup.example", "setting up registration state: credentials are not specified"},
  };
  for (const auto& c : cases) {
    auto state = reg::Setup(platform::Context::Background(), c.auth, nullptr, Transport(), Stored(c.server));
    ASSERT_FALSE(state) << c.server;
    EXPECT_EQ(state.error().Message(), c.want);
    EXPECT_EQ(errors::HTTPStatus(state.error()), 401);
  }
}

}  // namespace
}  // namespace ovmera::reg

namespace ovmera::reg {
namespace {

const std::string kRegistered = R"({"oauth":{"client_id":"client-9","client_secret":"secret-9"},)"
                                R"("registration_id":"r-1","tenant":{"id":"t-1","name":"Tenant"},)"
                                R"("services":[{"name":"a","api":["/x"]}],"extra":{"n":1}})";

platform::Result<State> Ready(FakeServer& fake, kit::RawJson metadata = nullptr) {
  fake.Answer("POST /idp/token", 200, kToken);
  return reg::Setup(platform::Context::Background(), "Bearer user", std::move(metadata), Transport(),
                    Stored(fake.URL()), Settings{.CoreVersion = "1.12.0", .CoreBuild = "7"});
}

// A local installation: api_gateway.json under a temporary root, its discovery service on the pipe stand-in.
TEST(Setup, LocalInstallationUsesTheGatewaysServiceAccount) {
  const auto root = std::filesystem::temp_directory_path() / ("reg-local-" + std::to_string(getpid()));
  std::filesystem::remove_all(root);
  setenv("DIRLINK_FOLDER_ROOT", root.c_str(), 1);
  setenv("DIRLINK_PIPE_DIR", (root / "pipes").c_str(), 1);
  FakeServer fake;
  fake.Answer("POST /idp/token", 200, kToken);
  Data data = Stored("127.0.0.1");
  data.Oauth.Idp.Addr = fake.URL();

  auto missing = reg::Setup(platform::Context::Background(), "Basic ", nullptr, Transport(), data);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "setting up registration state: not local installation: credentials are not specified");

  std::filesystem::create_directories(root / "pipes");
  std::string seenBody;
  http::testing::TestServer discovery(
      http::ServerConfig{.handler =
                             [&](http::ResponseWriter& w, http::Request& r) {
                               seenBody = http::ReadBody(r).value_or("");
                               (void)w.Write(R"({"client_id":"gw-id","client_secret":"gw-secret"})");
                             }},
      http::ListenUnix(platform::os::PipeSocketPath("gateway.sock")).value());
  const auto config = root / "var/lib/Quenlor/ApiGateway/api_gateway.json";
  std::filesystem::create_directories(config.parent_path());
  std::ofstream(config) << R"({"discovery":{"source":"gateway.sock"},"other":1})";

  auto state = reg::Setup(platform::Context::Background(), "Basic ", nullptr, Transport(), data);
  unsetenv("DIRLINK_FOLDER_ROOT");
  unsetenv("DIRLINK_PIPE_DIR");
  std::filesystem::remove_all(root);
  ASSERT_TRUE(state) << state.error().Message();
  EXPECT_EQ(state->auth, "Bearer T1");
  EXPECT_EQ(json::parse(seenBody)["service"], "local_agent_core");
  EXPECT_EQ(json::parse(seenBody)["frontend"], json::array());
  EXPECT_EQ(json::parse(seenBody)["pass_through"], json::array());
  EXPECT_EQ(json::parse(seenBody)["disable_cache_control"], json::array());
  EXPECT_EQ(json::parse(seenBody)["rewrite_rules"], nullptr);
  EXPECT_EQ(json::parse(seenBody)["register_oauth2_client"], true);
  EXPECT_EQ(fake.Requests().back().body,
            "client_id=gw-id&client_secret=gw-secret&grant_type=client_credentials");
}

TEST(Register, DryRunRegistrationAndAcknowledgement) {
  FakeServer fake;
  fake.Answer("POST /api/agent_manager/v2/agent_registrations?dry_run=true", 202, "not json at all");
  fake.Answer("POST /api/agent_manager/v2/agent_registrations", 201, kRegistered);
  fake.Answer("PUT /api/agent_manager/v2/agent_registrations/r-1", 204, "");
  // Merged unit metadata holds its numbers as doubles; the request carries them as integers.
  auto state = Ready(fake, json::parse(R"({"meta":{"unit":{"schema_ver":2.0,"ratio":0.5}}})"));
  ASSERT_TRUE(state) << state.error().Message();
  ASSERT_TRUE(state->CheckRegister(platform::Context::Background()));
  auto done = state->Register(platform::Context::Background());
  ASSERT_TRUE(done) << done.error().Message();

  EXPECT_EQ(done->data.Oauth.Client.ID, "client-9");
  EXPECT_EQ(done->data.Oauth.Client.Secret, "secret-9");
  EXPECT_EQ(done->data.Registration.TenantName, "Tenant");
  EXPECT_EQ(done->data.Registration.Metadata, json::parse(R"({"extra":{"n":1}})"));
  ASSERT_EQ(done->units.size(), 1u);
  EXPECT_EQ(done->units[0].Name, "a");
  EXPECT_EQ(done->units[0].Routes, std::vector<std::string>{"/x"});
  EXPECT_EQ(done->units[0].Location, fake.URL());

  auto seen = fake.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].target, "/api/agent_manager/v2/agent_registrations?dry_run=true");
  EXPECT_EQ(seen[0].authorization, "Bearer user");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_NE(seen[0].body.find(R"("schema_ver":2})"), std::string::npos) << seen[0].body;
  EXPECT_NE(seen[0].body.find(R"("ratio":0.5)"), std::string::npos);
  EXPECT_EQ(seen[2].target, "/idp/token");
  EXPECT_EQ(seen[2].body, "client_id=client-9&client_secret=secret-9&grant_type=client_credentials");
  EXPECT_EQ(seen[3].method, "PUT");
  EXPECT_EQ(seen[3].authorization, "Bearer T1");
}

TEST(Register, FailuresKeepNoData) {
  FakeServer fake;
  fake.Answer("POST /api/agent_manager/v2/agent_registrations", 200, kRegistered);
  fake.Answer("PUT /api/agent_manager/v2/agent_registrations/r-1", 500, "boom");
  auto state = Ready(fake);
  ASSERT_TRUE(state);
  auto ack = state->Register(platform::Context::Background());
  ASSERT_FALSE(ack);
  EXPECT_TRUE(ack.error().Message().starts_with(
      "registering with agent manager: acknowledging agent manager registration: PUT "))
      << ack.error().Message();

  fake.Answer("POST /api/agent_manager/v2/agent_registrations", 200, R"({"tenant":[]})");
  auto bad = Ready(fake)->Register(platform::Context::Background());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("agent_registrations: parsing response body: "), std::string::npos)
      << bad.error().Message();
  EXPECT_EQ(errors::FindDomainError(bad.error())->model().Code, "UNMARSHAL_ERROR");

  fake.Answer("POST /api/agent_manager/v2/agent_registrations?dry_run=true", 409,
              R"({"domain":"AGENT_MANAGER","code":"CONFLICT"})");
  auto dry = Ready(fake)->CheckRegister(platform::Context::Background());
  ASSERT_FALSE(dry);
  EXPECT_EQ(errors::HTTPStatus(dry.error()), 409);
  EXPECT_TRUE(dry.error().Message().starts_with("test registration with agent manager: POST "));
}

TEST(Unregister, ForcedDeleteAndAgentQuery) {
  FakeServer fake;
  fake.Answer("DELETE /api/agent_manager/v2/agents/agent-1?force=true", 204, "");
  fake.Answer("GET /api/agent_manager/v2/agents/agent-1", 200,
              R"({"id":"agent-1","hostname":"h","units":[{"name":"u1"}]})");
  Registration r;
  r.Server = fake.URL();
  ASSERT_TRUE(reg::Unregister(platform::Context::Background(), "Bearer user", Transport(), r, {}, "agent-1"));
  auto agent = Ready(fake)->GetRegisteredAgentInfo(platform::Context::Background());
  ASSERT_TRUE(agent) << agent.error().Message();
  EXPECT_EQ(agent->Hostname, "h");

  fake.Answer("DELETE /api/agent_manager/v2/agents/agent-1?force=true", 401,
              R"({"error":"invalid_client","error_description":"gone"})");
  auto refused =
      reg::Unregister(platform::Context::Background(), "Bearer user", Transport(), r, {}, "agent-1");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::IsOauth2BadClient(refused.error()));
  EXPECT_TRUE(refused.error().Message().starts_with("canceling registration with agent manager: DELETE "));

  r.Server = "127.0.0.1:1";  // nothing listens
  auto unreachable =
      reg::Unregister(platform::Context::Background(), "Bearer user", Transport(), r, {}, "agent-1");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(errors::FindDomainError(unreachable.error())->model().Code, "NETWORK_ERROR");
}

TEST(ValidateMetadata, RestrictedFields) {
  struct Case {
    std::string metadata;
    std::string err;  // empty: accepted
  };
  const Case cases[] = {
      {R"({})", ""},
      {R"({"Hostname":"","meta":{"x":1},"installer_version":null})", ""},
      {R"({"Hostname":"h"})", "validating metadata: rewriting restricted field hostname in registration"},
      {R"({"platform":{"arch":"X64"}})",
       "validating metadata: rewriting restricted field Platform.arch in registration"},
      {R"({"core_version":{"current":{"build":"7"}}})",
       "validating metadata: rewriting restricted field AgentCoreVersion.Current.build in registration"},
      {R"({"timezone":""})", "validating metadata: rewriting restricted field timezone in registration"},
      {R"({"installer_version":{}})",
       "validating metadata: rewriting restricted field installer_version in registration"},
      {R"({"deployment_tag":5})", "validating metadata: rewriting restricted field in registration"},
  };
  for (const auto& c : cases) {
    auto r = ValidateMetadata(json::parse(c.metadata));
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.metadata << ": " << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.metadata;
      EXPECT_EQ(r.error().Message(), c.err);
      EXPECT_NE(platform::As<ErrRewritingRegistration>(r.error()), nullptr);
    }
  }
}

}  // namespace
}  // namespace ovmera::reg
