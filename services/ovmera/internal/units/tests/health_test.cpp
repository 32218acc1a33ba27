#include "ovmera/internal/units/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/recorders.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::bearerForwarder;
using testing::eventually;
using testing::recordingLogger;
using testing::stubUnit;

// The events a managed callback offers, taken at once.
struct events {
  std::mutex mu;
  std::vector<int> got;
  healthEventOffer offer() {
    return [this](const Context&, int e) {
      std::lock_guard lock(mu);
      got.push_back(e);
      return true;
    };
  }
  std::vector<int> list() {
    std::lock_guard lock(mu);
    return got;
  }
};

// The control's inactive mark: two inactive answers in a row with no request in between.
struct inactiveMark {
  std::mutex mu;
  bool mark = false;
  bool operator()(bool reported) {
    std::lock_guard lock(mu);
    if (mark && reported) {
      mark = false;
      return true;
    }
    mark = reported;
    return false;
  }
  void request() {
    std::lock_guard lock(mu);
    mark = false;
  }
};

struct fixture {
  stubUnit unit;
  std::shared_ptr<bearerForwarder> fwd = std::make_shared<bearerForwarder>();
  std::shared_ptr<recordingLogger> logger = recordingLogger::make();
  std::shared_ptr<healthcheck> start(Duration interval, Duration timeout, healthcheckCallback cb,
                                     std::string path = {}) {
    if (path.empty()) path = unit.url("/healthz");
    return startHealthcheck(Context::Background(), interval, timeout, path, fwd, logger, std::move(cb));
  }
};

TEST(Healthcheck, FirstCheckAtOnceAndNoOverlap) {
  fixture f;
  f.unit.answer(204);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  auto hc = f.start(1h, 5s,
                    [&](const Context&, const std::optional<platform::Error>& err,
                        platform::http::Response* resp) -> platform::Result<void> {
                      EXPECT_FALSE(err.has_value());
                      EXPECT_EQ(resp->status_code, 204);
                      ++calls;
                      return {};
                    });
  EXPECT_TRUE(eventually([&] { return calls == 1; }, 2s));
  hc->Close();
  EXPECT_TRUE(hc->Done().WaitFor(2s));
  EXPECT_EQ(calls, 1);

  // Checks slower than the interval never run two at a time.
  f.unit.delay(60ms);
  calls = 0;
  auto slow = f.start(10ms, 5s,
                      [&](const Context&, const std::optional<platform::Error>&,
                          platform::http::Response*) -> platform::Result<void> {
                        if (running++ != 0) overlapped = true;
                        std::this_thread::sleep_for(5ms);
                        --running;
                        ++calls;
                        return {};
                      });
  EXPECT_TRUE(eventually([&] { return calls >= 3; }));
  slow->Close();
  EXPECT_TRUE(slow->Done().WaitFor(2s));
  EXPECT_FALSE(overlapped);
}

TEST(Healthcheck, ManagedFailuresPassTheLimit) {
  struct limitCase {
    std::string name;
    int status;
    std::chrono::milliseconds delay;
    std::int64_t maxFailures;
    std::size_t checks;  // requests until the event
  };
  const std::vector<limitCase> cases = {
      {"500 with max 0", 500, 0ms, 0, 1},
      {"200 is not 204 but fine", 200, 0ms, 0, 0},
      {"500 with max 3", 503, 0ms, 3, 4},
      {"time-out", 204, 300ms, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture f;
    f.unit.answer(c.status);
    f.unit.delay(c.delay);
    events ev;
    auto hc =
        f.start(20ms, 100ms,
                managedHealthcheckCallback(
                    f.logger, c.maxFailures, ev.offer(), [] { return false; }, [](bool) { return false; }));
    if (c.checks == 0) {
      EXPECT_TRUE(eventually([&] { return f.unit.got().size() >= 3; }));
      EXPECT_TRUE(ev.list().empty());
      hc->Close();
    } else {
      EXPECT_TRUE(hc->Done().WaitFor(5s));  // the callback ended it
      EXPECT_EQ(ev.list(), std::vector<int>{1});
      EXPECT_EQ(f.unit.got().size(), c.checks);
      EXPECT_TRUE(f.logger->has("healthcheck failed #0"));
      EXPECT_TRUE(f.logger->has("ERROR healthcheck failures > MaxFailures (" + std::to_string(c.maxFailures) +
                                "), stop unit"));
    }
    EXPECT_TRUE(hc->Done().WaitFor(2s));
    EXPECT_TRUE(f.logger->has("INFO healthcheck stopped"));
  }
}

TEST(Healthcheck, OnDemandUnitStoppedAfterTwoInactiveChecksWithoutRequest) {
  fixture f;
  f.unit.answer(200, R"({"inactive":true})");
  inactiveMark mark;
  events ev;
  std::atomic<int> checks{0};
  auto hc = f.start(30ms, 1s,
                    managedHealthcheckCallback(
                        f.logger, 0, ev.offer(), [] { return true; },
                        [&](bool reported) {
                          // A request reaches the unit between the first two checks.
                          if (checks++ == 1) mark.request();
                          return mark(reported);
                        }));
  EXPECT_TRUE(hc->Done().WaitFor(5s));
  EXPECT_EQ(ev.list(), std::vector<int>{0});
  EXPECT_EQ(checks, 3);  // inactive, (request) inactive, inactive: stop
  EXPECT_TRUE(f.logger->has("INFO unit is inactive, stop"));
}

TEST(Healthcheck, BadURLFailsEveryCheckWithoutEnding) {
  fixture f;
  std::atomic<int> failures{0};
  auto hc = f.start(
      10ms, 0s,
      [&](const Context&, const std::optional<platform::Error>& err,
          platform::http::Response* resp) -> platform::Result<void> {
        EXPECT_TRUE(err.has_value());
        EXPECT_EQ(resp, nullptr);
        ++failures;
        return platform::Fail(errStopHealthcheck);  // ignored for a bad URL
      },
      "http://[::1");
  EXPECT_TRUE(eventually([&] { return failures >= 3; }));
  EXPECT_FALSE(hc->Done().Done());
  hc->Close();
  EXPECT_TRUE(hc->Done().WaitFor(2s));
}

TEST(Healthcheck, CancellationEndsABlockedEventOffer) {
  fixture f;
  f.unit.answer(500);
  std::atomic<bool> offering{false};
  auto hc = f.start(10ms, 1s,
                    managedHealthcheckCallback(
                        f.logger, 0,
                        [&](const Context& ctx, int) {
                          offering = true;
                          ctx.Wait();  // a worker that never takes it
                          return false;
                        },
                        [] { return false; }, [](bool) { return false; }));
  ASSERT_TRUE(eventually([&] { return offering.load(); }));
  hc->Close();
  EXPECT_TRUE(hc->Done().WaitFor(2s));
}

TEST(Healthcheck, UnmanagedStateFollowsTheChecks) {
  fixture f;
  f.unit.answer(500);
  std::mutex mu;
  std::vector<std::string> states;
  auto hc = f.start(15ms, 1s, unmanagedHealthcheckCallback(f.logger, 1, [&](const std::string& s) {
                      std::lock_guard lock(mu);
                      if (states.empty() || states.back() != s) states.push_back(s);
                    }));
  auto seen = [&] {
    std::lock_guard lock(mu);
    return states;
  };
  ASSERT_TRUE(eventually([&] { return f.unit.got().size() >= 3; }));
  EXPECT_TRUE(seen().empty());  // offline until the first success, no "stopped" reported
  EXPECT_TRUE(f.logger->has("DEBUG check status, unit is offline"));
  f.unit.answer(204);
  ASSERT_TRUE(eventually([&] { return seen() == std::vector<std::string>{"ready"}; }));
  f.unit.answer(500);
  ASSERT_TRUE(eventually([&] { return seen().size() == 2; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"ready", "stopped"}));
  hc->Close();
  EXPECT_TRUE(hc->Done().WaitFor(2s));
}

TEST(Healthcheck, NegativeIntervalBecomesTheDefault) {
  fixture f;
  f.unit.answer(204);
  std::atomic<int> calls{0};
  auto hc = f.start(-1s, 1s,
                    [&](const Context&, const std::optional<platform::Error>&,
                        platform::http::Response*) -> platform::Result<void> {
                      ++calls;
                      return {};
                    });
  EXPECT_TRUE(eventually([&] { return calls == 1; }));
  EXPECT_TRUE(f.logger->has("WARN healthcheck interval -1s is not positive, using 10s"));
  hc->Close();
  EXPECT_TRUE(hc->Done().WaitFor(2s));
}

}  // namespace
}  // namespace ovmera::units
