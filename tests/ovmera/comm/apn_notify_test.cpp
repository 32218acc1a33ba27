// A gateway agent core's local server with notifications on: agents' devices dial its "/.apn" and the
// management server (a fake behind the routing proxy's upstream route) learns who is connected and that
// the gateway exists; before registration the reports fail and are retried.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "idp_config.h"
#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/apn/testing/management.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "platform/uuid.h"

namespace ovmera::comm {
namespace {

using namespace std::chrono_literals;
using apn::testing::fakeManagement;
namespace http = platform::http;

// The machine's upstream side as the routing proxy sees it: a fixed upstream token.
class upstreamTokens final : public idp::ClientIdpAPI {
 public:
  platform::Result<idp::AccessToken> GetLocalAccessToken(const platform::Context&, const Claims*) override {
    return idp::AccessToken{.Token = "local"};
  }
  platform::Result<idp::AccessToken> GetUpstreamAccessToken(const platform::Context&,
                                                            const Claims*) override {
    return idp::AccessToken{.Token = "machine-token"};
  }
  void InvalidateUpstreamTokenProviderCache(const platform::Context&) override {}
  platform::Result<std::string> IssueAgentToken(const platform::Context&) override {
    return std::string("agent");
  }
  platform::Result<void> RegisterUpstream(const platform::Context&, const idp::TrustedIssuer&,
                                          std::shared_ptr<sevrane::idp_token::Provider>, std::string_view,
                                          bool) override {
    return {};
  }
  void UnregisterUpstream(const platform::Context&) override {}
};

class ApnNotifyTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    idp_ = PLATFORM_TRY_OR_FAIL(idp::NewManager(testing::TestIdpConfig(
        f_.logger, [](std::string_view) { return false; }, "gw")));
    HTTPServerConfig cfg = f_.Config();
    cfg.AgentID = "gw";
    cfg.ApnDisabled = false;
    cfg.NoLocal = true;
    cfg.ApnNotifier = {.Enabled = true, .MaxBatchDelay = 50ms, .StateReportInterval = 200ms};
    gw_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
    SetupRestAPI(*gw_, nullptr, nullptr, idp_, {}, {});
    gw_->routingProxy().setup(nullptr, std::make_shared<upstreamTokens>(), nullptr);
  }
  void TearDown() override {
    for (auto& a : agents_) a->Leave();
    agents_.clear();
    if (gw_) gw_->Shutdown(platform::Context::Background());
    gw_.reset();
    idp_->Shutdown();
    LayoutTest::TearDown();
  }

  void Register() {
    reg::Data d;
    d.Registration.Server = mgmt_.URL();
    d.Registration.TenantID = "t1";
    d.Oauth.Idp = {.Addr = mgmt_.URL(), .Name = "cloud"};
    d.Oauth.Client = {.ID = "gw", .Secret = "s"};
    ASSERT_TRUE(gw_->routingProxy().Registered(platform::Context::Background(), d, nullptr, false, nullptr));
  }
  void Serve() {
    ASSERT_TRUE(gw_->Bind());
    ASSERT_TRUE(gw_->ServeAsync());
  }
  // An agent's device joined to the gateway over the given transport kind with a tunnel token of its own.
  apn::Device& Join(const std::string& id, const std::string& kind) {
    const std::string token = testing::TunnelPeerToken(*idp_, id);
    agents_.push_back(
        PLATFORM_TRY_OR_FAIL(apn::NewDevice({.id = id, .logger = f_.logger, .dialTimeout = 5s})));
    apn::setRetryPause(*agents_.back(), 50ms);
    const std::string where = gw_->Location().substr(std::string_view("http://").size());
    EXPECT_TRUE(agents_.back()->Join("apn://gw@" + kind + "(" + where + ")/.apn",
                                     [token] { return platform::Result<std::string>(token); }));
    return *agents_.back();
  }
  // Each agent's last reported state ("+" connected, "-" left), once want holds, waiting up to 10 s.
  std::map<std::string, std::string> WaitForStates(const std::map<std::string, std::string>& want) {
    std::map<std::string, std::string> states;
    for (int i = 0; i < 200 && states != want; ++i) {
      std::map<std::string, std::int64_t> versions;
      states.clear();
      for (const auto& c : mgmt_.calls(apn::kConnectionsPath)) {
        for (const auto& e : c.body["items"]) {
          const std::string agent = e["agent_id"];
          const std::int64_t v = e["version"];
          if (versions.contains(agent) && versions[agent] >= v) continue;
          versions[agent] = v;
          states[agent] = e["connected"].get<bool>() ? "+" : "-";
        }
      }
      if (states != want) std::this_thread::sleep_for(50ms);
    }
    return states;
  }

  testing::ServerFixture f_;
  fakeManagement mgmt_;
  std::shared_ptr<idp::Manager> idp_;
  std::unique_ptr<HTTPServer> gw_;
  std::vector<std::unique_ptr<apn::Device>> agents_;
};

TEST_F(ApnNotifyTest, TheManagementServerLearnsWhoIsConnected) {
  Register();
  Serve();
  Join("agent-ws", "ws");
  Join("agent-http", "http");
  EXPECT_EQ(WaitForStates({{"agent-ws", "+"}, {"agent-http", "+"}}),
            (std::map<std::string, std::string>{{"agent-ws", "+"}, {"agent-http", "+"}}));
  agents_[0]->Leave();
  EXPECT_EQ(WaitForStates({{"agent-ws", "-"}, {"agent-http", "+"}}),
            (std::map<std::string, std::string>{{"agent-ws", "-"}, {"agent-http", "+"}}));

  // Every report that came in went out of the queue; curl reads the counts as a scraper would.
  const std::string metrics = testing::Shell("curl -s " + gw_->Location() + "/metrics").out;
  for (const char* line : {"apn_events_queue_size 80000\n", "apn_events_in_queue{state=\"connected\"} 0\n",
                           "apn_events_in_queue{state=\"disconnected\"} 0\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }

  // The gateway's own reports name the id its events carry and where it listens; both carry the machine's
  // upstream token.
  const auto reports = mgmt_.waitFor(apn::kGatewaysPath, 2);
  ASSERT_GE(reports.size(), 2u);
  const auto& state = reports[0].body;
  EXPECT_EQ(state["type"], "APN");
  EXPECT_EQ(state["location"], gw_->Location());
  const auto events = mgmt_.calls(apn::kConnectionsPath);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].body["items"][0]["gateway_id"], state["id"]);
  EXPECT_EQ(platform::ParseUUID(state["id"].get<std::string>()).value()[6] >> 4, 1);  // time-based
  EXPECT_EQ(events[0].authorization, "Bearer machine-token");
  EXPECT_EQ(reports[0].authorization, "Bearer machine-token");

  // Incoming tunnels hold the server's shutdown: the agents leave first.
  for (auto& a : agents_) a->Leave();
  gw_->Shutdown(platform::Context::Background());
  EXPECT_TRUE(f_.logger->has("collectLoop: exit"));
  EXPECT_TRUE(f_.logger->has("gatewayReportLoop: exit"));
  EXPECT_FALSE(f_.logger->has("ERROR gatewayReportLoop"));
}

TEST_F(ApnNotifyTest, BeforeRegistrationReportsFailAndAreRetried) {
  Serve();
  Join("agent-1", "ws");
  // The routing proxy has no upstream route yet: both reports meet its no-handler reply.
  for (int i = 0; i < 200 && !(f_.logger->has("ERROR sendLoop: report connection statuses: PUT "
                                              "/api/agent_manager/v2/connections: ") &&
                               f_.logger->has("ERROR gatewayReportLoop: report gateway status: "));
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(
      f_.logger->has("ERROR sendLoop: report connection statuses: PUT /api/agent_manager/v2/connections: "));
  EXPECT_TRUE(
      f_.logger->has("ERROR gatewayReportLoop: report gateway status: PUT /api/agent_manager/v2/gateways: "));
  EXPECT_TRUE(mgmt_.calls(apn::kConnectionsPath).empty());
  // Once registered, the join that kept failing reaches the management server.
  Register();
  EXPECT_EQ(WaitForStates({{"agent-1", "+"}}), (std::map<std::string, std::string>{{"agent-1", "+"}}));
}

}  // namespace
}  // namespace ovmera::comm
