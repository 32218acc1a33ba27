// The request-job registry: jobs filed and forgotten, closing, cancelling outside the lock, the all-done
// event.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "http/include/http/request_job.h"
#include "http/include/http/task_queue.h"

namespace {

// Cancelling just counts and never reports completion, so a test controls when the job ends by
// calling OnJobCompleted itself.
struct FakeJob final : Http::RequestJob {
  explicit FakeJob(Http::RequestJobCompletion& completion) : completion(completion) {}
  Common::Error LastError() override { return error; }
  void Start() override {}
  void CancelRequest() override { ++cancels; }
  Http::RequestJobCompletion& completion;
  Common::Error error;
  int cancels = 0;
};

struct Factory final : Http::RequestJobFactory {
  Http::RequestJobPtr Create(Http::EvTaskQueue&, const std::shared_ptr<Http::RequestContext>&,
                             Http::RequestJobCompletion& completion) override {
    auto job = std::make_shared<FakeJob>(completion);
    // The kept pointer lets tests inspect the jobs, and counts as one owner in the use_count
    // check.
    made.push_back(job);
    return job;
  }
  std::vector<std::shared_ptr<FakeJob>> made;
};

struct Handler final : Http::Async::ActionHandler {
  void OnComplete(const Common::Error& error) override {
    ++calls;
    code = Common::Error::GetCode(error);
  }
  int calls = 0;
  std::uint32_t code = 0;
};

struct Fixture {
  // The lock is declared before the queue because the queue's initializer takes it; reverse
  // destruction also makes it outlive the queue.
  Common::Mutex lock;
  Http::EvTaskQueue queue{nullptr, lock};
  Factory factory;
  Http::RequestJobRegistry registry;
};

TEST(RequestJobRegistry, ClosingAnEmptyRegistrySignalsAtOnce) {
  Fixture f;
  f.registry.CloseAndWait();  // returns
  // Closing again after CloseAndWait is allowed and finds no jobs.
  EXPECT_TRUE(f.registry.Close().empty());
  EXPECT_TRUE(f.registry.AllDone().Wait(0));
}

TEST(RequestJobRegistry, ClosingCancelsEveryJobAndSignalsWhenTheLastHasEnded) {
  Fixture f;
  auto first_handler = std::make_shared<Handler>(), second_handler = std::make_shared<Handler>();
  const auto first = f.registry.CreateJob(f.queue, nullptr, f.factory, first_handler);
  const auto second = f.registry.CreateJob(f.queue, nullptr, f.factory, second_handler);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(f.factory.made.size(), 2u);
  // The registry passes itself to the factory as the completion to notify.
  EXPECT_EQ(&f.factory.made[0]->completion, &f.registry);
  // Set before completion, since the registry reads LastError then and hands that code to the
  // job's handler.
  f.factory.made[0]->error = Common::MakeError(COMMON_ERROR_SITE, 0x0294002B);

  EXPECT_EQ(f.registry.Close().size(), 2u);
  EXPECT_EQ(f.factory.made[0]->cancels, 1);
  EXPECT_EQ(f.factory.made[1]->cancels, 1);
  // Cancelled jobs still count as running: the event waits for both completions, not for the
  // cancel calls.
  EXPECT_FALSE(f.registry.AllDone().Wait(0));

  f.registry.OnJobCompleted(first);
  EXPECT_EQ(first_handler->calls, 1);
  EXPECT_EQ(first_handler->code, 0x0294002Bu);
  EXPECT_FALSE(f.registry.AllDone().Wait(0));
  f.registry.OnJobCompleted(first);  // a job it no longer holds
  // A repeated completion is ignored, so the handler is called once for its job.
  EXPECT_EQ(first_handler->calls, 1);

  f.registry.OnJobCompleted(second);
  EXPECT_EQ(second_handler->calls, 1);
  // The second job's error was never set, so its handler receives code 0.
  EXPECT_EQ(second_handler->code, 0u);
  EXPECT_TRUE(f.registry.AllDone().Wait(0));
  EXPECT_EQ(f.factory.made[0].use_count(), 2);  // the factory's and the test's; the registry let go
}

TEST(RequestJobRegistry, NoJobIsMadeOnceClosing) {
  Fixture f;
  f.registry.Close();
  EXPECT_EQ(f.registry.CreateJob(f.queue, nullptr, f.factory, std::make_shared<Handler>()), nullptr);
  // The refusal comes before the factory is asked, so no job is built that would need cancelling.
  EXPECT_TRUE(f.factory.made.empty());
}

}  // namespace
