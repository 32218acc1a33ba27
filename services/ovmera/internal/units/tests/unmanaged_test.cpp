// The unmanaged control against the test unit program running on its own.
#include "ovmera/internal/units/unmanaged.h"

#include <chrono>

#include <gtest/gtest.h>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "ovmera/internal/units/tests/recording_notifier.h"
#include "ovmera/internal/units/tests/standalone_unit.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::eventually;

const auto bg = Context::Background();

class UnmanagedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (control_) (void)control_->shutdown(bg);
    if (HasFailure())
      for (const auto& line : logger_->lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
  }

  // Every endpoint of the test unit program; a health check only with hc.
  Unit unit(const std::string& location, bool hc = false) {
    Unit u{.Name = "ext", .Location = location};
    u.ConfigurationEndpoint = "/config";
    u.NetworkAvailableNotificationEndpoint = "/network";
    u.StandbyEndpoint = "/standby";
    u.EventEndpoint = "/event";
    u.Hooks.Registration = {.Pre = "/metadata/pre", .Post = "/metadata/post"};
    if (hc) u.Healthcheck = {.Timeout = 1s, .Interval = 50ms, .MaxFailures = 0, .Endpoint = "/healthz"};
    return u;
  }
  std::shared_ptr<unmanagedControl> make(Unit u) {
    control_ = newUnmanagedUnit(std::move(u), logger_, notifier_, fwd_);
    return control_;
  }

  std::shared_ptr<testing::recordingLogger> logger_ = testing::recordingLogger::make();
  std::shared_ptr<testing::recordingNotifier> notifier_ = std::make_shared<testing::recordingNotifier>();
  std::shared_ptr<Forwarder> fwd_ = std::make_shared<testing::bearerForwarder>();
  std::shared_ptr<unmanagedControl> control_;
};

TEST_F(UnmanagedTest, LifecycleActionsAreImpossible) {
  auto c = make(unit("http://127.0.0.1:1"));
  const std::vector<std::pair<std::string, std::function<platform::Result<void>()>>> actions = {
      {"enable", [&] { return c->enable(); }},        {"disable", [&] { return c->disable(); }},
      {"start", [&] { return c->start(false, bg); }}, {"stop", [&] { return c->stop(true, bg); }},
      {"kill", [&] { return c->kill(false, bg); }},
  };
  for (const auto& [name, action] : actions) {
    auto r = action();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Message(), "this action cannot be performed on unmanaged units") << name;
    EXPECT_EQ(errors::HTTPStatus(r.error()), 400) << name;
    EXPECT_EQ(errors::FindDomainError(r.error())->model().Code, "ACTION_IMPOSSIBLE") << name;
  }
  EXPECT_EQ(c->data().State, "stopped");
}

TEST_F(UnmanagedTest, WithoutHealthcheckReadyAtOnceAndStoppedOnShutdown) {
  auto c = make(unit("http://127.0.0.1:1"));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->startup());  // a second one changes nothing
  EXPECT_EQ(c->data().State, "ready");
  ASSERT_TRUE(c->shutdown(bg));
  ASSERT_TRUE(c->shutdown(bg));
  EXPECT_EQ(c->data().State, "stopped");
  EXPECT_EQ(notifier_->events(), (std::vector<std::string>{"online http://127.0.0.1:1", "offline ext"}));

  notifier_->clear();
  auto nowhere = make(unit(""));
  ASSERT_TRUE(nowhere->startup());
  EXPECT_EQ(nowhere->data().State, "ready");
  EXPECT_TRUE(notifier_->events().empty());  // no location: nothing to route to

  Unit off = unit("http://127.0.0.1:1", true);
  off.Disabled = true;
  auto disabled = make(off);
  ASSERT_TRUE(disabled->startup());
  EXPECT_EQ(disabled->data().State, "stopped");
  EXPECT_FALSE(logger_->has("start healthcheck"));
}

TEST_F(UnmanagedTest, HealthcheckMakesItReadyAndStoppedWhenTheProgramEnds) {
  testing::standaloneUnit program("ext");
  ASSERT_FALSE(program.url().empty());
  auto c = make(unit(program.url(), true));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return c->data().State == "ready"; }));
  EXPECT_EQ(notifier_->events(), std::vector<std::string>{"online " + program.url()});
  program.stop();
  ASSERT_TRUE(eventually([&] { return c->data().State == "stopped"; }));
  EXPECT_EQ(notifier_->events().back(), "offline ext");
  ASSERT_TRUE(c->shutdown(bg));
  EXPECT_TRUE(logger_->has("INFO healthcheck stopped"));
  EXPECT_EQ(notifier_->count("offline"), 1);  // already stopped: no second report
}

TEST_F(UnmanagedTest, RequestsReachTheReadyProgram) {
  testing::standaloneUnit program("ext");
  auto c = make(unit(program.url()));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::vector<UnitConfiguration>{{.name = "a.yaml"}}));
  ASSERT_TRUE(c->notifyNetworkAvailable(bg));
  ASSERT_TRUE(c->setStandby(bg, true));
  EXPECT_TRUE(c->data().ActualStandby);
  ASSERT_TRUE(c->event(bg, "delete_agent"));
  auto metadata = c->getMetadata(bg, "registration");
  ASSERT_TRUE(metadata) << metadata.error().Message();
  EXPECT_EQ(**metadata, (nlohmann::json{{"unit", "ext"}}));
  ASSERT_TRUE(c->sendMetadata(bg, "registration", nlohmann::json{{"k", 1}}));
  ASSERT_TRUE(eventually([&] { return program.got().size() == 6; }));
  const auto got = program.got();
  EXPECT_EQ(got,
            (std::vector<std::string>{"PUT /config [{\"name\":\"a.yaml\",\"data\":null}]", "PUT /network ",
                                      "PUT /standby {\"standby\":true}", "PUT /event delete_agent",
                                      "GET /metadata/pre ", "POST /metadata/post {\"k\":1}"}));
  // No hook for the type: nothing asked, no data.
  auto none = c->getMetadata(bg, "unregistration");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(c->sendMetadata(bg, "unregistration", nlohmann::json::object()));
  auto bad = c->getMetadata(bg, "other");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unsupported metadata type: other");
  EXPECT_NE(platform::As<errUnsupportedMetadataType>(bad.error()), nullptr);
  EXPECT_EQ(program.got().size(), got.size());
}

TEST_F(UnmanagedTest, OfflineProgramGetsOnlyEvents) {
  testing::standaloneUnit program("ext", {"--refuse", "/healthz"});
  auto c = make(unit(program.url(), true));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return program.gotPrefix("GET /healthz"); }));
  EXPECT_EQ(c->data().State, "stopped");

  auto update = c->notifyOnUpdate(bg, std::nullopt);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Message(),
            "notify unmanaged unit ext about configuration change: unit is offline");
  EXPECT_EQ(errors::HTTPStatus(update.error()), 503);
  auto standby = c->setStandby(bg, true);
  ASSERT_FALSE(standby);
  EXPECT_EQ(standby.error().Message(), "switch to standby mode unit 'ext': unit is offline");
  EXPECT_FALSE(c->data().ActualStandby);
  EXPECT_TRUE(c->notifyNetworkAvailable(bg));
  EXPECT_TRUE(logger_->has("WARN skip network-is-available notification: unit is offline"));
  auto metadata = c->getMetadata(bg, "registration");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().Message(), "unit is offline");
  ASSERT_TRUE(c->event(bg, "delete_agent"));  // whatever the state
  EXPECT_TRUE(eventually([&] { return program.gotPrefix("PUT /event delete_agent"); }));
  EXPECT_FALSE(program.gotPrefix("PUT /config"));
  EXPECT_FALSE(program.gotPrefix("PUT /standby"));
}

TEST_F(UnmanagedTest, FailuresAndMissingEndpoints) {
  testing::standaloneUnit program(
      "ext", {"--refuse", "/event", "--refuse", "/standby", "--refuse", "/metadata/pre"});
  auto c = make(unit(program.url()));
  ASSERT_TRUE(c->startup());
  auto event = c->event(bg, "e1");
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error().Message().rfind(
                "failed to send event request e1 to ext: PUT " + program.url() + "/event", 0),
            0u)
      << event.error().Message();
  auto standby = c->setStandby(bg, true);
  ASSERT_FALSE(standby);
  EXPECT_EQ(standby.error().Message().rfind("switch to standby mode unit 'ext': ", 0), 0u);
  EXPECT_FALSE(c->data().ActualStandby);
  auto metadata = c->getMetadata(bg, "registration");
  ASSERT_FALSE(metadata);
  EXPECT_EQ(metadata.error().Message().rfind("getting registration metadata of unamanged unit ext: ", 0), 0u);

  auto bare = make(Unit{.Name = "bare", .Location = program.url()});
  ASSERT_TRUE(bare->startup());
  auto update = bare->notifyOnUpdate(bg, std::nullopt);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error().Message(),
            "notify unmanaged unit bare about configuration change: endpoint isn't specified");
  ASSERT_TRUE(bare->setStandby(bg, true));  // only the flag
  EXPECT_TRUE(bare->data().ActualStandby);
  ASSERT_TRUE(bare->event(bg, "e2"));
  ASSERT_TRUE(bare->notifyNetworkAvailable(bg));
  EXPECT_FALSE(program.gotPrefix("PUT /event e2"));
}

}  // namespace
}  // namespace ovmera::units
