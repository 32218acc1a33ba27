#include "ovmera/internal/comm/rate_limiter.h"

#include <gtest/gtest.h>

#include <future>

#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/tests/ticks.h"
#include "platform/http/recorder.h"

namespace ovmera::comm {
namespace {

using namespace std::chrono_literals;
using platform::Context;

Context ended() {
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  cancel();
  return ctx;
}

class RateLimiter : public ::testing::Test {
 protected:
  std::shared_ptr<testing::manualTicks> ticks = testing::manualTicks::make();
  std::shared_ptr<rateLimiter> limiter =
      newRateLimiter(std::make_shared<log::noopLogger>(), ticks->factory());

  void add(RateLimiterRule rule) {
    if (rule.Interval == 0s) rule.Interval = 1s;
    ASSERT_TRUE(limiter->AddRule(rule).has_value()) << formatRuleStr(rule);
  }
  // Passes at once (taking a unit) or is held: a request whose client is already gone tells which.
  bool passes(std::string_view src, std::string_view dst) {
    return limiter->WaitOverChannels(src, dst, {ended()}) == 0;
  }
  // A request held at the barrier of (src, resource), queued when this returns.
  std::future<bool> waiter(std::string src, std::string dst, std::string resource,
                           Context ctx = Context::Background()) {
    const std::size_t before = limiter->queued(src, resource);
    auto f = std::async(std::launch::async, [=, this] { return limiter->Wait(ctx, src, dst); });
    while (limiter->queued(src, resource) == before) std::this_thread::yield();
    return f;
  }
};

TEST_F(RateLimiter, PerSourceAndGlobalQuotas) {
  for (bool global : {false, true}) {
    SCOPED_TRACE(global);
    limiter = newRateLimiter(std::make_shared<log::noopLogger>(), ticks->factory());
    add({.Locations = {{"/api/agent/v1/units"}}, .Global = global, .Limit = 2});
    EXPECT_TRUE(passes("alice", "/api/agent/v1/units"));
    EXPECT_TRUE(passes("alice", "/api/agent/v1/units/x"));
    EXPECT_FALSE(passes("alice", "/api/agent/v1/units"));
    EXPECT_EQ(passes("bob", "/api/agent/v1/units"), !global);

    auto queued = waiter("alice", "/api/agent/v1/units", "/api/agent/v1/units");
    ticks->Tick();
    EXPECT_TRUE(queued.get());
    limiter->Shutdown(Context::Background());
  }
}

// Sources met once are forgotten at the refresh that fills their quotas again, beside a global quota; one
// that still waits, or has used its quota since, is kept.
TEST_F(RateLimiter, IdleSourcesAreForgotten) {
  add({.Locations = {{"UNAUTHORIZED/login"}}, .Limit = 2});
  add({.Locations = {{"UNAUTHORIZED/login"}}, .Global = true, .Limit = 1000});
  for (int i = 0; i < 500; ++i) EXPECT_TRUE(passes("10.0.0." + std::to_string(i), "UNAUTHORIZED/login"));
  EXPECT_TRUE(passes("alice", "UNAUTHORIZED/login"));
  EXPECT_TRUE(passes("alice", "UNAUTHORIZED/login"));
  auto queued = waiter("alice", "UNAUTHORIZED/login", "UNAUTHORIZED/login");
  EXPECT_EQ(limiter->barriers(), 501u);
  ticks->Tick();
  EXPECT_TRUE(queued.get());
  EXPECT_EQ(limiter->barriers(), 1u);  // alice took a unit of the refill
  ticks->Tick();
  EXPECT_EQ(limiter->barriers(), 0u);
  EXPECT_TRUE(passes("alice", "UNAUTHORIZED/login"));
  limiter->Shutdown(Context::Background());
}

TEST_F(RateLimiter, NestedPrefixesNeedUnitsInEveryCoveringRule) {
  add({.Locations = {{"/api"}}, .Limit = 2});
  add({.Locations = {{"/api/agent"}}, .Limit = 1});
  EXPECT_TRUE(passes("a", "/api/agent/v1/status"));   // both quotas
  EXPECT_FALSE(passes("a", "/api/agent/v1/status"));  // "/api/agent" used up
  EXPECT_TRUE(passes("a", "/api/pubsub/v1"));         // only "/api"
  EXPECT_FALSE(passes("a", "/api/pubsub/v1"));
}

TEST_F(RateLimiter, UnmatchedAndEmptyResourcesAreNotThrottled) {
  add({.Locations = {{"", "/api"}}, .Limit = 1});
  add({.Locations = std::vector<std::string>{}, .Limit = 1});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(passes("a", "/metrics"));
  EXPECT_TRUE(passes("a", "/api"));
  EXPECT_FALSE(passes("a", "/api"));
}

TEST_F(RateLimiter, DefaultRulesOnlyWhereNoNonDefaultRuleCovers) {
  add({.Locations = {{"/metrics"}}, .Default = true, .Limit = 2});
  add({.Locations = {{"/never"}}, .Default = true, .Limit = 3});
  add({.Locations = {{"/api"}}, .Limit = 1});
  EXPECT_TRUE(passes("a", "/api/x"));
  EXPECT_FALSE(passes("a", "/api/x"));  // the default rules play no part here
  // "/metrics": both default rules, the one on "/never" included; the lower limit holds.
  EXPECT_TRUE(passes("a", "/metrics"));
  EXPECT_TRUE(passes("a", "/metrics"));
  EXPECT_FALSE(passes("a", "/metrics"));
}

TEST_F(RateLimiter, NonDefaultRuleReplacesDefaultQuota) {
  add({.Locations = {{"/api"}}, .Default = true, .Limit = 1});
  EXPECT_TRUE(passes("a", "/api/x"));
  EXPECT_FALSE(passes("a", "/api/x"));
  add({.Locations = {{"/api"}}, .Limit = 2});
  EXPECT_TRUE(passes("a", "/api/x"));
  EXPECT_TRUE(passes("a", "/api/x"));
  EXPECT_FALSE(passes("a", "/api/x"));
}

TEST_F(RateLimiter, GoneClientIsSkippedWithoutUsingUnits) {
  add({.Locations = {{"/api"}}, .Limit = 1});
  EXPECT_TRUE(passes("a", "/api"));
  EXPECT_EQ(limiter->WaitOverChannels("a", "/api", {Context::Background(), ended()}), 2);
  auto queued = waiter("a", "/api", "/api");
  ticks->Tick();
  EXPECT_TRUE(queued.get());
  EXPECT_FALSE(passes("a", "/api"));  // the one unit went to the request that stayed
}

// Allow never waits: a unit is taken when free, and a request already queued keeps its turn.
TEST_F(RateLimiter, AllowTakesAFreeUnitOrRefusesAtOnce) {
  const std::string dst(kUnauthorized);
  add({.Locations = {{dst}}, .Limit = 2});
  for (const char* src : {"10.0.0.1", "10.0.0.2"}) {
    EXPECT_TRUE(limiter->Allow(src, dst));
    EXPECT_TRUE(limiter->Allow(src, dst));
  }
  EXPECT_FALSE(limiter->Allow("10.0.0.1", dst));
  EXPECT_TRUE(limiter->Allow("10.0.0.1", "/api"));  // no rule there
  auto queued = waiter("10.0.0.2", dst, dst);
  ticks->Tick();
  EXPECT_TRUE(queued.get());
  EXPECT_TRUE(limiter->Allow("10.0.0.2", dst));
  EXPECT_FALSE(limiter->Allow("10.0.0.2", dst));
  EXPECT_EQ(limiter->queued("10.0.0.1", dst), 0u);
}

TEST_F(RateLimiter, WrapAnswers429WhenTheRequestEnds) {
  add({.Locations = {{"/api"}}, .Limit = 1});
  add({.Locations = {{"NO_HANDLER"}}, .Global = true, .Limit = 1});
  int served = 0;
  auto next = [&](platform::http::ResponseWriter& w, platform::http::Request&) {
    ++served;
    w.WriteHeader(204);
  };
  for (auto handler : {limiter->Wrap(next), limiter->WrapSpecial(next, "NO_HANDLER")}) {
    for (int want : {204, 429}) {
      platform::http::Request r;
      r.url.path = "/api/x";
      r.ctx = ended();
      platform::http::ResponseRecorder w;
      handler(w, r);
      EXPECT_EQ(w.status(), want);
      EXPECT_EQ(w.body(), "");
    }
  }
  EXPECT_EQ(served, 2);
}

TEST_F(RateLimiter, DeletingARuleWakesItsWaiters) {
  add({.Name = "unit", .Locations = {{"/api/x"}}, .Limit = 1});
  add({.Locations = {{"/api"}}, .Default = true, .Limit = 5});
  EXPECT_TRUE(passes("a", "/api/x"));
  auto queued = waiter("a", "/api/x", "/api/x");
  limiter->DeleteRules("nobody");
  limiter->DeleteRules("unit");
  EXPECT_TRUE(queued.get());  // now under the default rule, without a refresh
  EXPECT_TRUE(passes("a", "/api/x"));
}

TEST_F(RateLimiter, AddRuleRefusals) {
  struct Case {
    RateLimiterRule rule;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{.Locations = {{"/a"}}, .Limit = 0, .Interval = 0s}, "add new rule: limit is 0"},
      {{.Locations = {{"/a"}}, .Limit = 1, .Interval = 0s}, "add new rule: interval is 0"},
      {{.Locations = {{"/a"}}, .Limit = 1, .Interval = -1s}, "add new rule: interval is negative"},
      {{.Limit = 1, .Interval = 1s}, "add new rule: resources are not specified"},
  };
  for (const auto& tc : cases) {
    auto r = limiter->AddRule(tc.rule);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), tc.error);
  }
  EXPECT_TRUE(passes("a", "/a"));
}

TEST_F(RateLimiter, ShutdownStopsRefreshes) {
  add({.Locations = {{"/api"}}, .Limit = 1});
  EXPECT_TRUE(passes("a", "/api"));
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  auto queued = waiter("a", "/api", "/api", ctx);
  limiter->Shutdown(ended());  // returns after telling the tasks
  limiter->Shutdown(Context::Background());
  ticks->Tick();
  cancel();
  EXPECT_FALSE(queued.get());        // no refresh let it through; it ended through its own context
  EXPECT_TRUE(passes("a", "/api"));  // no rule is left
}

TEST(RateLimiterRuleText, Format) {
  EXPECT_EQ(formatRuleStr({.Name = "u",
                           .Locations = {{"/a", "/b"}},
                           .Global = true,
                           .Default = true,
                           .Limit = 2,
                           .Interval = 1min}),
            "u [/a /b] [2:1m0s], default, global");
  EXPECT_EQ(formatRuleStr({.Locations = {{"/a"}}, .Limit = 2, .Interval = 1500ms}), " [/a] [2:1.5s]");
}

}  // namespace
}  // namespace ovmera::comm
