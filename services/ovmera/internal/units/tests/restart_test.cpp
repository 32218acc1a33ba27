#include "ovmera/internal/units/restart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ovmera/internal/units/tests/recorders.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;

struct policyCase {
  std::string name;
  std::int64_t maxAttempts;
  std::vector<Duration> stopsAt;  // since the start; each stop asks for a restart
  std::vector<bool> restarted;    // per stop: a restart scheduled (else failed)
};

TEST(RestartPolicy, CountsStopsInTheSlidingWindow) {
  const std::vector<policyCase> cases = {
      {"no limit", 0, {0s, 1s, 2s, 3s, 4s}, {true, true, true, true, true}},
      {"one attempt fails at once", 1, {0s}, {false}},
      {"three close stops", 3, {0s, 1s, 2s}, {true, true, false}},
      {"spaced stops never reach the limit",
       3,
       {0s, 6min, 12min, 18min, 24min},
       {true, true, true, true, true}},
      {"a stop exactly one window later drops the first", 2, {0s, 10min}, {true, true}},
      {"fresh count after failed", 2, {0s, 1s, 2s, 3s}, {true, false, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Time now{};
    auto logger = testing::recordingLogger::make();
    restartPolicy policy({.MaxAttempts = c.maxAttempts, .AttemptDelay = 1s, .AttemptInterval = 10min}, logger,
                         [&] { return now; });
    for (std::size_t i = 0; i < c.stopsAt.size(); ++i) {
      now = platform::Time{} + c.stopsAt[i];
      auto delay = policy.scheduleRestart();
      EXPECT_EQ(delay.has_value(), c.restarted[i]) << "stop " << i;
      if (delay) {
        EXPECT_EQ(*delay, 1s);
      } else {
        EXPECT_EQ(delay.error().Message(),
                  "maximum retries attempt count reached " + std::to_string(c.maxAttempts));
      }
    }
  }
}

TEST(RestartPolicy, CancelledRestartIsNotCounted) {
  platform::Time now{};
  auto logger = testing::recordingLogger::make();
  restartPolicy policy({.MaxAttempts = 2, .AttemptDelay = 1s, .AttemptInterval = 10min}, logger,
                       [&] { return now; });
  ASSERT_TRUE(policy.scheduleRestart());
  policy.unscheduled();  // stopped during the delay
  now += 1s;
  ASSERT_TRUE(policy.scheduleRestart());
  now += 1s;
  EXPECT_FALSE(policy.scheduleRestart());
  EXPECT_TRUE(logger->has("DEBUG schedule next restart after 1s, attempts left 1"));
  EXPECT_TRUE(logger->has("INFO maximum attempt count (2) reached"));
}

}  // namespace
}  // namespace ovmera::units
