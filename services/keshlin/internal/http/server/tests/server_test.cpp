#include "keshlin/internal/http/server/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "curl_reply.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "peer.h"
#include "platform/hostport.h"
#include "platform/vars.h"
#include "tolvik/middleware/tests/observed.h"

namespace keshlin::http::server {
namespace {

namespace phttp = platform::http;
using monitoring::testing::LogRecords;
using phttp::testing::Curl;
using phttp::testing::RunProgram;

// A server on a free loopback port serving router until the test ends.
class Running {
 public:
  explicit Running(std::shared_ptr<phttp::Router> router,
                   std::shared_ptr<skelmar::Skelmar> logger = nullptr) {
    auto srv = New({.ServiceName = "credentials_store", .Address = "127.0.0.1"}, std::move(router), logger);
    EXPECT_TRUE(srv) << srv.error().Message();
    server = std::move(*srv);
    serving = std::async(std::launch::async, [this] { return server->ListenAndServe(); });
  }
  ~Running() {
    server->Close();
    serving.wait();
  }
  std::string URL(const std::string& path) const { return "http://" + server->Address() + path; }

  std::unique_ptr<Server> server;
  std::future<platform::Result<void>> serving;
};

TEST(ServerTest, AddressWithoutPortTakesAFreePortAndAWildcardHostIsReported) {
  const int port = phttp::testing::FreePort();
  struct Case {
    std::string address;
    std::string host;
    int port;  // 0: any but 0
  } cases[] = {{"127.0.0.1", "127.0.0.1", 0}, {":" + std::to_string(port), "::", port}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto srv = New({.ServiceName = "credentials_store", .Address = c.address},
                   std::make_shared<phttp::Router>(), nullptr);
    ASSERT_TRUE(srv) << srv.error().Message();
    auto split = platform::SplitHostPort((*srv)->Address());
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, c.host);
    if (c.port != 0) {
      EXPECT_EQ((*srv)->Address(), "[::]:" + std::to_string(c.port));
    }
    EXPECT_NE(platform::PortOf((*srv)->Address()).value_or(0), 0);
  }
}

TEST(ServerTest, ListenFailureAndTerminationAreReported) {
  Running first(std::make_shared<phttp::Router>());
  auto taken = New({.ServiceName = "credentials_store", .Address = first.server->Address()},
                   std::make_shared<phttp::Router>(), nullptr);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().Message().starts_with("Failed to listen on " + first.server->Address() + ": "))
      << taken.error().Message();

  LogRecords logs;
  auto srv = New({.ServiceName = "credentials_store", .Address = "127.0.0.1"},
                 std::make_shared<phttp::Router>(), logs.Logger());
  ASSERT_TRUE(srv);
  auto serving = std::async(std::launch::async, [&] { return (*srv)->ListenAndServe(); });
  EXPECT_EQ(Curl({"http://" + (*srv)->Address() + "/nowhere"}).status, 404);
  (*srv)->Close();
  auto result = serving.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "HTTP server terminated: http: Server closed");
  ASSERT_FALSE(logs.Records().empty());
  EXPECT_EQ(logs.Records()[0]["msg"], "HTTP server listening on " + (*srv)->Address());
}

TEST(ServerTest, FailureEscapingAHandlerAnswers500AndTheConnectionServesTheNextRequest) {
  auto router = std::make_shared<phttp::Router>();
  router->Get("/error",
              [](phttp::ResponseWriter&, phttp::Request&) -> void { throw std::runtime_error("boom"); });
  router->Get("/text",
              [](phttp::ResponseWriter&, phttp::Request&) -> void { throw std::string("plain text"); });
  router->Get("/ok", [](phttp::ResponseWriter& w, phttp::Request&) { (void)w.Write("fine"); });
  LogRecords logs;
  Running srv(router, logs.Logger());

  for (const auto& [path, msg] : {std::pair{"/error", "boom"}, std::pair{"/text", "plain text"}}) {
    SCOPED_TRACE(path);
    const auto reply = Curl({srv.URL(path)});
    EXPECT_EQ(reply.status, 500);
    EXPECT_FALSE(reply.headers.contains("content-type"));
    EXPECT_EQ(reply.Doc(), nlohmann::json::parse(R"({"domain":"General","code":"InternalServerError",
        "reason":"InternalServerError","debug":{"msg":")" +
                                                 std::string(msg) + R"("}})"));
  }
  const auto records = logs.Records();
  ASSERT_EQ(records.size(), 3u);  // listening, then one line per failure
  EXPECT_EQ(records[1]["level"], "ERROR");
  EXPECT_TRUE(records[1]["msg"].get<std::string>().starts_with("Panic: boom, trace: ")) << records[1];

  // Both requests on one connection: curl reuses it only when the first answer left it open.
  const auto both = RunProgram({"curl", "-sS", "-v", srv.URL("/error"), srv.URL("/ok")});
  EXPECT_EQ(both.status, 0) << both.out;
  EXPECT_NE(both.out.find("Re-using existing connection"), std::string::npos) << both.out;
  EXPECT_NE(both.out.find("fine"), std::string::npos) << both.out;
}

TEST(ServerTest, OpenConnectionsAreCountedUnderTheServiceName) {
  auto router = std::make_shared<phttp::Router>();
  router->Get("/ok", [](phttp::ResponseWriter& w, phttp::Request&) { (void)w.Write("fine"); });
  Running srv(router);
  const auto count = [] { return platform::vars::Int("credentials_store__Connections").value_or(-1); };
  const auto waitFor = [&](std::int64_t want) {
    for (int i = 0; i < 200 && count() != want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count();
  };
  EXPECT_EQ(count(), 0);

  const int port = *platform::PortOf(srv.server->Address());
  int fds[2];
  for (int& fd : fds) {
    fd = phttp::testing::DialLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /ok HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    char buffer[512];
    ASSERT_GT(::recv(fd, buffer, sizeof buffer, 0), 0);
  }
  EXPECT_EQ(waitFor(2), 2);
  ::close(fds[0]);
  EXPECT_EQ(waitFor(1), 1);
  ::close(fds[1]);
  EXPECT_EQ(waitFor(0), 0);
}

TEST(ServerTest, RoutedRequestsAreObservedUnderTheirTemplateOthersNot) {
  tolvik::middleware::Observed observed;
  auto router = std::make_shared<phttp::Router>();
  auto obs = NewRouterObservability(observed.root, observed.section);
  ASSERT_TRUE(obs) << obs.error().Message();
  router->Use(*obs);
  const std::string route = "/api/credentials_store/v3/credentials/{id:[a-z]+}";
  router->Get(route, [](phttp::ResponseWriter& w, phttp::Request&) { (void)w.Write("fine"); });
  Running srv(router);

  EXPECT_EQ(Curl({srv.URL("/nowhere")}).status, 404);
  EXPECT_EQ(Curl({"-X", "POST", srv.URL("/api/credentials_store/v3/credentials/abc")}).status, 405);
  EXPECT_EQ(Curl({srv.URL("/api/credentials_store/v3/credentials/abc")}).status, 200);
  for (int i = 0; i < 200 && observed.Spans().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto spans = observed.Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0]->name, "GET " + route);

  EXPECT_FALSE(NewRouterObservability({}, {}));  // no root built
}

TEST(ParvexOptionsTest, ProvidersAndBucketsOnlyWhenTheirSwitchesAreOn) {
  struct Case {
    bool tracing, tracingDB, metrics, metricsDB, buckets;
    std::size_t options;
  } cases[] = {
      {false, false, false, false, false, 3}, {true, false, false, false, false, 3},
      {false, true, false, false, false, 3},  {true, true, false, false, false, 4},
      {false, false, true, false, false, 3},  {false, false, true, true, false, 4},
      {true, true, true, true, true, 6},      {false, false, false, false, true, 4},
  };
  for (const auto& c : cases) {
    tolvik::config::Config section;
    section.Observability.Tracing.Enabled = c.tracing;
    section.Observability.Tracing.Database.Enabled = c.tracingDB;
    section.Observability.Metrics.Enabled = c.metrics;
    section.Observability.Metrics.Database.Enabled = c.metricsDB;
    if (c.buckets) section.Monitoring.Database.OperationDurationBucketBoundaries = {0.1, 1};
    EXPECT_EQ(GetParvexOptions({}, section).size(), c.options)
        << c.tracing << c.tracingDB << c.metrics << c.metricsDB << c.buckets;
  }
}

}  // namespace
}  // namespace keshlin::http::server
