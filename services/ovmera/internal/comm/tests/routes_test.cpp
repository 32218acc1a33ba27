// The route pipeline with routes of the test's own, curl as the client. The authentication stage is a
// wrapper that takes the caller's role from a header, so that the stages after it can be driven.
#include "ovmera/internal/comm/routes.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/tests/server_fixture.h"
#include "platform/http/tests/test_certs.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing::ServerFixture;
using testing::Shell;

// X-Test-Role names the caller's one role; without it the request carries no claims.
wrapperFunc roleFromHeader() {
  return [](http::Handler next) {
    return [next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (const std::string role = r.header.Get("X-Test-Role"); !role.empty()) {
        Claims c;
        c.Subject = "caller";
        sevrane::idp_token::AccessPolicy p;
        p.Role = role;
        c.Scope = {p};
        requestWithClaims(r, c);
      }
      next(w, r);
    };
  };
}

class RoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto cfg = f_.Config();
    cfg.NoLocal = true;
    cfg.ThrottlingRules = {{.Locations = std::vector<std::string>{"/limited"}, .Limit = 1, .Interval = 1h}};
    server_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
    api_ = restApi{.logger = f_.logger};
    const std::optional<wrapperFunc> auth = roleFromHeader(), none;
    const auto ok = [](ctx&) { return handlerResult{jsonOf(json{{"ok", true}}), std::nullopt}; };
    apiRoute(*server_, api_, "PUT", "/units/reload", ok, auth, {"local_admin"});
    apiRoute(*server_, api_, "PUT", "/units/{name}", ok, auth, {"local_unit"});
    apiRoute(
        *server_, api_, "GET", "/units/{name}",
        [](ctx& c) {
          return handlerResult{jsonOf(json{{"name", c.pathVar("name")}}), std::nullopt};
        },
        auth);
    apiRoute(
        *server_, api_, "GET", "/nothing", [](ctx&) { return handlerResult{}; }, none);
    apiRoute(
        *server_, api_, "GET", "/null",
        [](ctx&) {
          return handlerResult{jsonNil(), std::nullopt};
        },
        none);
    apiRoute(
        *server_, api_, "GET", "/moved",
        [](ctx& c) {
          c.replyHeaders.Set("Location", c.r->url.raw_query);
          return handlerResult{};
        },
        none);
    apiRoute(
        *server_, api_, "GET", "/failing", [](ctx&) { return failed(errors::NotFoundf("no such thing")); },
        none);
    apiRoute(
        *server_, api_, "GET", "/throwing", [](ctx&) -> handlerResult { throw std::runtime_error("bad"); },
        none);
    apiRoute(*server_, api_, "GET", "/limited", ok, none);
    rawHandlerRoute(
        *server_, api_, "GET", "/raw", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("raw"); },
        none);
    ASSERT_TRUE(server_->Bind());
    ASSERT_TRUE(server_->ServeAsync());
    base_ = server_->Location();
  }
  void TearDown() override { server_->Shutdown(platform::Context::Background()); }

  // "<status> <body>" of one request.
  std::string Call(const std::string& args) { return Shell("curl -s -w ' %{http_code}' " + args).out; }

  ServerFixture f_;
  std::unique_ptr<HTTPServer> server_;
  restApi api_;
  std::string base_;
};

TEST_F(RoutesTest, RolesAndRouterRules) {
  const std::string denied =
      R"({"domain":"AGENT_CORE","code":"ACCESS_DENIED","debug":{"msg":"not allowed for non-privileged users"}} 403)";
  struct Case {
    std::string args;
    std::string want;
  } cases[] = {
      {"-X PUT -H 'X-Test-Role: local_unit' " + base_ + "/units/reload", denied},
      {"-X PUT -H 'X-Test-Role: local_admin' " + base_ + "/units/reload", R"({"ok":true} 200)"},
      {"-X PUT -H 'X-Test-Role: local_unit' " + base_ + "/units/x", R"({"ok":true} 200)"},
      {"-X PUT -H 'X-Test-Role: local_admin' " + base_ + "/units/x", R"({"ok":true} 200)"},
      {"-X PUT -H 'X-Test-Role: local_user' " + base_ + "/units/x", denied},
      {"-X PUT " + base_ + "/units/x",
       R"({"domain":"AGENT_CORE","code":"BUG","debug":{"msg":"[bug] empty claims"}} 500)"},
      {base_ + "/units/reload", R"({"name":"reload"} 200)"},  // GET: the unit named "reload"
      {"-X DELETE " + base_ + "/units/x", " 405"},
      {base_ + "/units/",
       R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"proxy: unknown route /units/"}} 404)"},  // a trailing slash is another path: the routing proxy's
      {"--path-as-is " + base_ + "//units/./x", " 301"},
      {base_ + "/nothing", " 200"},
      {base_ + "/null", "null 200"},
      {base_ + "/moved?/there", " 302"},
      {base_ + "/moved", " 200"},
      {base_ + "/failing",
       R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"no such thing"}} 404)"},
      {base_ + "/throwing", R"({"domain":"AGENT_CORE","code":"INTERNAL_ERROR","debug":{"msg":"bad"}} 500)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.args), c.want) << c.args;
  }
  EXPECT_EQ(
      Shell("curl -s --path-as-is -o /dev/null -w '%{redirect_url}' '" + base_ + "//units/./x?a=1'").out,
      base_ + "/units/x?a=1");
  EXPECT_EQ(Shell("curl -s -i " + base_ + "/moved?/there | grep -i '^location'").out, "Location: /there\r\n");
  EXPECT_TRUE(f_.logger->has("proxy: unknown route /units/"));
  EXPECT_TRUE(f_.logger->has("ERROR GET " + base_ + "/failing: no such thing"));
  EXPECT_TRUE(f_.logger->has("DEBUG API router: /units/{name} registered for PUT"));
}

TEST_F(RoutesTest, RequestLogAndRateLimit) {
  // A received request is shown by its target as sent.
  EXPECT_EQ(Call("'" + base_ + "/raw?a=1'"), "raw 200");
  EXPECT_TRUE(f_.logger->has("DEBUG api request start: 'GET /raw?a=1', ContentLength:[0]"));
  EXPECT_TRUE(f_.logger->has("DEBUG api request done: 'GET /raw?a=1', StatusCode:[0], ContentLength:[3]"));

  Call(base_ + "/throwing");
  const auto lines = f_.logger->lines();
  const auto at = [&](std::string_view part) {
    return std::find_if(lines.begin(), lines.end(),
                        [&](const std::string& l) { return l.find(part) != l.npos; });
  };
  ASSERT_NE(at("ERROR panic bad"), lines.end());
  EXPECT_LT(at("ERROR panic bad"), at("/throwing', StatusCode:[0]"));

  // The unauthenticated route is limited under the empty source by its path; the second request waits.
  EXPECT_EQ(Call(base_ + "/limited"), R"({"ok":true} 200)");
  EXPECT_EQ(Call("--max-time 1 " + base_ + "/limited"), " 000");
  EXPECT_EQ(server_->limiter()->queued("", "/limited"), 1u);
  server_->limiter()->DeleteRules("");         // lets the waiting request go
  EXPECT_EQ(Call(base_ + "/raw"), "raw 200");  // raw routes are never limited
}

// A client that gives up while its request waits for quota ends the request's context on every listener:
// the wait is refused with 429 at once, not at the rule's next refresh, and nothing is left in flight.
TEST(RoutesClientGone, WaitingRequestEndsWithItsClient) {
  ServerFixture f;
  const auto ca = http::testing::MakeCA("test ca");
  const auto leaf = http::testing::MakeLeaf(ca, "localhost", {"localhost", "127.0.0.1"});
  const std::string caFile = f.Write("ca.pem", ca.cert_pem);
  auto cfg = f.Config();
  cfg.HTTPSAddress = "127.0.0.1:0";
  cfg.ServerTLS.Certs = std::make_shared<FileTLSCertLoader>(f.Write("key.pem", leaf.key_pem),
                                                            f.Write("cert.pem", leaf.cert_pem), caFile);
  cfg.ThrottlingRules = {{.Locations = std::vector<std::string>{"/limited"}, .Limit = 1, .Interval = 1h}};
  auto server = PLATFORM_TRY_OR_FAIL(NewHTTPServer(cfg));
  const restApi api{.logger = f.logger};
  apiRoute(
      *server, api, "GET", "/limited", [](ctx&) { return handlerResult{}; }, std::nullopt);
  ASSERT_TRUE(server->Bind());
  ASSERT_TRUE(server->ServeAsync());

  const auto refused = [&] {
    const auto lines = f.logger->lines();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("'GET /limited', StatusCode:[429], ContentLength:[0]") != l.npos;
    });
  };
  EXPECT_EQ(Shell("curl -s -w '%{http_code}' " + server->Location() + "/limited").out, "200");
  const std::string clients[] = {
      server->Location() + "/limited",
      "--cacert " + caFile + " " + server->SecureLocation() + "/limited",
      "--unix-socket " + f.SocketPath() + " http://local/limited",
  };
  for (std::size_t i = 0; i < std::size(clients); ++i) {
    SCOPED_TRACE(clients[i]);
    EXPECT_EQ(Shell("curl -s -w '%{http_code}' --max-time 1 " + clients[i]).out, "000");
    const auto bound = std::chrono::steady_clock::now() + 10s;
    while (refused() < static_cast<long>(i + 1) && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(refused(), static_cast<long>(i + 1));
  }

  auto [deadline, cancel] = platform::WithTimeout(platform::Context::Background(), 2s);
  server->Shutdown(deadline);
  cancel();
  EXPECT_FALSE(f.logger->has("shutdown error"));
}

}  // namespace
}  // namespace ovmera::comm

namespace ovmera::comm {
namespace {

// GET /api/agent/v1/env answers without login, and `ovmera env -self` prints the same record.
TEST(AgentEnvironmentTest, ProxyPasswordsAreMasked) {
  const ExternalProxy proxy{.HTTP = "http://bob:s3cret@proxy:3128",
                            .HTTPS = "https://alice:p%40ss@proxy:3129/",
                            .NoProxy = "localhost"};
  const AgentEnvironment env = GetAgentEnvironment(&proxy);
  EXPECT_EQ(env.proxy.http, "http://bob:xxxxx@proxy:3128");
  EXPECT_EQ(env.proxy.https, "https://alice:xxxxx@proxy:3129/");
  EXPECT_EQ(env.proxy.noProxy, "localhost");
  EXPECT_EQ(GetAgentEnvironment(nullptr).proxy.http, "");
  const std::pair<std::string, std::string> cases[] = {
      {"bob:s3cret@proxy:3128", "bob:xxxxx@proxy:3128"},
      {"http://bob:p@ss@proxy:3128/a@b", "http://bob:xxxxx@proxy:3128/a@b"},
      {"http://proxy:3128/?u=a:b@c", "http://proxy:3128/?u=a:b@c"},
      {"proxy:3128", "proxy:3128"},
      {"@", "@"},
  };
  for (const auto& [url, shown] : cases) {
    const ExternalProxy other{.HTTP = url};
    EXPECT_EQ(GetAgentEnvironment(&other).proxy.http, shown) << url;
  }
}

}  // namespace
}  // namespace ovmera::comm
