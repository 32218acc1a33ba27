/*
 * Pins down what callers of the lifecycle frame rely on: how command lines are read and refused,
 * the order in which closers run, what the guard does on each way out, and how a task group ends.
 * A recording writer behind a real logger lets the tests read log lines and count closes, and a
 * fake server that blocks until Shutdown stands in for HTTP. The group tests would hang, not just
 * fail, if Serve did not shut that server down.
 */
#include "sevrane/lifecycle/lifecycle.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/io.h"

namespace sevrane::lifecycle {
namespace {

TEST(ParseConfigPath, Forms) {
  EXPECT_EQ(*ParseConfigPath("quorvane", {}), "");
  EXPECT_EQ(*ParseConfigPath("quorvane", {"-config", "a.yaml"}), "a.yaml");
  EXPECT_EQ(*ParseConfigPath("quorvane", {"--config=b.yaml"}), "b.yaml");
  // An unknown option, an option without its value and a help request, all refused.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"-port", "1"}, {"-config"}, {"-h"}}) {
    auto r = ParseConfigPath("quorvane", bad);
    ASSERT_FALSE(r);
    // Help is a UsageError too, so the type alone does not separate it from a bad option, though
    // the two end with different exit statuses.
    EXPECT_NE(platform::As<UsageError>(r.error()), nullptr) << r.error().Message();
    // A help request is told from a bad option by its kind.
    EXPECT_EQ(platform::Is(r.error(), ErrHelp), bad == std::vector<std::string>{"-h"}) << r.error().Message();
    EXPECT_EQ(ExitStatus(r.error()), bad == std::vector<std::string>{"-h"} ? 0 : 2);
  }
}

// The test keeps its own reference to the writer, so text and closes stay readable after the
// logger is closed.
class recordingWriter final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    text += data;
    return data.size();
  }
  platform::Result<void> Close() override {
    ++closes;
    return {};
  }
  std::string text;
  int closes = 0;
};

TEST(ClosersManager, RunsLastFirstLogsFailuresAndClosesOnce) {
  auto w = std::make_shared<recordingWriter>();
  auto m = NewClosers(skelmar::New(skelmar::Options{.Writer = w}));
  std::vector<std::string> order;
  m->Add("first", [&] {
    order.push_back("first");
    return platform::Result<void>{};
  });
  m->Add("storage", [&]() -> platform::Result<void> {
    order.push_back("storage");
    return platform::Failf("disk gone");
  });
  // Close succeeds although storage failed: its result is the logger's, and the failure shows only
  // in the log.
  EXPECT_TRUE(m->Close());
  EXPECT_EQ(order, (std::vector<std::string>{"storage", "first"}));
  EXPECT_NE(w->text.find("close failed"), std::string::npos) << w->text;
  EXPECT_NE(w->text.find("closer=storage"), std::string::npos) << w->text;
  EXPECT_EQ(w->closes, 1);
  EXPECT_EQ(m->Close().error().Message(), "already closed");
  // The second Close ran neither closer again.
  EXPECT_EQ(order.size(), 2u);
}

TEST(ClosersGuard, ClosesOnAFailedConstructionAndNotAfterRelease) {
  for (const bool released : {false, true}) {
    auto w = std::make_shared<recordingWriter>();
    auto m = NewClosers(skelmar::New(skelmar::Options{.Writer = w}));
    int closed = 0;
    {
      // The guard exists before anything is added and must still run closers added later. The
      // inner block ends its life before the counts are checked.
      ClosersGuard guard(m);
      m->Add("storage", [&] {
        ++closed;
        return platform::Result<void>{};
      });
      if (released) guard.Release();
    }
    EXPECT_EQ(closed, released ? 0 : 1);
    EXPECT_EQ(w->closes, released ? 0 : 1);
  }
}

// Serves until Shutdown, or fails at once with serveError.
class fakeServer final : public Server {
 public:
  int Port() const override { return 4242; }
  platform::Result<void> Serve(const platform::Context&) override {
    if (serveError) return platform::Fail(*serveError);
    stopped.Wait();
    return platform::Fail(platform::http::ErrServerClosed);
  }
  platform::Result<void> Shutdown(const platform::Context&) override {
    ++shutdowns;
    // Releases the Serve call that waits on this context.
    stopCancel();
    return {};
  }
  std::optional<platform::Error> serveError;
  // Must stay above stopped and stopCancel: members are initialised in this order, and both are
  // references into pair.
  std::pair<platform::Context, std::function<void()>> pair =
      platform::WithCancel(platform::Context::Background());
  platform::Context& stopped = pair.first;
  std::function<void()>& stopCancel = pair.second;
  // Atomic because Shutdown has to run while Serve is still blocked, so on another thread.
  std::atomic<int> shutdowns{0};
};

TEST(Serve, AStopIsSuccessAndAFailingTaskOrServerEndsTheGroup) {
  auto w = std::make_shared<recordingWriter>();
  auto l = skelmar::New(skelmar::Options{.Writer = w});
  {
    fakeServer srv;
    auto [stop, cancel] = platform::WithCancel(platform::Context::Background());
    std::atomic<bool> ran{false};
    // Stopped before it starts: the group must still run its task, shut the server down once and
    // report success.
    cancel();
    auto r = Serve(stop, {.Logger = l, .Name = "Demo", .HTTP = &srv, .Tasks = {[&](const platform::Context&) {
                                                                       ran = true;
                                                                       return platform::Result<void>{};
                                                                     }}});
    EXPECT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(ran);
    EXPECT_EQ(srv.shutdowns, 1);
    for (const char* line : {"starting Demo service...", "HTTP server listens on port 4242",
                             "Demo service is up", "shutting down Demo gracefully"})
      EXPECT_NE(w->text.find(line), std::string::npos) << line << "\n" << w->text;
  }
  {
    fakeServer srv;
    // This context never ends, so only the failing task can bring the group down. Its error comes
    // back without a prefix, unlike the server's below.
    auto r = Serve(platform::Context::Background(),
                   {.Logger = l,
                    .Name = "Demo",
                    .HTTP = &srv,
                    .Tasks = {[](const platform::Context&) -> platform::Result<void> {
                      return platform::Failf("boom");
                    }}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "boom");
    EXPECT_EQ(srv.shutdowns, 1);
  }
  {
    fakeServer srv;
    srv.serveError = platform::Failf("cannot notify").error();
    auto r = Serve(platform::Context::Background(), {.Logger = l, .Name = "Demo", .HTTP = &srv});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "HTTP server error: cannot notify");
  }
}

}  // namespace
}  // namespace sevrane::lifecycle
