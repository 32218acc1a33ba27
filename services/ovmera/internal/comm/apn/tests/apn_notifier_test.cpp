#include "ovmera/internal/comm/apn/apn_notifier.h"

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/apn/testing/management.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "platform/time.h"

namespace ovmera::comm::apn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::fakeManagement;

const platform::Time kAt = platform::ParseRFC3339("2026-03-01T10:00:00.123456789Z").value();

// The agent ids of a connections report, with their connected flags ("a+", "b-").
std::multiset<std::string> Items(const fakeManagement::call& c) {
  std::multiset<std::string> out;
  for (const auto& e : c.body["items"]) {
    out.insert(e["agent_id"].get<std::string>() + (e["connected"].get<bool>() ? "+" : "-"));
  }
  return out;
}

class ApnNotifierTest : public ::testing::Test {
 protected:
  void Start(ApnNotifierConfig cfg) {
    cfg.Enabled = true;
    notifier_ = std::make_shared<apnNotifier>(logger_, cfg);
    notifier_->setGateway(
        "gw-1", [] { return std::string("http://gw.example:9877"); }, mgmt_.Forwarder());
    notifier_->Startup();
  }
  void TearDown() override {
    if (notifier_) notifier_->Shutdown();
  }

  fakeManagement mgmt_;
  std::shared_ptr<log::logtest::recordingLogger> logger_ = log::logtest::recordingLogger::make();
  std::shared_ptr<apnNotifier> notifier_;
};

TEST_F(ApnNotifierTest, DefaultsReplaceZeroAndNegativeValues) {
  const auto d = withDefaults({.QueueSize = -1, .WorkersCount = 0, .MaxBatchSize = 2, .RequestTimeout = -1s});
  EXPECT_EQ(d.QueueSize, 80000);
  EXPECT_EQ(d.WorkersCount, 8);
  EXPECT_EQ(d.MaxBatchSize, 2);
  EXPECT_EQ(d.MaxBatchDelay, platform::Duration(500ms));
  EXPECT_EQ(d.RequestTimeout, platform::Duration(10s));
  EXPECT_EQ(d.StateReportInterval, platform::Duration(5s));
}

// Reports of one agent within one tick: the one with the greatest version goes out, the first of equals.
TEST_F(ApnNotifierTest, ReportsOfOneAgentMergeByVersion) {
  struct Case {
    const char* name;
    std::vector<std::pair<char, std::int64_t>> reports;  // j(oined), a(live), l(eft) with the version
    const char* want;
  };
  const Case cases[] = {
      {"join then leave", {{'j', 10}, {'l', 11}}, "a-"},
      {"equal versions keep the first", {{'j', 10}, {'l', 10}}, "a+"},
      {"an older report arriving late", {{'a', 20}, {'l', 21}, {'j', 10}}, "a-"},
      {"negative versions", {{'l', -5}, {'j', -2}}, "a+"},
  };
  Start({.MaxBatchDelay = 100ms});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    for (const auto& [kind, version] : cases[i].reports) {
      if (kind == 'j') notifier_->DeviceJoined("a", kAt, version);
      if (kind == 'a') notifier_->DeviceAlive("a", kAt, version);
      if (kind == 'l') notifier_->DeviceLeft("a", kAt, version);
    }
    const auto calls = mgmt_.waitFor(kConnectionsPath, i + 1);
    ASSERT_EQ(calls.size(), i + 1);
    EXPECT_EQ(Items(calls[i]), std::multiset<std::string>{cases[i].want});
  }
  // The event as the management server reads it.
  const json e = mgmt_.calls(kConnectionsPath)[0].body["items"][0];
  EXPECT_EQ(
      e,
      json::parse(R"({"agent_id":"a","gateway_id":"gw-1","state_change_time":"2026-03-01T10:00:00.123456789Z",
                              "connected":false,"version":11})"));
}

TEST_F(ApnNotifierTest, AFullBatchGoesAtOnceTheRestAtTheTick) {
  Start({.MaxBatchDelay = 1h});  // no tick during the test
  for (int i = 0; i < 31; ++i) notifier_->DeviceJoined("agent-" + std::to_string(i), kAt, 1);
  const auto calls = mgmt_.waitFor(kConnectionsPath, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].body["items"].size(), 30u);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(mgmt_.calls(kConnectionsPath).size(), 1u);
}

// Whatever fails, the whole batch is sent again; a 200 reply's items, and only they, are sent again.
TEST_F(ApnNotifierTest, FailedBatchesAndRefusedEventsAreRetried) {
  struct Case {
    const char* name;
    fakeManagement::answer first;
    std::multiset<std::string> retried;
    const char* logged;
  };
  const Case cases[] = {
      {"204",
       {.status = 204},
       {"a+", "b+", "c-"},
       "sendLoop: report connection statuses: PUT /api/agent_manager/v2/connections: "},
      {"200 without a body",
       {.status = 200},
       {"a+", "b+", "c-"},
       "sendLoop: report connection statuses: PUT /api/agent_manager/v2/connections: parsing response "
       "body: "},
      {"500",
       {.status = 500, .body = R"({"domain":"X","code":"BOOM"})"},
       {"a+", "b+", "c-"},
       "connections: code 500, X.BOOM"},
      {"no answer", {.none = true}, {"a+", "b+", "c-"}, "sendLoop: report connection statuses: "},
      {"two refused",
       {.status = 200, .body = R"({"items":[{"agent_id":"a","gateway_id":"gw-1","connected":true,"version":1},
                             {"agent_id":"c","gateway_id":"gw-1","connected":false,"version":2}]})"},
       {"a+", "c-"},
       "sendLoop: notify failed, connid:[c], connected:[false]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakeManagement mgmt;
    int answered = 0;
    mgmt.setScript([&](const std::string& path, const json&) -> fakeManagement::answer {
      if (path != kConnectionsPath) return {.status = 204};
      return answered++ == 0 ? c.first : fakeManagement::answer{.body = R"({"items":[]})"};
    });
    auto logger = log::logtest::recordingLogger::make();
    apnNotifier n(logger, {.Enabled = true, .MaxBatchDelay = 50ms});
    n.setGateway(
        "gw-1", [] { return std::string("http://gw:1"); }, mgmt.Forwarder());
    n.Startup();
    n.DeviceJoined("a", kAt, 1);
    n.DeviceJoined("b", kAt, 1);
    n.DeviceLeft("c", kAt, 2);
    const auto calls = mgmt.waitFor(kConnectionsPath, 2);
    n.Shutdown();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Items(calls[0]), (std::multiset<std::string>{"a+", "b+", "c-"}));
    EXPECT_EQ(Items(calls[1]), c.retried);
    EXPECT_TRUE(logger->has(c.logged)) << ::testing::PrintToString(logger->lines());
  }
}

// A failing management server gets each batch again at the next tick, not as fast as workers can send.
TEST_F(ApnNotifierTest, RetriesWaitForTheNextTick) {
  mgmt_.setScript([](const std::string& path, const json&) -> fakeManagement::answer {
    return {.status = path == kConnectionsPath ? 404 : 204};
  });
  Start({.MaxBatchSize = 2, .MaxBatchDelay = 200ms});
  for (int i = 0; i < 10; ++i) notifier_->DeviceJoined("agent-" + std::to_string(i), kAt, 1);
  std::this_thread::sleep_for(1s);
  notifier_->Shutdown();
  // One tick sends one batch; a spinning retry would make thousands of requests in this second.
  EXPECT_LT(mgmt_.calls(kConnectionsPath).size(), 30u);
  EXPECT_GE(mgmt_.calls(kConnectionsPath).size(), 5u);
}

TEST_F(ApnNotifierTest, NothingIsSentWhenNotStartedOrAfterShutdown) {
  apnNotifier disabled(logger_, {});
  disabled.setGateway(
      "gw-1", [] { return std::string(); }, mgmt_.Forwarder());
  disabled.DeviceJoined("a", kAt, 1);
  disabled.Shutdown();

  Start({.MaxBatchDelay = 50ms});
  notifier_->Shutdown();
  notifier_->DeviceJoined("b", kAt, 1);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(mgmt_.calls(kConnectionsPath).empty());
  EXPECT_TRUE(logger_->has("collectLoop: exit"));
  EXPECT_TRUE(logger_->has("gatewayReportLoop: exit"));
}

TEST_F(ApnNotifierTest, TheGatewayReportsItselfEveryInterval) {
  const int statuses[] = {204, 500, 200};
  std::size_t n = 0;
  mgmt_.setScript([&](const std::string&, const json&) -> fakeManagement::answer {
    return {.status = n < std::size(statuses) ? statuses[n++] : 204};
  });
  Start({.StateReportInterval = 100ms});
  const auto calls = mgmt_.waitFor(kGatewaysPath, 3);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "PUT");
  EXPECT_EQ(calls[0].body, json::parse(R"({"id":"gw-1","type":"APN","location":"http://gw.example:9877"})"));
  // 200 and 204 are success; only the 500 is logged (the report after the third may be cut by the end).
  const auto lines = logger_->lines();
  notifier_->Shutdown();
  std::size_t failures = 0;
  for (const auto& line : lines) {
    if (line.starts_with("ERROR gatewayReportLoop: ")) {
      ++failures;
      EXPECT_NE(line.find("report gateway status: PUT /api/agent_manager/v2/gateways: "), std::string::npos)
          << line;
    }
  }
  EXPECT_EQ(failures, 1u);
}

TEST_F(ApnNotifierTest, ReportErrorsCarryTheirDomainAndText) {
  apnNotifier n(logger_, {.RequestTimeout = 5s});
  n.setGateway(
      "gw-1", [] { return std::string(); }, mgmt_.Forwarder());
  struct Case {
    fakeManagement::answer answer;
    const char* text;  // the start of the error's text
    const char* code;  // the domain error's code, or none
  };
  const Case cases[] = {
      {{.status = 200, .body = "[]"},
       "report connection statuses: PUT /api/agent_manager/v2/connections: parsing response body: ",
       "UNMARSHAL_ERROR"},
      {{.status = 204},
       "report connection statuses: PUT /api/agent_manager/v2/connections: ",
       "DEPENDENCY_ERROR"},
  };
  for (const auto& c : cases) {
    mgmt_.setScript([&](const std::string&, const json&) { return c.answer; });
    api::v2::AgentConnectionStateChangeEventList batch{{{.AgentID = "a", .GatewayID = "gw-1"}}}, reply;
    auto r = n.notify(platform::Context::Background(), batch, reply);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.text)) << r.error().Message();
    const auto* d = errors::FindDomainError(r.error());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->model().Code, c.code);
  }
  mgmt_.setScript([](const std::string&, const json&) { return fakeManagement::answer{.none = true}; });
  auto r = n.reportStatus(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("report gateway status: ")) << r.error().Message();
}

}  // namespace
}  // namespace ovmera::comm::apn
