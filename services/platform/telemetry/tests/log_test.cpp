/*
 * Tests the batch log processor against an exporter that the test can hold still. Records go in
 * through OnEmit, the processor passes them on in batches, and the exporter stops in Export until
 * Open is called. Holding it there makes a full queue and a flush that runs out of time repeatable
 * instead of a matter of timing. The last test checks text truncation on its own.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/telemetry/log.h"

namespace platform::telemetry {
namespace {

using namespace std::chrono_literals;

// A log exporter that waits for the test to open its gate, keeping what it was given.
class GatedLogs final : public LogExporter {
 public:
  Result<void> Export(const Context&, const LogBatch& batch) override {
    std::unique_lock lock(mu_);
    entered_ = true;
    cv_.notify_all();
    // The wait releases mu_, so the test can call the other methods meanwhile. Records are stored
    // only after the gate opens, and it stays open for later exports.
    cv_.wait(lock, [&] { return open_; });
    exported_.insert(exported_.end(), batch.begin(), batch.end());
    ++exports_;
    return {};
  }
  Result<void> Shutdown(const Context&) override { return {}; }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    // One condition variable serves both entered_ and open_, so every waiter is woken and checks
    // its own flag.
    cv_.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return entered_; });
  }
  LogBatch Exported() {
    std::lock_guard lock(mu_);
    return exported_;
  }
  int Exports() {
    std::lock_guard lock(mu_);
    return exports_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool entered_ = false;
  int exports_ = 0;
  LogBatch exported_;
};

std::shared_ptr<const LogRecord> Log(int n) {
  return std::make_shared<const LogRecord>(LogRecord{.body = {std::to_string(n)}});
}

TEST(BatchLogProcessor, AFullQueueDropsTheOldestRecords) {
  auto exporter = std::make_shared<GatedLogs>();
  // The interval of an hour keeps the timer out of the test, and the batch size is cut to the
  // queue size.
  BatchLogProcessor processor(exporter, {.max_queue_size = 3, .export_interval = 1h, .max_export_batch_size = 1000});
  EXPECT_EQ(processor.Options().max_export_batch_size, 3u);
  for (int i = 0; i < 3; ++i) processor.OnEmit(Log(i));  // a full batch: taken at once
  // Without this wait, records 3 to 7 could arrive while 0 to 2 still fill the queue, and the drop
  // count would vary. Now five records meet three free places, so 3 and 4 are dropped.
  ASSERT_TRUE(exporter->WaitEntered());
  for (int i = 3; i < 8; ++i) processor.OnEmit(Log(i));
  EXPECT_EQ(processor.Dropped(), 2u);
  exporter->Open();
  ASSERT_TRUE(processor.ForceFlush(Context::Background()));
  std::vector<std::string> bodies;
  for (const auto& r : exporter->Exported()) bodies.push_back(std::get<std::string>(r->body.value));
  EXPECT_EQ(bodies, (std::vector<std::string>{"0", "1", "2", "5", "6", "7"}));
}

TEST(BatchLogProcessor, ExportsOnItsIntervalAndFlushIsBounded) {
  auto exporter = std::make_shared<GatedLogs>();
  exporter->Open();
  BatchLogProcessor processor(exporter, {.export_interval = 50ms});
  processor.OnEmit(Log(1));
  // Polls for up to about two seconds, so a slow machine does not fail the test.
  for (int i = 0; i < 100 && exporter->Exports() == 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(exporter->Exports(), 1);

  auto stuck = std::make_shared<GatedLogs>();
  BatchLogProcessor waiting(stuck, {.export_interval = 1h});
  waiting.OnEmit(Log(1));
  auto [ctx, cancel] = WithTimeout(Context::Background(), 100ms);
  EXPECT_FALSE(waiting.ForceFlush(ctx));
  cancel();
  // Releases an export still held at the gate, whose wait has no time limit.
  stuck->Open();
}

TEST(LoggerProvider, LimitsCountAndTextLength) {
  // The limit counts characters, not bytes: é takes two bytes in UTF-8, so the result has three.
  EXPECT_EQ(TruncateUTF8("héllo", 2), "hé");
  EXPECT_EQ(TruncateUTF8("abc", 5), "abc");
  EXPECT_EQ(TruncateUTF8("abc", 0), "");
}

}  // namespace
}  // namespace platform::telemetry
