// Two agent cores' local servers on loopback, one joined to the other's "/.apn" with a bearer token of the
// other's identity provider: requests to each local API through channels in both directions (the
// connection manager's dialer "apn"), and tunnels refused without an accepted token (curl as the client).
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "idp_config.h"
#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "platform/http/client.h"

namespace ovmera::comm {
namespace {

using namespace std::chrono_literals;
using testing::Shell;
namespace http = platform::http;

// One agent core's server with its own connection manager; "/where" answers whether the request came
// over the tunnel.
struct Core {
  Core(testing::ServerFixture& f, std::string id) : logger(log::logtest::recordingLogger::make()) {
    HTTPServerConfig cfg = f.Config();
    cfg.AgentID = std::move(id);
    cfg.ServerLogger = logger;
    cfg.Connections = connections;
    cfg.ApnDisabled = false;
    cfg.NoLocal = true;
    server = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
    server->router().Get("/where", [id = cfg.AgentID](http::ResponseWriter& w, http::Request& r) {
      (void)w.Write(id + (isUpstreamCall(r) ? " tunnel" : " local"));
    });
  }
  void Start() {
    EXPECT_TRUE(server->Bind());
    EXPECT_TRUE(server->ServeAsync());
  }
  // GET http://<peer><path> over a channel of the "apn" dialer; the body, or the error's text.
  std::string Get(const std::string& peer, const std::string& path) {
    http::Client c(http::NewTransport({.dial = connections->CustomDialer("apn")}),
                   http::ClientOptions{.timeout = 10s});
    auto resp = c.Get(platform::Context::Background(), "http://" + peer + path);
    if (!resp) return "error: " + resp.error().Message();
    return std::to_string(resp->status_code) + " " + platform::io::ReadAll(*resp->body).value_or("");
  }

  std::shared_ptr<log::logtest::recordingLogger> logger;
  std::shared_ptr<ConnectionManager> connections = std::make_shared<ConnectionManager>();
  std::unique_ptr<HTTPServer> server;
};

class ApnWiringTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    idp_ = PLATFORM_TRY_OR_FAIL(idp::NewManager(comm::testing::TestIdpConfig(
        f_.logger, [](std::string_view) { return false; }, "gw")));
  }
  void TearDown() override {
    Stop();
    idp_->Shutdown();
    LayoutTest::TearDown();
  }

  // A gateway core with the identity provider's routes and an agent core, both serving.
  void Start() {
    gw_ = std::make_unique<Core>(f_, "gw");
    SetupRestAPI(*gw_->server, nullptr, nullptr, idp_, {}, {});
    gw_->Start();
    agent_ = std::make_unique<Core>(f_, "agent");
    agent_->Start();
    apn::setRetryPause(*agent_->server->device(), 50ms);
  }
  void Stop() {
    for (auto* core : {agent_.get(), gw_.get()}) {
      if (core) core->server->Shutdown(platform::Context::Background());
    }
    agent_.reset();
    gw_.reset();
  }

  std::string Token(const std::string& subject = "agent",
                    std::vector<sevrane::idp_token::AccessPolicy> roles = {
                        {.ResourceNamespace = "apn", .Role = "requestor"}}) {
    return testing::TunnelPeerToken(*idp_, subject, std::move(roles));
  }
  void Join(const std::string& kind, std::string token) {
    const std::string where = gw_->server->Location().substr(std::string_view("http://").size());
    ASSERT_TRUE(agent_->server->device()->Join("apn://gw@" + kind + "(" + where + ")/.apn",
                                               [token] { return platform::Result<std::string>(token); }));
  }
  // The agent's first carrier failure line, waited for up to 5 s.
  std::string CarrierFailure() {
    for (int i = 0; i < 500; ++i) {
      for (const auto& line : agent_->logger->lines()) {
        if (line.find("cannot carry traffic to") != std::string::npos) return line;
      }
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

  testing::ServerFixture f_;
  std::shared_ptr<idp::Manager> idp_;
  std::unique_ptr<Core> gw_, agent_;
};

TEST_F(ApnWiringTest, RequestsBothWaysThroughChannels) {
  for (const std::string kind : {"ws", "http"}) {
    SCOPED_TRACE(kind);
    Start();
    Join(kind, Token());
    // The agent's local API from the gateway (the dial waits for the agent's stream), and back.
    EXPECT_EQ(gw_->Get("agent", "/where"), "200 agent tunnel");
    EXPECT_EQ(agent_->Get("gw:80", "/where"), "200 gw tunnel");
    const std::string metadata = agent_->Get("gw", "/.well-known/openid-configuration");
    EXPECT_EQ(metadata.rfind("200 {", 0), 0u) << metadata;
    // The same route over TCP carries no tunnel mark.
    EXPECT_EQ(Shell("curl -s " + agent_->server->Location() + "/where").out, "agent local");
    EXPECT_TRUE(agent_->logger->has("listening apn on apn(agent)"));
    Stop();
  }
}

// The gateway stops while the agent's tunnel is up: its servers do not wait for the tunnel, which ends as
// the gateway's device leaves.
TEST_F(ApnWiringTest, ShutdownEndsWithAnAgentConnected) {
  for (const std::string kind : {"ws", "http"}) {
    SCOPED_TRACE(kind);
    Start();
    Join(kind, Token());
    ASSERT_EQ(gw_->Get("agent", "/where"), "200 agent tunnel");
    auto stopped =
        std::async(std::launch::async, [this] { gw_->server->Shutdown(platform::Context::Background()); });
    const bool ended = stopped.wait_for(30s) == std::future_status::ready;
    if (!ended) agent_->server->device()->Leave();  // frees the gateway, so the test can go on
    EXPECT_TRUE(ended);
    stopped.wait();
    gw_.reset();
    Stop();
  }
}

TEST_F(ApnWiringTest, TunnelsNeedAnAcceptedBearerToken) {
  Start();
  const std::string url = gw_->server->Location() + "/.apn";
  // A good token opens a tunnel only for the id it was issued to, and only when it grants the tunnel.
  const std::string agent = "-H 'Authorization: Bearer " + Token() + "' --data-binary tvnk";
  const std::string unit = "-H 'Authorization: Bearer " + Token("unit", {}) + "' --data-binary tvnk";
  const std::pair<const char*, std::string> cases[] = {
      {"no token, http stream", "-H 'X-Apn-Hello: x' --data-binary tvnk"},
      {"bad token, http stream", "-H 'X-Apn-Hello: x' -H 'Authorization: Bearer bad' --data-binary tvnk"},
      {"another's id", "-H 'X-Apn-Hello: gw' " + agent},
      {"no tunnel role", "-H 'X-Apn-Hello: unit' " + unit},
      {"bad token, websocket",
       "-H 'X-Apn-Hello: x' -H 'Authorization: Bearer bad' -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
       "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=='"},
  };
  for (const auto& [name, args] : cases) {
    EXPECT_EQ(Shell("curl -s -m 5 -o /dev/null -w '%{http_code}' " + args + " " + url).out, "401") << name;
  }
  // A joining agent whose token the gateway refuses is turned away before it streams; so is one that
  // announces an id its token was not issued to.
  Join("ws", "not-a-token");
  const std::string failure = CarrierFailure();
  EXPECT_NE(failure.find("response status 401"), std::string::npos) << failure;
  agent_->server->device()->Leave();
  Join("http", Token("other"));
  const std::string refused =
      "apn: server refused tunnel from agent: apn: the token of other does not let it announce itself as agent";
  for (int i = 0; i < 500 && !gw_->logger->has(refused); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gw_->logger->has(refused));
}

}  // namespace
}  // namespace ovmera::comm
