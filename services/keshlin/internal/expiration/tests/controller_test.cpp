// The expiration job over a real SQLite storage: its wait, a pass that removes only expired objects, a failed
// pass, and stopping before the first pass.
#include "keshlin/internal/expiration/controller.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/tests/temp_store.h"

namespace keshlin::expiration {
namespace {

using namespace std::chrono_literals;
const platform::Context kCtx = platform::Context::Background();

TEST(NewController, WaitIsNinetyToHundredPercentOfThePeriod) {
  struct Case {
    // An empty, zero or negative period must fall back to 12 hours, so its wait lies between 10 h
    // 48 min and 12 h; "1h30m" gives 81 to 90 minutes.
    std::string period;
    platform::Duration full;
  } cases[] = {{"", 12h}, {"10m", 10min}, {"0s", 12h}, {"-5m", 12h}, {"1h30m", 90min}};
  for (const auto& c : cases) {
    // Null storage and logger are enough here, because they are first used when the loop runs and
    // this test does not start it.
    auto job = NewController(kCtx, c.period, nullptr, nullptr);
    ASSERT_TRUE(job) << c.period;
    EXPECT_GE((*job)->Wait(), c.full * 9 / 10) << c.period;
    EXPECT_LE((*job)->Wait(), c.full) << c.period;
  }
  auto words = NewController(kCtx, "ten minutes", nullptr, nullptr);
  ASSERT_FALSE(words);
  EXPECT_EQ(words.error().Message(), "malformed expirationLoopTimeout value 'ten minutes'");
}

class ExpirationLoop : public ::testing::Test {
 protected:
  void Insert(const std::string& id, std::optional<platform::Time> expires) {
    temp_.Insert(id, "tenant", expires);
  }
  bool Stored(const std::string& id) { return temp_.Stored(id); }
  // Joins level and text of each record, so that one comparison checks both and the order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& r : log_.Records())
      out.push_back(r["level"].get<std::string>() + " " + r["msg"].get<std::string>());
    return out;
  }

  storage::testing::TempStore temp_{"kesh-exp"};
  std::shared_ptr<storage::Storage>& store_ = temp_.store;
  monitoring::testing::LogRecords log_;
};

const std::string kExpired = "00000000-0000-4000-8000-000000000001";
const std::string kLasting = "00000000-0000-4000-8000-000000000002";
const std::string kForever = "00000000-0000-4000-8000-000000000003";

TEST_F(ExpirationLoop, PassRemovesOnlyExpiredObjects) {
  Insert(kExpired, std::chrono::system_clock::now() - 1s);
  Insert(kLasting, std::chrono::system_clock::now() + 1h);
  // No expiry time at all: such an object must outlive every pass.
  Insert(kForever, std::nullopt);
  auto job = NewController(kCtx, "50ms", store_, log_.Logger()).value();
  job->ServeExpirationLoop();
  // Polls for up to 200 times 10 ms, about two seconds, and goes on as soon as the object is gone.
  // A fixed sleep would be slower or less reliable.
  for (int i = 0; i < 200 && Stored(kExpired); ++i) std::this_thread::sleep_for(10ms);
  job->Stop();
  // The second call checks that stopping twice is harmless.
  job->Stop();
  // Destroying the controller waits for the loop's thread, so the final "stopped" record is
  // certain to be there when the messages are read.
  job.reset();
  EXPECT_FALSE(Stored(kExpired));
  EXPECT_TRUE(Stored(kLasting));
  EXPECT_TRUE(Stored(kForever));
  // The exact list also shows that no pass failed, since a failure would add an ERROR record
  // between the two.
  EXPECT_THAT(Messages(),
              ::testing::ElementsAre("INFO Expiration loop started", "INFO Expiration loop stopped"));
}

TEST_F(ExpirationLoop, FailedPassIsLoggedAndTheLoopGoesOn) {
  // With the storage closed before the loop starts, each deletion fails.
  ASSERT_TRUE(store_->Close());
  auto job = NewController(kCtx, "20ms", store_, log_.Logger()).value();
  job->ServeExpirationLoop();
  // Three messages are the start and two failures. The second failure is the proof that the loop
  // survived the first.
  for (int i = 0; i < 200 && Messages().size() < 3; ++i) std::this_thread::sleep_for(10ms);
  job.reset();
  const auto messages = Messages();
  // Start, two failures and the stop record make at least four; more failures may slip in before
  // the loop ends.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_THAT(messages[1], ::testing::StartsWith("ERROR Credentials expiration cleanup result: "));
  EXPECT_THAT(messages[2], ::testing::StartsWith("ERROR Credentials expiration cleanup result: "));
  EXPECT_EQ(messages.back(), "INFO Expiration loop stopped");
}

TEST_F(ExpirationLoop, StopBeforeTheFirstWaitRunsNoPass) {
  Insert(kExpired, std::chrono::system_clock::now() - 1s);
  // A period of one hour means a wait of at least 54 minutes, so Stop is sure to arrive before a
  // pass is due and the expired object must remain.
  auto job = NewController(kCtx, "1h", store_, log_.Logger()).value();
  job->ServeExpirationLoop();
  job->Stop();
  job.reset();
  EXPECT_TRUE(Stored(kExpired));
  EXPECT_THAT(Messages(),
              ::testing::ElementsAre("INFO Expiration loop started", "INFO Expiration loop stopped"));
}

}  // namespace
}  // namespace keshlin::expiration
