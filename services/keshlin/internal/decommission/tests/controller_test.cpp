// The decommission job against a task-manager fake over a real SQLite storage: what it pulls, starts and
// completes, how each kind of task ends, and its durations.
#include "keshlin/internal/decommission/controller.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/tests/temp_store.h"
#include "platform/http/tests/test_server.h"

namespace keshlin::decommission {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
const platform::Context kCtx = platform::Context::Background();

// The task manager's v2 API: each pull takes the next queued reply, or answers 204; starts and completions
// are kept.
class TaskManagerFake {
 public:
  TaskManagerFake()
      : server_(
            platform::http::ServerConfig{.handler = [this](platform::http::ResponseWriter& w,
                                                           platform::http::Request& r) { serve(w, r); }}) {}

  // The port is chosen by the server, so the address is read from it once it runs.
  std::string URL() const { return "http://" + server_.addr; }
  void QueuePull(json reply) {
    std::lock_guard lock(mu_);
    pulls_.push_back(std::move(reply));
  }
  // Waits until a completion arrived or `within` has passed.
  std::optional<json> AwaitCompleted(std::chrono::seconds within = 2s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, within, [&] { return !completed_.empty(); });
    if (completed_.empty()) return std::nullopt;
    // Returns the earliest completion and leaves it in the list, so a second call returns the same
    // one. A test that runs several tasks has to clear completed_ between them.
    return completed_.front();
  }
  // Waits until n pulls arrived.
  void AwaitPulls(std::size_t n) {
    std::unique_lock lock(mu_);
    // Counts pulls that arrived, including those answered with 204. A timeout is not reported: the
    // call returns after 2 s and the test's own assertions have to notice what is absent.
    cv_.wait_for(lock, 2s, [&] { return consumers_.size() >= n; });
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<json> pulls_;
  std::vector<json> consumers_;
  std::vector<std::string> started_;
  std::vector<json> completed_;
  std::vector<std::string> completedPaths_;
  int startStatus_ = 200;
  // Atomic because serve() reads it before it takes mu_.
  std::atomic<std::chrono::milliseconds> holdPull_{0ms};  // how long the next pull is held before its answer

 private:
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    std::string body = platform::io::ReadAll(*r.body).value_or("");
    // Sleeps before mu_ is taken, so a held pull does not block the test thread in AwaitCompleted.
    // The exchange puts the value back to zero, so one setting holds one pull.
    if (r.url.path.ends_with("/consumers")) std::this_thread::sleep_for(holdPull_.exchange(0ms));
    std::lock_guard lock(mu_);
    const std::string path = r.url.path;
    w.Header().Set("Content-Type", "application/json");
    if (r.method == "POST" && path == "/api/task_manager/v2/consumers") {
      consumers_.push_back(json::parse(body));
      // A waiter needs mu_ to wake, and serve() keeps it until it returns. When AwaitPulls(n)
      // returns because the pull was counted, the n-th reply has therefore been written and taken
      // off pulls_.
      cv_.notify_all();
      if (pulls_.empty()) {
        w.WriteHeader(204);
        return;
      }
      (void)w.Write(pulls_.front().dump());
      pulls_.pop_front();
    } else if (r.method == "PUT" && path.ends_with("/started")) {
      // The path is recorded whatever startStatus_ says, so a refused start also shows up in
      // started_.
      started_.push_back(path);
      w.WriteHeader(startStatus_);
      (void)w.Write(startStatus_ == 200 ? "{}" : R"({"domain":"General","code":"InternalServerError"})");
    } else if (r.method == "PUT" && path.ends_with("/completed")) {
      completedPaths_.push_back(path);
      completed_.push_back(json::parse(body));
      cv_.notify_all();
      (void)w.Write("{}");
    } else {
      w.WriteHeader(404);
    }
  }

  // Declared last, so the mutex and lists that serve() uses exist before the server can call it
  // and are destroyed after it.
  platform::http::testing::TestServer server_;
};

// Nests the event where the job looks for it, under "argument" and then "args". The cases for a
// missing or malformed argument build their JSON by hand instead.
json Provisioning(std::int64_t id, json event) {
  return {{"id", id}, {"type", "provisioning"}, {"argument", {{"args", std::move(event)}}}};
}

const std::string kOfA = "00000000-0000-4000-8000-000000000001";
const std::string kOfB = "00000000-0000-4000-8000-000000000002";

class Decommission : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<storage::testing::TempStore>("kesh-decomm");
    store_ = temp_->store;
    temp_->Insert(kOfA, "tenant-a");
    temp_->Insert(kOfB, "tenant-b");
  }
  // The job goes first because its destructor waits for the loop, which may still be using the
  // storage. Resetting empty pointers does nothing, so a test may call this itself before the
  // fixture does.
  void TearDown() override {
    job_.reset();
    store_.reset();
    temp_.reset();
  }

  // The number of the tenant's objects (one was stored for each).
  std::size_t Stored(const std::string& tenant) {
    // A name other than "tenant-a" is looked up as tenant-b's object.
    return temp_->Stored(tenant == "tenant-a" ? kOfA : kOfB) ? 1 : 0;
  }
  // The 20 ms failure delay lets several passes fit into the 2 s that the fake's waits allow. The
  // pull timeout matters only to tests that check it or hold a pull.
  void Start(const std::string& pullTimeout = "1m") {
    job_ = NewController({.TaskManagerURL = tm_.URL(),
                          .QueueName = "tenants",
                          .TaskPullTimeout = pullTimeout,
                          .FailedDecommissionRoundDelay = "20ms",
                          .Logger = log_.Logger(),
                          .Transport = platform::http::NewTransport(),
                          .Storage = store_,
                          .ServiceName = "credentials_store",
                          .NodeID = "node"})
               .value();
    job_->ServeDecommissionEvents(kCtx);
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    // Joins level and text, as in "INFO Task completed: 7", so one string matches both.
    for (const auto& r : log_.Records())
      out.push_back(r["level"].get<std::string>() + " " + r["msg"].get<std::string>());
    return out;
  }

  std::unique_ptr<storage::testing::TempStore> temp_;
  std::shared_ptr<storage::Storage> store_;
  monitoring::testing::LogRecords log_;
  TaskManagerFake tm_;
  std::unique_ptr<Controller> job_;
};

TEST_F(Decommission, TenantDeleteOfTheFirstPulledTask) {
  // The reply carries two tasks although the job asks for one. Only task 7 may be started and
  // completed, and tenant-b's object has to survive.
  tm_.QueuePull({{"items",
                  {Provisioning(7, {{"type", "tenant.delete"}, {"tenant_id", "tenant-a"}}),
                   Provisioning(8, {{"type", "tenant.delete"}, {"tenant_id", "tenant-b"}})}}});
  Start();
  auto completed = tm_.AwaitCompleted();
  tm_.AwaitPulls(3);  // the next pull at once (204), then one after the failure delay
  job_->Stop();
  // The second call checks that stopping twice is harmless.
  job_->Stop();
  // Waits for the loop's thread to end. Without it the "loop stopped" record might not be the last
  // one, or not be there yet.
  job_.reset();
  ASSERT_TRUE(completed);
  // Compares the whole body, so an "error" or "payload" member would fail the test too.
  EXPECT_EQ(*completed, json({{"code", "ok"}}));
  EXPECT_EQ(Stored("tenant-a"), 0u);
  EXPECT_EQ(Stored("tenant-b"), 1u);
  std::lock_guard lock(tm_.mu_);
  EXPECT_THAT(tm_.started_, ::testing::ElementsAre("/api/task_manager/v2/tasks/7/started"));
  EXPECT_THAT(tm_.completedPaths_, ::testing::ElementsAre("/api/task_manager/v2/tasks/7/completed"));
  const json& consumer = tm_.consumers_.front();
  EXPECT_EQ(consumer["queues"], json({"tenants"}));
  EXPECT_EQ(consumer["qos"], 1);
  const auto timeout = platform::ParseDuration(consumer["timeout"].get<std::string>()).value();
  // A setting of 1m is sent as 90 to 100 % of itself, so between 54 s and 60 s.
  EXPECT_GE(timeout, 54s);
  EXPECT_LE(timeout, 60s);
  const auto messages = Messages();
  EXPECT_THAT(messages, Contains("INFO Ready to decommission tenant: tenant-a"));
  EXPECT_THAT(messages, Contains("INFO Task completed: 7"));
  EXPECT_THAT(messages, Contains("WARN No tasks pulled"));
  EXPECT_EQ(messages.back(), "INFO Tenant decommission loop stopped");
}

TEST_F(Decommission, APullHeldLongerThanARequestTakesIsAwaited) {
  // 11 s is more than the 10 s of kTaskManagerRequestTimeout but less than the shortest hold for a
  // 20s setting, which is 18 s. It is set before Start() so that the first pull is the one held.
  tm_.holdPull_ = 11s;
  tm_.QueuePull({{"items", {Provisioning(5, {{"type", "tenant.delete"}, {"tenant_id", "tenant-a"}})}}});
  Start("20s");
  // The default wait of 2 s would end while the pull is still held.
  const auto completed = tm_.AwaitCompleted(20s);
  job_->Stop();
  ASSERT_TRUE(completed) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Stored("tenant-a"), 0u);
}

TEST_F(Decommission, EachKindOfTaskIsCompleted) {
  // msg is looked for inside the error's text and logLine at the start of a record. An empty msg
  // matches all texts, and an empty logLine skips the log check.
  struct Case {
    std::string name;
    json task;
    bool closeStorage;
    std::string code, msg, logLine;
  } cases[] = {
      {"other event", Provisioning(1, {{"type", "tenant.create"}, {"tenant_id", "tenant-a"}}), false, "ok",
       "", "WARN Skipping provisioning event with type: 'tenant.create'"},
      {"empty tenant", Provisioning(2, {{"type", "tenant.delete"}}), false, "ok", "",
       "WARN Skipping provisioning event with empty tenant ID"},
      {"task type",
       {{"id", 3}, {"type", "backup"}},
       false,
       "error",
       "invalid task type: backup",
       "ERROR Task execution error: invalid task type: backup"},
      {"no argument",
       {{"id", 4}, {"type", "provisioning"}},
       false,
       "error",
       "empty task arguments",
       "ERROR empty task arguments"},
      {"bad argument",
       {{"id", 5}, {"type", "provisioning"}, {"argument", {{"args", "text"}}}},
       false,
       "error",
       "failed to unmarshal provision event: ",
       ""},
      {"failed deletion", Provisioning(6, {{"type", "tenant.delete"}, {"tenant_id", "tenant-a"}}), true,
       "error", "", "ERROR Task execution error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the case a new storage holding both objects and no running job. log_ and tm_ stay the
    // same for all cases, so records of earlier cases remain visible to later ones.
    TearDown();
    SetUp();
    if (c.closeStorage) {
      // Closed before the job starts, so the deletion itself is what fails and its error has to
      // reach the completion.
      ASSERT_TRUE(store_->Close());
    }
    tm_.QueuePull({{"items", {c.task}}});
    {
      std::lock_guard lock(tm_.mu_);
      // Drops the previous case's completion, which AwaitCompleted would otherwise return at once.
      // No job runs here, so nothing new can be lost.
      tm_.completed_.clear();
    }
    Start();
    auto completed = tm_.AwaitCompleted();
    // Ends the loop before the log and the storage are checked, so neither changes during the
    // assertions.
    job_.reset();
    ASSERT_TRUE(completed);
    EXPECT_EQ((*completed)["code"], c.code);
    if (c.code == "error") {
      const json& error = (*completed)["error"];
      EXPECT_EQ(error["domain"], "General");
      EXPECT_EQ(error["code"], "InternalServerError");
      EXPECT_THAT(error["context"]["msg"].get<std::string>(), HasSubstr(c.msg));
    } else {
      EXPECT_FALSE(completed->contains("error"));
    }
    if (!c.logLine.empty()) {
      const auto messages = Messages();
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                              [&](const std::string& m) { return m.starts_with(c.logLine); }));
    }
    // None of these tasks may delete anything, so the object must still be there. The closed
    // storage is not asked.
    if (!c.closeStorage) {
      EXPECT_EQ(Stored("tenant-a"), 1u);
    }
  }
}

TEST_F(Decommission, FailedStartLeavesTheTaskAlone) {
  // The start is answered with 500, after which the job must neither delete nor complete.
  tm_.startStatus_ = 500;
  tm_.QueuePull({{"items", {Provisioning(9, {{"type", "tenant.delete"}, {"tenant_id", "tenant-a"}})}}});
  Start();
  // Tasks are handled one at a time, so a second pull means the pass with the refused start is
  // over.
  tm_.AwaitPulls(2);
  job_.reset();
  EXPECT_EQ(Stored("tenant-a"), 1u);
  std::lock_guard lock(tm_.mu_);
  EXPECT_TRUE(tm_.completed_.empty());
  EXPECT_THAT(Messages(), Contains(::testing::StartsWith("ERROR Start task call failed: ")));
}

// An empty, zero or negative duration falls back to the default: "-1s" gives the 60 s delay and
// "0s" the 5 minute pull. Text that does not parse makes NewController fail and name the setting.
TEST(NewController, DurationsAndTheirFailures) {
  struct Case {
    std::string pull, delay;
    platform::Duration fullPull, fullDelay;
    std::string error;
  } cases[] = {
      {"", "", 5min, 60s, ""},
      {"1m", "-1s", 1min, 60s, ""},
      {"0s", "10s", 5min, 10s, ""},
      {"soon", "", {}, {}, "malformed taskPullTimeout value 'soon'"},
      {"", "later", {}, {}, "malformed failedDecommissionRoundDelay value 'later'"},
  };
  for (const auto& c : cases) {
    // The loop is never started, so no request is made and neither logger nor storage is given.
    auto job = NewController({.TaskManagerURL = "http://127.0.0.1:1",
                              .QueueName = "q",
                              .TaskPullTimeout = c.pull,
                              .FailedDecommissionRoundDelay = c.delay,
                              .Transport = platform::http::NewTransport()});
    if (!c.error.empty()) {
      ASSERT_FALSE(job) << c.pull;
      EXPECT_EQ(job.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(job) << c.pull;
    // The value may be anywhere from 90 to 100 % of the setting, so only bounds are checked: 270 s
    // to 300 s for the 5 minute default.
    EXPECT_GE((*job)->TaskPullTimeout(), c.fullPull * 9 / 10);
    EXPECT_LE((*job)->TaskPullTimeout(), c.fullPull);
    EXPECT_GE((*job)->FailedDecommissionRoundDelay(), c.fullDelay * 9 / 10);
    EXPECT_LE((*job)->FailedDecommissionRoundDelay(), c.fullDelay);
  }
}

}  // namespace
}  // namespace keshlin::decommission
