// The routing proxy on loopback with curl as the client: nginx as a unit that echoes what reached it, a node
// server sending trailers, and a fake management server (HEAD "/.ping", a 401, refusal).
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/context.h"
#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/comm/reverse_proxy.h"
#include "ovmera/internal/comm/transports.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "peer.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_certs.h"
#include "platform/http/tests/test_server.h"
#include "platform/http/tls.h"
#include "sevrane/idp_token/token_error.h"
#include "sevrane/netx/httpx/root_pool.h"
#include "test_paths.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;
using http::testing::Background;
using http::testing::FreePort;
using http::testing::RunProgram;
using http::testing::TempDir;
using http::testing::TestServer;

std::string Shell(const std::string& cmd) {
  return RunProgram({"sh", "-c", cmd}, "", 20000).out;
}

// nginx answering every request with the request fields that reached it, one per line.
class EchoUnit {
 public:
  EchoUnit() : port_(FreePort()) {
    const std::string& d = dir_.path();
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log stderr;\npid " + d +
                       "/nginx.pid;\nevents { worker_connections 256; }\nhttp {\n  access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf += std::string("  ") + temp + "_temp_path " + d + "/" + temp + ";\n";
    }
    conf +=
        "  server {\n    listen 127.0.0.1:" + std::to_string(port_) +
        ";\n    location / { default_type text/plain; return 200 "
        "\"uri=$request_uri\\nauth=$http_authorization\\nhost=$http_host\\nxff=$http_x_forwarded_for\\n"
        "ua=$http_user_agent\\nconnection=$http_connection\\nupgrade=$http_upgrade\\ncustom=$http_x_custom\\n"
        "keepalive=$http_keep_alive\\nproxyauth=$http_proxy_authorization\\n\"; }\n  }\n}\n";
    process_ = std::make_unique<Background>(
        std::vector<std::string>{"nginx", "-c", dir_.Write("nginx.conf", conf), "-p", d});
    running_ = process_->WaitForPort(port_);
  }
  std::string Location() const { return "http://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return running_; }

 private:
  TempDir dir_;
  int port_;
  std::unique_ptr<Background> process_;
  bool running_ = false;
};

// The identity provider as the proxy sees it: fixed tokens, calls counted.
class tokens final : public idp::ClientIdpAPI {
 public:
  platform::Result<idp::AccessToken> GetLocalAccessToken(const platform::Context&,
                                                         const Claims* claims) override {
    if (claims == nullptr)
      return platform::Fail(platform::Error::New("unable to get local token - missing source claims"));
    return idp::AccessToken{.Token = "local-for-" + claims->Subject};
  }
  platform::Result<idp::AccessToken> GetUpstreamAccessToken(const platform::Context&,
                                                            const Claims*) override {
    if (invalidClient)
      return platform::Fail(platform::Error::Make<sevrane::idp_token::TokenError>(
          platform::Error::New("oauth2: client refused"), "invalid_client", ""));
    return idp::AccessToken{.Token = "upstream-" + std::to_string(generation.load())};
  }
  void InvalidateUpstreamTokenProviderCache(const platform::Context&) override { ++generation; }
  platform::Result<std::string> IssueAgentToken(const platform::Context&) override {
    return std::string("agent");
  }
  platform::Result<void> RegisterUpstream(const platform::Context&, const idp::TrustedIssuer&,
                                          std::shared_ptr<sevrane::idp_token::Provider>, std::string_view,
                                          bool) override {
    ++registrations;
    return {};
  }
  void UnregisterUpstream(const platform::Context&) override {}

  std::atomic<int> generation{1};
  std::atomic<int> registrations{0};
  std::atomic<bool> invalidClient{false};
};

class unitNotifier final : public Notifier {
 public:
  void OnNetworkAvailable(const platform::Context&) override { ++networkAvailable; }
  void OnRequestCallback(const platform::Context&, const dto::UnitKey& key) override {
    ++started;
    if (proxy != nullptr && !location.empty()) (void)proxy->Online(key, location);
  }
  std::atomic<int> networkAvailable{0};
  std::atomic<int> started{0};
  Proxy* proxy = nullptr;
  std::string location;
};

// Claims from test headers in place of the local API's authentication: "X-Test-Sub" and "X-Test-Role"
// (role, or namespace:role).
http::Middleware testAuth() {
  return [](http::Handler next) {
    return [next](http::ResponseWriter& w, http::Request& r) {
      if (!isAuthDisabled(r) && r.header.Has("X-Test-Sub")) {
        Claims c;
        c.Subject = r.header.Get("X-Test-Sub");
        std::string role = r.header.Get("X-Test-Role");
        sevrane::scopes::AccessPolicy p;
        if (auto colon = role.find(':'); colon != std::string::npos) {
          p.ResourceNamespace = role.substr(0, colon);
          role = role.substr(colon + 1);
        }
        p.Role = role;
        c.Scope.push_back(p);
        requestWithClaims(r, c);
      }
      next(w, r);
    };
  };
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    limiter_ = newRateLimiter(logger_);
    connMgr_ = std::make_shared<ConnectionManager>();
    proxy_ = newProxy(nullptr, limiter_, connMgr_,
                      {.ID = "agent1", .PingInterval = 100ms, .OfflineDelay = 50ms, .Logger = logger_})
                 .value();
    notifier_->proxy = proxy_.get();
    proxy_->setup(notifier_, idp_, testAuth());
    server_ = std::make_unique<TestServer>(
        http::ServerConfig{.handler =
                               [p = proxy_, log = logger_](http::ResponseWriter& w, http::Request& r) {
                                 requestWithLogger(r, log);
                                 if (r.header.Has("X-Test-Upstream")) requestWithApnTransportTag(r);
                                 p->ServeHTTP(w, r);
                               },
                           .max_body_bytes = -1});
    base_ = server_->URL("");
  }
  void TearDown() override { limiter_->Shutdown(platform::Context::Background()); }

  // curl's output followed by " <status>".
  std::string Call(const std::string& args) { return Shell("curl -s -w ' %{http_code}' " + args); }

  std::shared_ptr<log::logtest::recordingLogger> logger_ = log::logtest::recordingLogger::make();
  std::shared_ptr<rateLimiter> limiter_;
  std::shared_ptr<ConnectionManager> connMgr_;
  std::shared_ptr<tokens> idp_ = std::make_shared<tokens>();
  std::shared_ptr<unitNotifier> notifier_ = std::make_shared<unitNotifier>();
  std::shared_ptr<Proxy> proxy_;
  std::unique_ptr<TestServer> server_;
  std::string base_;
};

std::string Line(const std::string& out, const std::string& key) {
  const auto at = out.find(key + "=");
  if (at == std::string::npos) return "<none>";
  return out.substr(at + key.size() + 1, out.find('\n', at) - at - key.size() - 1);
}

// ---- reverse proxy

TEST(ReverseProxyTest, JoinsAndConnectionHeaders) {
  struct Join {
    const char* a;
    const char* b;
    const char* want;
  };
  for (const auto& c : std::vector<Join>{{"/base/", "/api/x", "/base/api/x"},
                                         {"", "", "/"},
                                         {"/base", "x", "/base/x"},
                                         {"/base", "/x", "/base/x"}}) {
    EXPECT_EQ(singleJoiningSlash(c.a, c.b), c.want) << c.a << " + " << c.b;
  }
  http::Header h;
  h.Add("Connection", " keep-alive , X-Custom,");
  h.Add("Connection", "\tx-tabbed");  // a second field, the name behind a tab
  h.Add("X-Custom", "1");
  h.Add("Keep-Alive", "timeout=5");
  h.Add("X-Tabbed", "3");
  h.Add("X-Other", "2");
  removeConnectionHeaders(h);
  EXPECT_FALSE(h.Has("X-Custom"));
  EXPECT_FALSE(h.Has("Keep-Alive"));
  EXPECT_FALSE(h.Has("X-Tabbed"));
  EXPECT_TRUE(h.Has("X-Other"));
}

TEST(ReverseProxyTest, RequestAsTheUnitSeesIt) {
  EchoUnit unit;
  ASSERT_TRUE(unit.running());
  auto logger = log::logtest::recordingLogger::make();
  auto proxy = newReverseProxy(unit.Location() + "/base/?a=1", http::NewTransport(), nullptr, logger).value();
  TestServer srv({.handler = proxy});
  struct Case {
    std::string args;
    std::map<std::string, std::string> want;
  };
  // A caller from the loopback address every local caller shares is named by its account; one from a
  // loopback address of its own by that address.
  const std::string me = "uid:" + std::to_string(::geteuid());
  const std::vector<Case> cases = {
      {"-A agent7 '" + srv.URL("/api/x?b=2") + "'",
       {{"uri", "/base/api/x?a=1&b=2"}, {"host", unit.Location().substr(7)}, {"xff", me}, {"ua", "agent7"}}},
      {"-A '' '" + srv.URL("/y") + "'", {{"uri", "/base/y?a=1"}, {"ua", ""}}},
      {"-H 'X-Forwarded-For: 1.1.1.1' -H 'X-Forwarded-For: 2.2.2.2' " + srv.URL("/"),
       {{"xff", me}}},  // the caller's own claim is not passed on
      {"--interface 127.0.0.9 -H 'X-Forwarded-For: 1.1.1.1' " + srv.URL("/"), {{"xff", "127.0.0.9"}}},
      {"-H 'Connection: keep-alive, X-Custom' -H 'X-Custom: secret' -H 'Keep-Alive: 5' " + srv.URL("/"),
       {{"connection", ""}, {"custom", ""}, {"keepalive", ""}}},
      {"-H 'Connection: Upgrade' -H 'Upgrade: websocket' -H 'Proxy-Authorization: Basic eDp5' " +
           srv.URL("/"),
       {{"connection", ""}, {"upgrade", ""}, {"proxyauth", ""}}},
  };
  for (const auto& c : cases) {
    const auto out = Shell("curl -s " + c.args);
    for (const auto& [key, value] : c.want) EXPECT_EQ(Line(out, key), value) << c.args << "\n" << out;
  }
}

TEST(ReverseProxyTest, Trailers) {
  const int port = FreePort();
  Background node({"node", "--no-warnings", test_paths::Source("tests/npm/trailer_server.mjs"),
                   std::to_string(port)});
  ASSERT_TRUE(node.WaitForPort(port)) << node.Log();
  auto logger = log::logtest::recordingLogger::make();
  auto proxy =
      newReverseProxy("http://127.0.0.1:" + std::to_string(port), http::NewTransport(), nullptr, logger)
          .value();
  TestServer srv({.handler = proxy});

  // Announced: announced again before the body, sent after it.
  const auto announced = Shell("curl -s --raw -i " + srv.URL("/announced"));
  EXPECT_NE(announced.find("\r\nTrailer: X-Sum\r\n"), std::string::npos) << announced;
  EXPECT_NE(announced.find("part two"), std::string::npos) << announced;
  EXPECT_NE(announced.find("\r\n0\r\nX-Sum: abc123\r\n\r\n"), std::string::npos) << announced;

  // Grown while the body was read: every trailer sent, each once, after the body.
  const auto grown = Shell("curl -s --raw -i " + srv.URL("/grown"));
  const auto sum = grown.find("X-Sum: abc123\r\n");
  EXPECT_NE(sum, std::string::npos) << grown;
  EXPECT_EQ(grown.find("X-Sum: abc123\r\n", sum + 1), std::string::npos) << grown;
  EXPECT_LT(grown.find("part two"), sum);
  EXPECT_NE(grown.find("X-Late: yes\r\n"), std::string::npos) << grown;
  EXPECT_LT(grown.find("part two"), grown.find("X-Late: yes"));
}

// A transport that fails with the given error.
class failing final : public http::Transport {
 public:
  explicit failing(platform::Error err) : err_(std::move(err)) {}
  platform::Result<http::Response> RoundTrip(http::Request&) override { return platform::Fail(err_); }

 private:
  platform::Error err_;
};

TEST(ReverseProxyTest, FailedExchangeStatus) {
  auto logger = log::logtest::recordingLogger::make();
  // A server that answers too late for the client's time-out.
  TestServer slow({.handler = [](http::ResponseWriter& w, http::Request& r) {
    r.ctx.WaitFor(3s);
    w.WriteHeader(200);
  }});
  struct Case {
    const char* name;
    std::string target;
    std::shared_ptr<http::Transport> transport;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(FreePort()), http::NewTransport(),
       R"("code":"NETWORK_ERROR")"},
      {"time-out", slow.URL(""),
       std::make_shared<http::Client>(http::NewTransport(), http::ClientOptions{.timeout = 200ms}), " 504"},
      {"503 kept", "http://127.0.0.1:1",
       std::make_shared<failing>(errors::WithHTTPHeader(
           errors::NetworkUnavailableError(platform::Error::New("down")), "Retry-After", "5")),
       R"({"domain":"AGENT_CORE","code":"NETWORK_UNAVAILABLE","debug":{"msg":"revproxy: down"}} 503)"},
      {"429 replaced", "http://127.0.0.1:1",
       std::make_shared<failing>(errors::TooManyRequests(platform::Error::New("busy"))), " 502"},
  };
  for (const auto& c : cases) {
    TestServer srv({.handler = newReverseProxy(c.target, c.transport, nullptr, logger).value()});
    const auto out = Shell("curl -s -w ' %{http_code}' " + srv.URL("/x"));
    EXPECT_NE(out.find(c.want), std::string::npos) << c.name << ": " << out;
  }
  TestServer down(
      {.handler = newReverseProxy("http://127.0.0.1:1", cases[2].transport, nullptr, logger).value()});
  EXPECT_NE(Shell("curl -s -i " + down.URL("/")).find("Retry-After: 5"), std::string::npos);
}

// ---- routes and dispatch

TEST_F(ProxyTest, RouteTableAndUnitStates) {
  EchoUnit unit;
  ASSERT_TRUE(unit.running());
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"alpha", false}, .Routes = {"/api", "/api/x", ""}}));
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"beta", false}, .Routes = {"/api/x", "/beta"}}));
  const std::string offline =
      R"({"domain":"AGENT_CORE","code":"BAD_GATEWAY","debug":{"msg":"unit '%s' is offline"}} 502)";
  const auto off = [&](const char* name) { return platform::Sprintf(offline, name); };
  const std::string notFound =
      R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"proxy: unknown route /other"}} 404)";
  EXPECT_EQ(Call(base_ + "/api/y"), off("alpha"));
  EXPECT_EQ(Call(base_ + "/api/xy"), off("beta"));  // the later unit took /api/x over
  EXPECT_EQ(Call(base_ + "/other"), notFound);      // the empty prefix matches nothing

  ASSERT_TRUE(proxy_->Online({"alpha", false}, unit.Location()));
  const auto out = Call("-H 'X-Test-Sub: bob' -H 'X-Test-Role: local_admin' '" + base_ + "/api/y?q=1'");
  EXPECT_EQ(Line(out, "uri"), "/api/y?q=1");
  EXPECT_EQ(Line(out, "auth"), "Bearer local-for-bob");
  EXPECT_EQ(Call(base_ + "/api/x/1"), off("beta"));
  EXPECT_NE(Shell("curl -s -i -H 'X-Test-Sub: bob' " + base_ + "/api/z").find("Via: 1.1 "),
            std::string::npos);
  // No claims: no local token.
  EXPECT_NE(Call(base_ + "/api/z").find("unable to get local token"), std::string::npos);

  ASSERT_TRUE(proxy_->Offline({"alpha", false}));
  EXPECT_EQ(Call(base_ + "/api/y"), off("alpha"));
  ASSERT_TRUE(proxy_->Deleted({"beta", false}));
  EXPECT_EQ(Call(base_ + "/beta"),
            R"({"domain":"AGENT_CORE","code":"NOT_FOUND","debug":{"msg":"proxy: unknown route /beta"}} 404)");
  EXPECT_EQ(Call(base_ + "/api/x/1"), off("alpha"));  // the route taken over is alpha's again

  // Remap: every occurrence of the first text; a value without exactly one "|" is ignored.
  for (const auto& [value, host] : std::vector<std::pair<std::string, std::string>>{
           {"localhost|127.0.0.1", "127.0.0.1"}, {"localhost", "localhost"}, {"a|b|c", "localhost"}}) {
    auto remapping = newProxy(nullptr, limiter_, connMgr_, {.Logger = logger_, .Remap = value}).value();
    remapping->setup(notifier_, idp_, testAuth());
    ASSERT_TRUE(remapping->Added({.UnitKey = {"alpha", false}, .Routes = {"/api"}}));
    ASSERT_TRUE(remapping->Online({"alpha", false}, "http://localhost:" + unit.Location().substr(17)));
    TestServer front({.handler = [remapping, log = logger_](http::ResponseWriter& w, http::Request& r) {
      requestWithLogger(r, log);
      remapping->ServeHTTP(w, r);
    }});
    const auto got = Call("-H 'X-Test-Sub: bob' " + front.URL("/api/y"));
    EXPECT_EQ(Line(got, "host"), host + ":" + unit.Location().substr(17)) << value << ": " << got;
  }
  // A location that does not parse leaves the routes as they were.
  ASSERT_TRUE(proxy_->Offline({"alpha", false}));
  ASSERT_TRUE(proxy_->Online({"alpha", false}, "::nonsense"));
  EXPECT_EQ(Call(base_ + "/api/y"), off("alpha"));
  // Throttling rules without a limit or a positive interval are skipped.
  EXPECT_TRUE(proxy_->Added({.UnitKey = {"gamma", false},
                             .Routes = {"/gamma"},
                             .Throttling = {{.Locations = {"/gamma"}, .Limit = 0, .Interval = 1s},
                                            {.Locations = {"/gamma"}, .Limit = 1, .Interval = -1s}}}));
  EXPECT_EQ(Call(base_ + "/gamma"), off("gamma"));
}

TEST_F(ProxyTest, SideChoice) {
  EchoUnit unit;
  ASSERT_TRUE(unit.running());
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"both", false}, .Routes = {"/both"}}));
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"both", true}, .Routes = {"/both"}}));
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"solo", false}, .Routes = {"/solo"}}));
  ASSERT_TRUE(proxy_->Online({"both", false}, unit.Location()));
  ASSERT_TRUE(proxy_->Online({"solo", false}, unit.Location()));
  const std::string self = "-H 'X-Test-Sub: both' -H 'X-Test-Role: local_unit' ";
  const std::string cloudOffline = "unit 'both' is offline\"}} 502";  // the external side, not yet online
  struct Case {
    std::string args;
    std::string want;  // "local" when the unit answered, else a piece of the reply
  };
  const std::vector<Case> cases = {
      {"-H 'X-Test-Sub: bob' " + base_ + "/both", "local"},
      {self + base_ + "/both", cloudOffline},
      {self + "-H 'X-Proxy-ForceRoute: local' " + base_ + "/both", "local"},
      {self + "-H 'X-Proxy-ForceRoute: LOCAL' " + base_ + "/both", cloudOffline},
      {"-H 'X-Test-Sub: bob' -H 'X-Proxy-ForceRoute: external' " + base_ + "/both", cloudOffline},
      {self + "-H 'X-Test-Upstream: 1' " + base_ + "/both", "local"},
      {"-H 'X-Test-Sub: solo' -H 'X-Test-Role: local_unit' " + base_ + "/solo",
       "\"external handler is not registered\"}} 502"},
      {"-H 'X-Test-Sub: bob' -H 'X-Proxy-ForceRoute: external' " + base_ + "/solo",
       "\"external handler is not registered\"}} 502"},
  };
  for (const auto& c : cases) {
    const auto out = Call(c.args);
    if (c.want == "local") {
      EXPECT_NE(Line(out, "uri"), "<none>") << c.args << ": " << out;
    } else {
      EXPECT_NE(out.find(c.want), std::string::npos) << c.args << ": " << out;
    }
  }
  // The external side online but not registered; then its deletion leaves the local side.
  ASSERT_TRUE(proxy_->Online({"both", true}, ""));
  EXPECT_NE(Call(self + base_ + "/both").find("\"external transport was not set\"}} 500"), std::string::npos);
  ASSERT_TRUE(proxy_->Deleted({"both", true}));
  EXPECT_NE(Call(self + base_ + "/both").find("external handler is not registered"), std::string::npos);
  EXPECT_NE(Line(Call("-H 'X-Test-Sub: bob' " + base_ + "/both"), "uri"), "<none>");
}

TEST_F(ProxyTest, OnDemandUnitAndRedirectionWithoutTunnel) {
  EchoUnit unit;
  ASSERT_TRUE(unit.running());
  notifier_->location = unit.Location();
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"lazy", false}, .OnDemandStart = true, .Routes = {"/lazy"}}));
  EXPECT_EQ(Line(Call("-H 'X-Test-Sub: bob' " + base_ + "/lazy/a"), "uri"), "/lazy/a");
  EXPECT_EQ(notifier_->started.load(), 1);

  // No tunnel: a target agent's request is routed here with the shortened path; a malformed one unchanged.
  EXPECT_EQ(
      Line(Call("-H 'X-Test-Sub: bob' -H 'X-Apn-TargetAgent: agent7' " + base_ + "/agent7/lazy/b"), "uri"),
      "/lazy/b");
  EXPECT_NE(Call("-H 'X-Apn-TargetAgent: agent7' " + base_ + "/agent7").find("unknown route /agent7"),
            std::string::npos);
  EXPECT_TRUE(logger_->has("proxy: cannot redirect, malformed path: /agent7"));
}

// ---- exchanges left to the network side while the unit answers

// A unit served here: "/hold/N" waits for the gate (or for its request's end, which it counts) and answers
// N; "/cut-head" closes before answering, "/cut-body" after part of a longer body; anything else answers
// its path at once.
class heldUnit {
 public:
  std::string Location() const { return server_.URL(""); }
  void Open() { gate_.second(); }
  // Waits up to two seconds for cond.
  static bool Within(const std::function<bool()>& cond) {
    for (int i = 0; i < 200 && !cond(); ++i) std::this_thread::sleep_for(10ms);
    return cond();
  }

  std::atomic<int> holding{0};
  std::atomic<int> ended{0};

 private:
  void Serve(http::ResponseWriter& w, http::Request& r) {
    const std::string& path = r.url.path;
    if (path.starts_with("/hold/")) {
      ++holding;
      while (!gate_.first.Done() && !r.ctx.Done()) gate_.first.WaitFor(10ms);
      if (r.ctx.Done()) ++ended;
      --holding;
      return (void)w.Write("held " + path.substr(6));
    }
    if (path == "/cut-head") return (void)(*w.Hijack())->Close();
    if (path == "/cut-body") {
      w.Header().Set("Content-Length", "100000");
      (void)w.Write(std::string(5000, 'c'));
      (void)w.Flush();
      return (void)(*w.Hijack())->Close();
    }
    (void)w.Write("fast " + path);
  }

  std::pair<platform::Context, platform::CancelFunc> gate_ = platform::WithCancel(platform::Context::Background());
  TestServer server_{{.handler = [this](http::ResponseWriter& w, http::Request& r) { Serve(w, r); }}};
};

TEST_F(ProxyTest, UnitThatClosesMidAnswer) {
  heldUnit unit;
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"cut", false}, .Routes = {"/"}}));
  ASSERT_TRUE(proxy_->Online({"cut", false}, unit.Location()));
  const std::string who = "-H 'X-Test-Sub: bob' ";
  // Before its head: the error reply. After part of the body: the client sees it cut short (curl's 18).
  const auto head = Call(who + base_ + "/cut-head");
  EXPECT_NE(head.find("\"msg\":\"revproxy: read response: end of stream\"}} 502"), std::string::npos) << head;
  const auto cut = RunProgram({"curl", "-s", "-o", "/dev/null", "-H", "X-Test-Sub: bob", base_ + "/cut-body"});
  EXPECT_EQ(cut.status, 18) << cut.out;
  // The proxy goes on: the next request on a fresh connection to the unit is answered.
  EXPECT_EQ(Call(who + base_ + "/after"), "fast /after 200");
}

// Each answer written after its handler returned ends with its own "done" line: the status and the body
// size it wrote, an error reply too.
TEST_F(ProxyTest, DeferredAnswersEndWithTheirDoneLines) {
  heldUnit unit;
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"late", false}, .Routes = {"/"}}));
  ASSERT_TRUE(proxy_->Online({"late", false}, unit.Location()));
  EXPECT_EQ(Call("-H 'X-Test-Sub: bob' " + base_ + "/quick"), "fast /quick 200");
  EXPECT_NE(Call("-H 'X-Test-Sub: bob' " + base_ + "/cut-head").find(" 502"), std::string::npos);
  const auto done = [&](const std::string& path, const std::string& status) {
    const auto lines = logger_->lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("proxy request done: 'GET ") != std::string::npos && l.find(path + "'") != std::string::npos &&
             l.find(status) != std::string::npos;
    });
  };
  EXPECT_TRUE(done("/quick", "StatusCode:[200], ContentLength:[11]"));
  EXPECT_TRUE(done("/cut-head", "StatusCode:[502]"));
}

TEST_F(ProxyTest, SlowUnitBesideFastOnes) {
  heldUnit unit;
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"mixed", false}, .Routes = {"/"}}));
  ASSERT_TRUE(proxy_->Online({"mixed", false}, unit.Location()));
  constexpr int kHeld = 24;  // more than there are network threads
  std::vector<std::future<std::string>> held;
  for (int i = 0; i < kHeld; ++i) {
    held.push_back(std::async(std::launch::async, [this, i] {
      return Call("-H 'X-Test-Sub: bob' " + base_ + "/hold/" + std::to_string(i));
    }));
  }
  ASSERT_TRUE(heldUnit::Within([&] { return unit.holding == kHeld; }));
  // Answered while every held request is still in flight.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Call("-H 'X-Test-Sub: bob' " + base_ + "/quick" + std::to_string(i)),
              "fast /quick" + std::to_string(i) + " 200");
  }
  EXPECT_EQ(unit.holding, kHeld);
  unit.Open();
  // Each held request gets its own answer.
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(held[i].get(), "held " + std::to_string(i) + " 200");
}

TEST_F(ProxyTest, ClientGoneWhileItsRequestIsInFlight) {
  heldUnit unit;
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"held", false}, .Routes = {"/"}}));
  ASSERT_TRUE(proxy_->Online({"held", false}, unit.Location()));
  auto gone = std::async(std::launch::async,
                         [this] { return Call("-m 1 -H 'X-Test-Sub: bob' " + base_ + "/hold/gone"); });
  ASSERT_TRUE(heldUnit::Within([&] { return unit.holding == 1; }));
  (void)gone.get();  // curl gives up after a second and closes its connection
  // The unit's request ends with the client's: the proxy closed its connection to the unit.
  EXPECT_TRUE(heldUnit::Within([&] { return unit.ended == 1; }));
  EXPECT_EQ(Call("-H 'X-Test-Sub: bob' " + base_ + "/next"), "fast /next 200");
}

// ---- upstream and Forward

// The management server: echoes the token, answers "/unauthorized" 401, HEAD "/.ping" 204.
struct managementServer {
  std::atomic<int> pings{0};
  std::mutex mu;
  std::vector<std::string> seen;
  std::unique_ptr<TestServer> srv;
  managementServer(int port = 0)
      : srv(std::make_unique<TestServer>(
            http::ServerConfig{.handler =
                                   [this](http::ResponseWriter& w, http::Request& r) {
                                     if (r.url.path == "/.ping") {
                                       ++pings;
                                       w.WriteHeader(204);
                                       return;
                                     }
                                     {
                                       std::lock_guard lock(mu);
                                       seen.push_back(r.method + " " + r.url.RequestURI() + " " +
                                                      r.header.Get("Authorization") + " " +
                                                      r.header.Get("Host"));
                                     }
                                     w.WriteHeader(r.url.path == "/unauthorized" ? 401 : 200);
                                     (void)w.Write("auth=" + r.header.Get("Authorization") + "\n");
                                   }},
            http::ListenTCP("127.0.0.1:" + std::to_string(port)).value())) {}
};

// A request with a relative URL, as the agent core's own components make them.
http::Request relativeRequest(const std::string& path) {
  http::Request r;
  r.url.path = path;
  return r;
}

reg::Data registration(const std::string& server) {
  reg::Data d;
  d.Registration.Server = server;
  d.Registration.TenantID = "t1";
  d.Oauth.Idp = {.Addr = server, .Name = "cloud"};
  d.Oauth.Client = {.ID = "agent1", .Secret = "s"};
  return d;
}

TEST_F(ProxyTest, UpstreamTokensAndForward) {
  managementServer mgmt;
  const auto ctx = platform::Context::Background();
  // Not registered: the default route and Forward give the no-handler reply.
  auto rel = relativeRequest("/api/status");
  auto early = proxy_->Forward(rel).value();
  EXPECT_EQ(early.status_code, 404);
  EXPECT_NE(platform::io::ReadAll(*early.body).value().find("proxy: unknown route /api/status"),
            std::string::npos);

  ASSERT_TRUE(proxy_->Registered(ctx, registration(mgmt.srv->URL("")), nullptr, false, nullptr));
  ASSERT_TRUE(proxy_->Registered(ctx, registration(mgmt.srv->URL("")), nullptr, false, nullptr));  // twice
  EXPECT_EQ(idp_->registrations.load(), 2);
  // The caller's credentials never reach the management server.
  const auto out = Call("-H 'Authorization: Basic eDp5' -H 'X-Test-Sub: bob' '" + base_ + "/api/v?x=1'");
  EXPECT_EQ(out, "auth=Bearer upstream-1\n 200");
  EXPECT_EQ(
      Call("-H 'X-Proxy-DefaultRoute: disable' " + base_ + "/api/v").find("NOT_FOUND") != std::string::npos,
      true);
  // A 401 after the token was sent: the token cache is dropped, the next request has a new token.
  EXPECT_EQ(Call(base_ + "/unauthorized"), "auth=Bearer upstream-1\n 401");
  EXPECT_EQ(Call(base_ + "/api/v"), "auth=Bearer upstream-2\n 200");

  // Forward: relative through the default route; absolute with the agent token, or the caller's own.
  auto relative = relativeRequest("/api/rel");
  auto r1 = proxy_->Forward(relative).value();
  EXPECT_EQ(r1.status_code, 200);
  EXPECT_EQ(platform::io::ReadAll(*r1.body).value(), "auth=Bearer upstream-2\n");
  EXPECT_NE(r1.header.Get("Via").find("1.1 "), std::string::npos);
  auto absolute = http::NewRequest(ctx, "GET", mgmt.srv->URL("/api/abs")).value();
  auto r2 = proxy_->Forward(absolute).value();
  EXPECT_EQ(platform::io::ReadAll(*r2.body).value(), "auth=Bearer agent\n");
  auto own = http::NewRequest(ctx, "GET", mgmt.srv->URL("/api/abs")).value();
  own.header.Set("Authorization", "Bearer mine");
  auto r3 = proxy_->Forward(own).value();
  EXPECT_EQ(platform::io::ReadAll(*r3.body).value(), "auth=Bearer mine\n");
  auto refused =
      http::NewRequest(ctx, "GET", "http://127.0.0.1:" + std::to_string(FreePort()) + "/x").value();
  auto failed = proxy_->Forward(refused);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("forward request: GET http://127.0.0.1:", 0), 0u)
      << failed.error().Message();
  EXPECT_NE(errors::FindDomainError(failed.error()), nullptr);

  // The token service refuses the client: 503 and the registration is dropped.
  std::atomic<int> dropped{0};
  ASSERT_TRUE(proxy_->Registered(ctx, registration(mgmt.srv->URL("")), nullptr, false, [&] { ++dropped; }));
  idp_->invalidClient = true;
  EXPECT_NE(Call(base_ + "/api/v").find("\"code\":\"REGISTRATION_IS_INVALID\""), std::string::npos);
  EXPECT_EQ(dropped.load(), 1);
  idp_->invalidClient = false;

  ASSERT_TRUE(proxy_->Unregistered(ctx));
  EXPECT_NE(Call(base_ + "/api/v").find("NOT_FOUND"), std::string::npos);
}

TEST_F(ProxyTest, OfflineUntilThePingAnswers) {
  const int port = FreePort();
  const std::string server = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(
      proxy_->Registered(platform::Context::Background(), registration(server), nullptr, false, nullptr));
  const std::string unavailable =
      "\"code\":\"NETWORK_UNAVAILABLE\",\"debug\":{\"msg\":\"revproxy: external network is unavailable: ";
  const auto first = Shell("curl -s -i " + base_ + "/api/v");
  EXPECT_NE(first.find("HTTP/1.1 503"), std::string::npos) << first;
  EXPECT_NE(first.find("Retry-After: 5"), std::string::npos) << first;
  EXPECT_NE(first.find(unavailable), std::string::npos) << first;
  EXPECT_NE(Call(base_ + "/api/v").find(" 503"), std::string::npos);  // the stored error, at once
  EXPECT_TRUE(logger_->has("external network is unavailable"));

  managementServer mgmt(port);  // the server comes up: the probe brings the transport back
  for (int i = 0; i < 100 && notifier_->networkAvailable.load() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notifier_->networkAvailable.load(), 1);
  EXPECT_GE(mgmt.pings.load(), 1);
  EXPECT_EQ(Call(base_ + "/api/v"), "auth=Bearer upstream-1\n 200");
  EXPECT_TRUE(logger_->has("external network is available"));
}

TEST_F(ProxyTest, WebsocketRelayClosedByTheClient) {
  const int port = FreePort();
  const std::string tool = test_paths::Source("tests/npm/ws_echo.mjs");
  Background unit({"node", "--no-warnings", tool, "server", std::to_string(port)});
  ASSERT_TRUE(unit.WaitForPort(port)) << unit.Log();
  ASSERT_TRUE(proxy_->Added({.UnitKey = {"ws", false}, .Routes = {"/ws"}}));
  const std::string ws = "ws://" + base_.substr(7) + "/ws/chat";
  // Offline: the unit's offline reply, no relay.
  EXPECT_NE(RunProgram({"node", "--no-warnings", tool, "client", ws})
                .out.find("error Unexpected server response: 502"),
            std::string::npos);
  ASSERT_TRUE(proxy_->Online({"ws", false}, "http://127.0.0.1:" + std::to_string(port)));
  const auto out = RunProgram({"node", "--no-warnings", tool, "client", ws});
  EXPECT_EQ(out.out, "echo hello auth=\nclosed\n") << out.out;
  for (int i = 0; i < 40 && !logger_->has("websocket proxy request done"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(logger_->has("websocket proxy request done"));
  EXPECT_FALSE(logger_->has("websocket proxy: stream error"));
}

// Two agent cores joined by a real tunnel: this one (with its proxy) and the gateway, whose tunnel
// listener answers with what reached it.
TEST(TunnelRedirectionTest, RequestsReachTheTargetAgent) {
  auto logger = log::logtest::recordingLogger::make();
  const auto accept = [](const platform::Context&, std::string_view token,
                         std::string_view) -> platform::Result<void> {
    if (token != "good") return platform::Failf("bad token");
    return {};
  };
  auto gw = apn::NewDevice({.id = "gw", .logger = logger, .dialTimeout = 5s, .check = accept}).value();
  TestServer gwAgent({.handler =
                          [](http::ResponseWriter& w, http::Request& r) {
                            (void)w.Write("gw path=" + r.url.path + " auth=" + r.header.Get("Authorization") +
                                          " target=" + r.header.Get("X-Apn-TargetAgent"));
                          }},
                     gw->Listen());
  auto gwHandler = gw->HttpHandler();
  TestServer gwFront({.handler = gwHandler});

  std::shared_ptr<apn::Device> agent =
      apn::NewDevice({.id = "agent1", .logger = logger, .dialTimeout = 5s, .check = accept}).value();
  auto connMgr = std::make_shared<ConnectionManager>();
  connMgr->SetCustomDialer(
      "apn", [d = agent.get()](const platform::Context& ctx, std::string_view n, std::string_view a) {
        return d->DialContext(ctx, n, a);
      });
  auto limiter = newRateLimiter(logger);
  auto proxy = newProxy(agent, limiter, connMgr, {.ID = "agent1", .Logger = logger}).value();
  auto idp = std::make_shared<tokens>();
  proxy->setup(nullptr, idp, testAuth());
  TestServer front({.handler = [proxy, logger](http::ResponseWriter& w, http::Request& r) {
    requestWithLogger(r, logger);
    proxy->ServeHTTP(w, r);
  }});

  managementServer mgmt;
  auto data = registration(mgmt.srv->URL(""));
  data.Registration.Apn = "apn://gw@ws(" + gwFront.addr + ")/.apn";
  ASSERT_TRUE(proxy->Registered(
      platform::Context::Background(), data,
      [] { return platform::Result<std::string>(std::string("good")); }, false, nullptr));

  const std::string requestor =
      "-H 'X-Test-Sub: bob' -H 'X-Test-Role: apn:requestor' -H 'Authorization: Bearer caller' "
      "-H 'X-Apn-TargetAgent: gw' ";
  std::string out;
  for (int i = 0; i < 100; ++i) {  // until the tunnel is up
    out = Shell("curl -s -w ' %{http_code}' " + requestor + front.URL("/gw/api/x"));
    if (out.starts_with("gw ")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(out, "gw path=/api/x auth=Bearer caller target= 200");
  // Without the requestor role: 401 and nothing sent.
  EXPECT_EQ(Shell("curl -s -w ' %{http_code}' -H 'X-Test-Sub: bob' -H 'X-Apn-TargetCluster: gw' " +
                  front.URL("/gw/api/x")),
            " 401");
  // The agent's own id: routed here with the shortened path (the default route, upstream token).
  EXPECT_EQ(Shell("curl -s -w ' %{http_code}' " + requestor + "-H 'X-Apn-TargetAgent: agent1' " +
                  front.URL("/agent1/api/y")),
            "auth=Bearer upstream-1\n 200");
  ASSERT_TRUE(proxy->Unregistered(platform::Context::Background()));
  gw->Leave();
  limiter->Shutdown(platform::Context::Background());
}

TEST(TransportsTest, TimeOutsKeepTheTransportOnline) {
  TestServer slow({.handler = [](http::ResponseWriter& w, http::Request& r) {
    r.ctx.WaitFor(2s);
    w.WriteHeader(200);
  }});
  auto inner = std::make_shared<http::Client>(http::NewTransport(), http::ClientOptions{.timeout = 100ms});
  auto idp = std::make_shared<tokens>();
  auto ext = std::make_shared<externalTransport>(externalTransportConfig{
      .fwdAddr = slow.URL(""), .idp = idp, .transport = inner.get(), .pingInterval = 1s});
  auto req = http::NewRequest(platform::Context::Background(), "GET", slow.URL("/x")).value();
  auto got = ext->RoundTrip(req);
  ASSERT_FALSE(got);
  EXPECT_FALSE(ext->isOffline());
  EXPECT_FALSE(isNetworkUnavailable(got.error()));
  ext->cancel();
  auto after = http::NewRequest(platform::Context::Background(), "GET", slow.URL("/x")).value();
  EXPECT_EQ(ext->RoundTrip(after).error().Message(), "external transport canceled");
}

// Counts the connections its listener accepts.
class countingListener final : public http::Listener {
 public:
  countingListener(std::unique_ptr<http::Listener> inner, std::atomic<int>& accepted)
      : inner_(std::move(inner)), accepted_(accepted) {}
  platform::Result<std::unique_ptr<http::Conn>> Accept() override {
    auto c = inner_->Accept();
    if (c) ++accepted_;
    return c;
  }
  platform::Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }
  std::string Network() const override { return inner_->Network(); }

 private:
  std::unique_ptr<http::Listener> inner_;
  std::atomic<int>& accepted_;
};

// An unknown authority: the trusted roots are read again and the request is sent once more, when its body
// can be sent again.
TEST(TransportsTest, UnknownAuthorityReloadsTheRoots) {
  const auto ca = http::testing::MakeCA("proxy test ca");
  const auto leaf = http::testing::MakeLeaf(ca, "localhost", {"127.0.0.1"});
  TempDir dir;
  const std::string bundle = dir.Write("bundle.pem", http::testing::MakeCA("another ca").cert_pem);
  setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  sevrane::httpx::ResetRootCAPool();
  std::atomic<int> accepted{0};
  auto tls = http::NewTLSListener(
                 std::make_unique<countingListener>(http::ListenTCP("127.0.0.1:0").value(), accepted),
                 {.certificate = leaf.cert_pem, .private_key = leaf.key_pem})
                 .value();
  TestServer srv({.handler = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("secure"); }},
                 std::move(tls));
  auto logger = log::logtest::recordingLogger::make();
  auto limiter = newRateLimiter(logger);
  auto proxy = newProxy(nullptr, limiter, std::make_shared<ConnectionManager>(), {.Logger = logger}).value();
  const std::string url = "https://" + srv.addr + "/";
  const auto ctx = platform::Context::Background();

  auto untrusted = http::NewRequest(ctx, "GET", url).value();
  auto failed = proxy->RoundTrip(untrusted);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(errors::IsUnknownCA(failed.error())) << failed.error().Message();
  EXPECT_EQ(accepted.load(), 2);

  auto streamed =
      http::NewStreamRequest(ctx, "POST", url, std::make_unique<platform::io::StringReader>("once"), -1)
          .value();
  EXPECT_FALSE(proxy->RoundTrip(streamed));
  EXPECT_EQ(accepted.load(), 3);  // not sent again: its body may be gone

  // The authority is trusted now: the roots dropped after the last failure are read at the next connection.
  dir.Write("bundle.pem", ca.cert_pem);
  auto trusted = http::NewRequest(ctx, "GET", url).value();
  auto ok = proxy->RoundTrip(trusted);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(platform::io::ReadAll(*ok->body).value(), "secure");
  EXPECT_EQ(accepted.load(), 4);
  unsetenv("SSL_CERT_FILE");
  sevrane::httpx::ResetRootCAPool();
  limiter->Shutdown(ctx);
}

}  // namespace
}  // namespace ovmera::comm
