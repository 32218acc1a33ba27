#include "quorvane/internal/server/http/server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/io.h"
#include "quorvane/internal/ds/http/handlers.h"
#include "quorvane/internal/replication/http/handlers.h"
#include "skelmar/skelmartest/discard.h"
#include "test_paths.h"

namespace quorvane::server::http {
namespace {

namespace phttp = platform::http;

// Tokens by their text: "good" holds the role among others, "other" lacks it, anything else does not verify.
class fakeClient final : public unit::Client {
 public:
  platform::Result<phttp::Response> DELETE(const platform::Context&, std::string_view) override {
    return platform::Failf("no");
  }
  platform::Result<zarn::Descriptor> Describe(const platform::Context&) override {
    return zarn::Descriptor{};
  }
  platform::Result<phttp::Response> GET(const platform::Context&, std::string_view) override {
    return platform::Failf("no");
  }
  platform::Result<void> NotifyReady(const platform::Context&, int port) override {
    std::lock_guard lock(readyMu);
    ready.push_back(port);
    if (refuse) return platform::Failf("dynamic port is not allowed");
    return {};
  }
  platform::Result<phttp::Response> POST(const platform::Context&, std::string_view,
                                         std::unique_ptr<platform::io::Reader>) override {
    return platform::Failf("no");
  }
  platform::Result<phttp::Response> PUT(const platform::Context&, std::string_view,
                                        std::unique_ptr<platform::io::Reader>) override {
    return platform::Failf("no");
  }
  platform::Result<void> Ping(const platform::Context&) override { return {}; }
  platform::Result<void> SendPublicKey(const platform::Context&, std::string_view) override { return {}; }
  platform::Result<zarn::ScopeVerifyStatus> VerifyToken(const platform::Context&, std::string_view auth,
                                                        const zarn::ScopeCallback& check) override {
    std::vector<std::string> roles;
    if (auth == "Bearer good") {
      roles = {"reader", kUnitRole};
    } else if (auth == "Bearer other") {
      roles = {"reader", "auth-units"};
    } else {
      return platform::Failf("token is malformed");
    }
    for (const auto& role : roles) {
      if (auto s = check("t", "", "", role); s != zarn::kScopeContinue) return s;
    }
    return zarn::kScopeNoMatch;
  }
  std::shared_ptr<unit::Client> WithHeaders(const phttp::Header&) override { return nullptr; }

  std::vector<int> Ready() {
    std::lock_guard lock(readyMu);
    return ready;
  }

  std::mutex readyMu;
  std::vector<int> ready;
  bool refuse = false;
};

struct Answer {
  int status = 0;
  std::string body;
};

class ServerTest : public ::testing::Test {
 protected:
  void Start(bool managed, std::uint16_t port, bool swagger = false, platform::Duration limit = {}) {
    Settings s;
    s.ShutdownTimeout = limit;
    s.HTTP.Port = port;
    s.Swagger = swagger;
    s.Unit.IsManaged = managed;
    s.Unit.Client = fake;
    s.Logger = skelmar::New(skelmar::Options{.Level = skelmar::Level{16}});
    s.DS = [this](phttp::Router& r, const std::vector<phttp::Middleware>& checks) {
      auto ds = std::make_shared<phttp::Router>();
      for (const auto& mw : checks) ds->Use(mw);
      ds->Get("/current", [](phttp::ResponseWriter& w, phttp::Request&) { (void)w.Write("current"); });
      ds->Post("/", [](phttp::ResponseWriter& w, phttp::Request&) { w.WriteHeader(201); });
      r.Mount("/ds", ds);
      r.With(checks).Post("/login", [this](phttp::ResponseWriter& w, phttp::Request&) {
        std::unique_lock lock(mu);
        if (hold) {
          entered.set_value();
          release.get_future().wait();
        }
        (void)w.Write("done");
      });
    };
    auto srv = New(std::move(s));
    ASSERT_TRUE(srv) << srv.error().Message();
    server = std::move(*srv);
    serving =
        std::async(std::launch::async, [this] { return server->Serve(platform::Context::Background()); });
  }

  void TearDown() override {
    if (!server) return;
    ASSERT_TRUE(server->Shutdown(platform::Context::Background()));
    auto r = serving.get();
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), phttp::ErrServerClosed)) << r.error().Message();
  }

  Answer Do(const std::string& method, const std::string& path, const std::string& auth = "") {
    auto req = phttp::NewRequest(platform::Context::Background(), method,
                                 "http://127.0.0.1:" + std::to_string(server->Port()) + path);
    if (!auth.empty()) req->header.Set("Authorization", auth);
    auto resp = client.Do(*req);
    if (!resp) return {-1, resp.error().Message()};
    auto body = platform::io::ReadAll(*resp->body);
    return {resp->status_code, body ? *body : ""};
  }

  std::shared_ptr<fakeClient> fake = std::make_shared<fakeClient>();
  std::unique_ptr<Server> server;
  std::future<platform::Result<void>> serving;
  phttp::Client client{phttp::NewTransport()};

  std::mutex mu;
  bool hold = false;
  std::promise<void> entered;
  std::promise<void> release;
};

TEST_F(ServerTest, UnitModeChecksTheRoleOfProtectedRoutes) {
  Start(true, 0);
  // The system picks the port in unit mode, and that port is reported.
  ASSERT_NE(server->Port(), 0);
  for (int i = 0; i < 100 && fake->Ready().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(fake->Ready(), std::vector<int>{server->Port()});

  struct Case {
    std::string method, path, auth;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/healthz", "", 200, ""},
      {"GET", "/healthz/", "", 200, ""},
      {"GET", "/ds/current", "", 401, ""},
      {"GET", "/ds/current", "Bearer broken", 401, ""},
      {"GET", "/ds/current", "Bearer other", 403, ""},
      {"GET", "/ds/current", "Bearer good", 200, "current"},
      {"GET", "/ds/current/", "Bearer good", 200, "current"},
      {"POST", "/ds/", "Bearer good", 201, ""},
      {"POST", "/ds", "Bearer other", 403, ""},
      {"GET", "/current", "Bearer good", 404, ""},
      {"DELETE", "/healthz", "", 405, ""},
      {"POST", "/login", "", 401, ""},
      {"GET", "/api/morlent/v1/swagger/doc.json", "", 404, ""},
  };
  for (const auto& c : cases) {
    auto a = Do(c.method, c.path, c.auth);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.auth;
    if (c.status != 404 && c.status != 405) {
      EXPECT_EQ(a.body, c.body) << c.method << " " << c.path;
    }
  }
}

std::uint16_t FreePort() {
  return static_cast<std::uint16_t>(phttp::testing::FreePort());
}

TEST_F(ServerTest, OutsideUnitModeRoutesAreOpen) {
  const auto port = FreePort();
  Start(false, port);
  EXPECT_EQ(server->Port(), port);
  EXPECT_EQ(Do("GET", "/ds/current").status, 200);
  EXPECT_EQ(Do("GET", "/ds/current", "Bearer broken").status, 200);
  EXPECT_EQ(Do("POST", "/ds/").status, 201);
}

TEST_F(ServerTest, SwaggerShowsTheConfiguredPort) {
  Start(true, 0, true);
  auto page = Do("GET", "/api/morlent/v1/swagger/index.html");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("\"http://localhost:0/api/morlent/v1/swagger/doc.json\""), std::string::npos);
  auto doc = Do("GET", "/api/morlent/v1/swagger/doc.json");
  ASSERT_EQ(doc.status, 200);
  auto json = nlohmann::json::parse(doc.body);
  EXPECT_EQ(json["swagger"], "2.0");
  EXPECT_EQ(json["info"]["version"], "1.0");
  EXPECT_EQ(json["basePath"], "/api/morlent/v1");
  EXPECT_TRUE(json["paths"].contains("/ds/{id}"));
}

// A route pattern as the description writes its path: parameters without their patterns, no trailing slash,
// and the documentation route's rest of the path as its parameter "file".
std::string DescribedPath(const std::string& pattern) {
  std::string path;
  std::size_t from = 1;
  while (from <= pattern.size()) {
    auto to = pattern.find('/', from);
    if (to == std::string::npos) to = pattern.size();
    std::string segment = pattern.substr(from, to - from);
    if (segment.starts_with('{')) segment = segment.substr(0, segment.find_first_of(":}")) + "}";
    if (segment == "*") segment = "{file}";
    if (!segment.empty()) path += "/" + segment;
    from = to + 1;
  }
  return path.empty() ? "/" : path;
}

TEST(SwaggerDocument, DescribesEveryRouteOfTheRouterAndNoOther) {
  Settings s;
  s.Swagger = true;
  s.Unit.IsManaged = true;
  s.Unit.Client = std::make_shared<fakeClient>();
  s.Logger = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
  s.DS = ds::http::Registration(s.Logger, nullptr);
  s.Replication = replication::http::Registration(s.Logger, nullptr);
  std::set<std::string> routed;
  for (const auto& r : NewRouter(s)->Routes()) {
    std::string method = r.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    routed.insert(method + " " + DescribedPath(r.pattern));
  }
  std::set<std::string> described;
  const auto doc = nlohmann::json::parse(SwaggerDocument());
  for (const auto& [path, item] : doc["paths"].items()) {
    for (const auto& [method, operation] : item.items()) described.insert(method + " " + path);
  }
  EXPECT_EQ(routed, described);
  EXPECT_TRUE(routed.contains("get /replication/{id}"));
}

// The "METHOD /path" rows of the route table that opens a header of the tree, queries left out.
std::set<std::string> TableRoutes(const std::string& header) {
  static const std::regex kRow(R"(^//\s+(GET|POST|PUT|PATCH|DELETE)\s+(/[^\s?]*))");
  std::ifstream in(test_paths::Source(header));
  EXPECT_TRUE(in) << header;
  std::set<std::string> rows;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, kRow)) rows.insert(m[1].str() + " " + DescribedPath(m[2].str()));
  }
  return rows;
}

std::set<std::string> RegisteredRoutes(const platform::http::Registration& registration) {
  platform::http::Router router;
  registration(router, {});
  std::set<std::string> routes;
  for (const auto& r : router.Routes()) routes.insert(r.method + " " + DescribedPath(r.pattern));
  return routes;
}

TEST(RouteTables, TheHandlersHeadersListEveryRouteOfTheirGroupAndNoOther) {
  const auto l = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
  EXPECT_EQ(TableRoutes("services/quorvane/internal/ds/http/handlers.h"),
            RegisteredRoutes(ds::http::Registration(l, nullptr)));
  EXPECT_EQ(TableRoutes("services/quorvane/internal/replication/http/handlers.h"),
            RegisteredRoutes(replication::http::Registration(l, nullptr)));
}

TEST(ServerNew, Refusals) {
  Settings s;
  EXPECT_EQ(New(s).error().Message(), "agent core client not initialized");
  s.Unit.Client = std::make_shared<fakeClient>();
  EXPECT_EQ(New(s).error().Message(), "port is 0");
  s.HTTP.Port = 1;
  s.HTTP.Host = "192.0.2.1";  // not an address of this machine
  EXPECT_TRUE(New(s).error().Message().starts_with("initialize listener failed: "))
      << New(s).error().Message();
  s.HTTP.Host.clear();
  s.Unit.IsManaged = true;
  s.HTTP.Port = 0;
  s.HTTP.TLSCertFile = "/nonexistent/cert.pem";
  s.HTTP.TLSKeyFile = "/nonexistent/key.pem";
  EXPECT_TRUE(New(s).error().Message().starts_with("failed to load TLS certificate or key: "));
}

TEST_F(ServerTest, ShutdownWaitsForRequestsInProgress) {
  hold = true;
  Start(true, 0);
  auto inflight = std::async(std::launch::async, [this] { return Do("POST", "/login", "Bearer good"); });
  entered.get_future().wait();
  auto stopping =
      std::async(std::launch::async, [this] { return server->Shutdown(platform::Context::Background()); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(stopping.get());
  auto a = inflight.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
  auto r = serving.get();
  EXPECT_TRUE(platform::Is(r.error(), phttp::ErrServerClosed));
  server.reset();
}

TEST_F(ServerTest, ShutdownGivesUpAtItsLimit) {
  hold = true;
  Start(true, 0, false, std::chrono::milliseconds(200));
  auto inflight = std::async(std::launch::async, [this] { return Do("POST", "/login", "Bearer good"); });
  entered.get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  auto r = server->Shutdown(platform::Context::Background());
  EXPECT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  release.set_value();
  inflight.get();
  serving.get();
  server.reset();
}

TEST_F(ServerTest, RefusedReadinessEndsServe) {
  fake->refuse = true;
  Start(true, 0);
  auto r = serving.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "cannot notify about the unit readiness: dynamic port is not allowed");
  server.reset();
}

}  // namespace
}  // namespace quorvane::server::http
