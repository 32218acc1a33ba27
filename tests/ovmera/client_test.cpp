// The command line's client against the local server over TCP and the local socket: NTLM sign-in through
// the real authentication filter and identity provider, every operation through the real routes to
// recording units and settings services; a small stub server for the replies the real one never gives.
#include "ovmera/client.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/local_api.h"
#include "ovmera/internal/errors/errors.h"
#include "peer.h"
#include "platform/http/tests/test_server.h"
#include "platform/os/ntlm.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/tracer_provider.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera {
namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;
using platform::Context;
using platform::Result;

// What the services were asked, one line a call.
class calls {
 public:
  void add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

std::string flag(bool b) {
  return b ? "true" : "false";
}

// The unit supervisor's side: one managed unit "morlent"; every other name is unknown.
class recordingUnits final : public comm::UnitsAPI {
 public:
  explicit recordingUnits(calls& c) : c_(c) {}
  Result<void> AttachUnmanagedUnit(const Context&, const Location& l) override {
    c_.add("attach " + l.url);
    return {};
  }
  Result<void> Disable(const Context&, std::string_view name) override { return act("disable", name); }
  Result<void> Enable(const Context&, std::string_view name) override { return act("enable", name); }
  void Event(const Context&, std::string_view name) override { c_.add("event " + std::string(name)); }
  std::pair<Unit, bool> GetUnit(const Context&, const dto::UnitKey& key) override {
    c_.add("get " + key.Name + " external=" + flag(key.External));
    if (key.Name != "morlent") return {{}, false};
    return {Unit{.name = "morlent", .external = key.External, .state = UnitState("ready")}, true};
  }
  std::vector<units::Unit> GetUnits(const Context&) override {
    units::Unit u;
    u.Name = "morlent";
    u.OnDemandStart = true;
    return {u};
  }
  Result<void> Kill(const Context&, std::string_view name, bool async) override {
    return act("kill", name, async);
  }
  void OnRequestCallback(const Context&, const dto::UnitKey&) override {}
  Result<void> Reload(const Context&) override {
    c_.add("reload");
    return platform::Fail(errors::NotFoundf("no unit folder"));
  }
  Result<void> SetStandby(const Context&, bool) override { return {}; }
  Result<void> Start(const Context&, std::string_view name, bool async) override {
    return act("start", name, async);
  }
  ovmera::State State(const Context&) override { return kStateReady; }
  Result<void> Stop(const Context&, std::string_view name, bool async) override {
    return act("stop", name, async);
  }
  Result<void> UpdateUnit(const Context&, std::string_view, const Unit&) override { return {}; }

 private:
  Result<void> act(const std::string& what, std::string_view name, std::optional<bool> async = {}) {
    c_.add(what + " " + std::string(name) + (async ? " async=" + flag(*async) : ""));
    if (name != "morlent") return platform::Fail(errors::NotFoundf("unit not found"));
    return {};
  }
  calls& c_;
};

class recordingSettings final : public comm::SettingsAPI {
 public:
  explicit recordingSettings(calls& c) : c_(c) {}
  Result<void> DeleteRegistration(const Context&, std::string_view forwardAuth, bool force, bool,
                                  bool) override {
    c_.add("unregister " + std::string(forwardAuth) + " force=" + flag(force));
    registered = {};
    return {};
  }
  Result<Registration> EnsureRegistration(const Context&, std::string_view forwardAuth,
                                          const RegistrationRequest& request,
                                          const std::map<std::string, nlohmann::json>&, bool) override {
    c_.add("register " + std::string(forwardAuth) + " " + request.server + " cloud=" + flag(request.cloud));
    registered.Server = request.server;
    registered.IsCloud = request.cloud;
    return Registration{.cloud = request.cloud, .server = request.server};
  }
  Identity GetID(const Context&) override {
    if (panicOnID) throw std::runtime_error("identity lost");
    return Identity{.id = "agent-1"};
  }
  reg::Data GetRegistration(const Context&) override { return reg::Data{.Registration = registered}; }
  Result<void> Pull(const Context&, bool force) override {
    c_.add("pull force=" + flag(force));
    return {};
  }
  void PullAsync(const Context&) override {}

  reg::Registration registered;
  bool panicOnID = false;

 private:
  calls& c_;
};

// The requests that reached a route: method, URI and the headers the client must set.
struct seen {
  std::string line;
  std::vector<std::string> unitName;
  std::string authorization;
  std::string traceparent;
};

std::string CurrentUser() {
  return getpwuid(geteuid())->pw_name;
}

class ClientTest : public comm::testing::LocalAPITest {
 protected:
  ClientTest() {
    units_ = std::make_shared<recordingUnits>(calls_);
    settingsImpl_ = std::make_shared<recordingSettings>(calls_);
    settings_ = settingsImpl_;
    middleware_ = [this](http::Handler next) {
      return [this, next](http::ResponseWriter& w, http::Request& r) {
        {
          std::lock_guard lock(seenMu_);
          seen_.push_back({r.method + " " + r.request_uri, r.header.Values("X-Unit-Name"),
                           r.header.Get("Authorization"), r.header.Get("Traceparent")});
        }
        next(w, r);
      };
    };
  }
  void SetUp() override {
    LocalAPITest::SetUp();
    std::ofstream(f_.dir / "ntlm-users", std::ios::app) << "WORKGROUP:" << CurrentUser() << ":s3cret\n";
    telemetry::SetTracerProvider(
        std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{
            .resource = telemetry::Resource(),
            .sampler = telemetry::AlwaysSample(),
            .processors = {std::make_shared<telemetry::SimpleSpanProcessor>(spans_)}}));
    telemetry::SetTextMapPropagator(std::make_shared<telemetry::TraceContextPropagator>());
  }
  void TearDown() override {
    LocalAPITest::TearDown();
    telemetry::SetTracerProvider(nullptr);
    telemetry::SetTextMapPropagator(nullptr);
  }
  // The names of the client spans ended so far.
  std::vector<std::string> clientSpans() const {
    std::vector<std::string> names;
    for (const auto& s : spans_->GetSpans()) {
      if (s->kind == telemetry::SpanKind::kClient) names.push_back(s->name);
    }
    return names;
  }
  std::vector<seen> takeSeen() {
    std::lock_guard lock(seenMu_);
    return std::exchange(seen_, {});
  }
  Client signIn(const Backend& backend) {
    auto client = NewSSOClient("", backend);
    EXPECT_TRUE(client) << client.error().Message();
    if (!client) std::abort();
    return std::move(*client);
  }

  std::shared_ptr<telemetry::InMemorySpanExporter> spans_ =
      std::make_shared<telemetry::InMemorySpanExporter>();
  calls calls_;
  std::shared_ptr<recordingSettings> settingsImpl_;
  std::mutex seenMu_;
  std::vector<seen> seen_;
};

TEST_F(ClientTest, SignsInByNtlmOverTcpAndTheLocalSocket) {
  for (const auto& backend : {NewTCPBackend(base_), NewPipeBackend(server_->Info().IpcPath)}) {
    SCOPED_TRACE(backend.addr);
    const Client client = signIn(backend);
    EXPECT_EQ(client.backend().auth, "Bearer " + client.token().access_token);
    EXPECT_FALSE(client.creds().client_id.empty());
    auto id = client.GetID();
    ASSERT_TRUE(id) << id.error().Message();
    EXPECT_EQ(id->id, "agent-1");

    const auto requests = takeSeen();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].line, "POST /idp/clients");
    EXPECT_TRUE(requests[0].authorization.starts_with("NTLM ")) << requests[0].authorization;
    EXPECT_EQ(requests[1].line, "POST /idp/clients");
    EXPECT_TRUE(requests[1].authorization.starts_with("NTLM "));
    EXPECT_EQ(requests[2].line, "POST /idp/token");
    EXPECT_EQ(requests[2].authorization, "");  // the token request carries none
    EXPECT_EQ(requests[3].line, "GET /api/agent/v1/id");
    EXPECT_EQ(requests[3].authorization, "Bearer " + client.token().access_token);
    for (const auto& r : requests) {
      SCOPED_TRACE(r.line);
      EXPECT_EQ(r.unitName, std::vector<std::string>{""});  // sent, empty
      EXPECT_FALSE(r.traceparent.empty());
    }
    EXPECT_EQ(clientSpans(), (std::vector<std::string>{"POST /idp/clients", "POST /idp/clients",
                                                       "POST /idp/token", "GET /api/agent/v1/id"}));
    spans_->Reset();
  }
}

TEST_F(ClientTest, OperationsReachTheirRoutes) {
  const Client client = signIn(NewTCPBackend(base_));
  (void)takeSeen();
  (void)calls_.take();
  struct Case {
    std::string name;
    std::function<Result<void>()> call;
    std::string route;  // what the server saw
    std::string done;   // what the services were asked
  };
  const auto ok = [](auto r) -> Result<void> {
    if (!r) return platform::Fail(r.error());
    return {};
  };
  const Case cases[] = {
      {"enable", [&] { return client.Enable("morlent"); }, "PUT /api/agent/v1/units/morlent/enabled",
       "enable morlent"},
      {"disable", [&] { return client.Disable("morlent"); }, "PUT /api/agent/v1/units/morlent/disabled",
       "disable morlent"},
      {"start", [&] { return client.Start("morlent", true); },
       "PUT /api/agent/v1/units/morlent/started?async=true", "start morlent async=true"},
      {"stop", [&] { return client.Stop("morlent", false); },
       "PUT /api/agent/v1/units/morlent/stopped?async=false", "stop morlent async=false"},
      {"kill", [&] { return client.Kill("morlent", false); },
       "PUT /api/agent/v1/units/morlent/stopped?async=false&force=true", "kill morlent async=false"},
      {"get unit", [&] { return ok(client.GetUnit("morlent", true)); },
       "GET /api/agent/v1/units/morlent?external=true", "get morlent external=true"},
      {"attach", [&] { return client.AttachUnit("http://127.0.0.1:7000"); },
       "POST /api/agent/v1/units/attached", "attach http://127.0.0.1:7000"},
      {"register",
       [&] { return client.Register("Bearer user-token", {.cloud = true, .server = "https://cloud.test"}); },
       "PUT /api/agent/v1/registration", "register Bearer user-token https://cloud.test cloud=true"},
      {"unregister", [&] { return client.Unregister("Basic dXNlcg==", true); },
       "DELETE /api/agent/v1/registration?force=true", "unregister Basic dXNlcg== force=true"},
      {"pull", [&] { return client.PullUnitSettings(false); },
       "POST /api/agent/v1/commands/settings/pull?force=false", "pull force=false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    EXPECT_TRUE(r) << r.error().Message();
    const auto requests = takeSeen();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line, c.route);
    EXPECT_EQ(requests[0].unitName, std::vector<std::string>{""});
    EXPECT_EQ(requests[0].authorization, "Bearer " + client.token().access_token);
    const auto done = calls_.take();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.front(), c.done);
  }

  auto unit = client.GetUnit("morlent", false);
  ASSERT_TRUE(unit) << unit.error().Message();
  EXPECT_EQ(unit->state, UnitState("ready"));
  auto units = client.GetUnits();
  ASSERT_TRUE(units) << units.error().Message();
  ASSERT_EQ(units->size(), 1u);
  EXPECT_EQ((*units)[0].name, "morlent");
  EXPECT_TRUE((*units)[0].onDemandStart);
  auto env = client.GetEnv();
  ASSERT_TRUE(env) << env.error().Message();
  EXPECT_EQ(env->units.count("morlent"), 1u);
  auto metrics = client.GetMetrics();
  ASSERT_TRUE(metrics) << metrics.error().Message();
  EXPECT_NE(metrics->find("# TYPE"), std::string::npos);
  std::vector<std::string> lines;
  for (const auto& s : takeSeen()) lines.push_back(s.line);
  EXPECT_EQ(lines, (std::vector<std::string>{"GET /api/agent/v1/units/morlent?external=false",
                                             "GET /api/agent/v1/units", "GET /api/agent/v1/env?all=true",
                                             "GET /metrics"}));
}

TEST_F(ClientTest, ErrorTexts) {
  const Client client = signIn(NewPipeBackend(server_->Info().IpcPath));
  // A unit's 404 names the unit; a general 404 shows the reply.
  struct Case {
    std::string name;
    std::function<Result<void>()> call;
    std::string error;  // its beginning
  };
  settingsImpl_->panicOnID = true;
  const Case cases[] = {
      {"unknown unit", [&] { return client.Stop("nope", true); }, "unit nope not found"},
      {"unknown unit's record",
       [&]() -> Result<void> {
         auto u = client.GetUnit("nope", false);
         return u ? Result<void>{} : platform::Fail(u.error());
       },
       "unit nope not found"},
      {"general 404", [&] { return client.ReloadUnits(); },
       R"(api error, code: 404, reply: {"domain":"AGENT_CORE","code":"NOT_FOUND")"},
      {"500 with its reply",
       [&]() -> Result<void> {
         auto id = client.GetID();
         return id ? Result<void>{} : platform::Fail(id.error());
       },
       R"(api error, code: 500, reply: {"domain":"AGENT_CORE","code":"INTERNAL_ERROR")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    if (c.name == "unknown unit" || c.name == "unknown unit's record") {
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
}

TEST_F(ClientTest, StatusLines) {
  const Client client = signIn(NewTCPBackend(base_));
  const std::string first = client.Status();
  EXPECT_TRUE(first.starts_with("server at " + base_ + " is running since ")) << first;
  EXPECT_NE(first.find(" [uptime="), std::string::npos) << first;
  EXPECT_EQ(first.find('\n'), std::string::npos);
  ASSERT_TRUE(client.Register("", {.cloud = true, .server = "https://cloud.test"}));
  EXPECT_EQ(client.Status(),
            first.substr(0, first.find(" [uptime=")) + client.Status().substr(first.find(" [uptime=")));
  EXPECT_TRUE(client.Status().ends_with("]\nregistered on cloud server https://cloud.test"))
      << client.Status();
  ASSERT_TRUE(client.Register("", {.cloud = false, .server = "https://ams.test"}));
  EXPECT_TRUE(client.Status().ends_with("]\nregistered on server https://ams.test")) << client.Status();

  server_->Shutdown(Context::Background());
  const std::string down = client.Status();
  EXPECT_TRUE(down.starts_with("unable to send request: ")) << down;
}

// A stub for what the real server never answers.
class StubTest : public ::testing::Test {
 protected:
  StubTest() {
    std::ofstream(dir_.path() + "/ntlm-users") << "WORKGROUP:" << CurrentUser() << ":s3cret\n";
    ::setenv("NTLM_USER_FILE", (dir_.path() + "/ntlm-users").c_str(), 1);
  }
  platform::http::testing::TempDir dir_;
  std::unique_ptr<platform::os::NtlmContext> acceptor_;
  int negotiateStatus_ = 401;
  std::vector<std::string> challenge_;
  // When set, a real acceptor answers the negotiate leg and the authenticate leg gets 401.
  bool realChallenge_ = false;
  std::string replyBody_;
  int replyStatus_ = 200;
  http::testing::TestServer stub_{{.handler = [this](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/idp/clients" && realChallenge_) {
      const std::string token =
          sevrane::cryptox::Base64Decode(r.header.Get("Authorization").substr(5)).value();
      if (!acceptor_) {
        acceptor_ =
            platform::os::NtlmContext::Accept(platform::os::AcquireNtlmServerCredentials().value()).value();
        const auto challenge = acceptor_->Step(token).value().output;
        w.Header().Set("WWW-Authenticate", "NTLM " + sevrane::cryptox::Base64Encode(challenge));
      }
      w.WriteHeader(401);
      return;
    }
    if (r.url.path == "/idp/clients") {
      for (const auto& v : challenge_) w.Header().Add("WWW-Authenticate", v);
      w.WriteHeader(negotiateStatus_);
      return;
    }
    w.WriteHeader(replyStatus_);
    (void)w.Write(replyBody_);
  }}};
};

TEST_F(StubTest, NegotiateReplyChecks) {
  struct Case {
    int status;
    std::vector<std::string> challenge;
    std::string error;
  };
  const Case cases[] = {
      {200, {}, "unauthorized expected, but got 200"},
      {401, {}, "www-Authenticate not found"},
      {401, {"NTLM a", "NTLM b"}, "only one www-Authenticate header expected, but 2 found: [NTLM a NTLM b]"},
      {401, {"NTLM"}, "www-Authenticate header is to short: \"NTLM\""},
      {401,
       {"Negotiate abcdef"},
       "www-Authenticate header is suppose to starts with \"NTLM \", but is \"Negotiate abcdef\""},
      {401, {"NTLM !!!!"}, "unable to decode NTLM authenticate challenge: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    negotiateStatus_ = c.status;
    challenge_ = c.challenge;
    auto client = NewSSOClient("", NewTCPBackend("http://" + stub_.addr));
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().Message().starts_with(c.error)) << client.error().Message();
  }
}

TEST_F(StubTest, AuthenticateLegRefused) {
  realChallenge_ = true;
  auto client = NewSSOClient("", NewTCPBackend("http://" + stub_.addr));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Message(), "unauthorized status is not expected");
  ASSERT_NE(acceptor_, nullptr);
}

TEST_F(StubTest, RepliesTheServerNeverGives) {
  const Client client("", {}, {.access_token = "t"}, [&] {
    Backend b = NewTCPBackend("http://" + stub_.addr);
    b.auth = "Bearer t";
    return b;
  }());
  replyStatus_ = 403;
  replyBody_ =
      R"({"domain":"agent_manager","code":"AccessDeniedError","message":"failed to validate possible tenant change: no access to tenant t-2"})";
  auto r = client.Register("Bearer u", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "the agent belongs to a tenant which cannot be accessed with the given credentials");
  // Another access refusal shows the reply.
  replyBody_ = R"({"domain":"agent_manager","code":"AccessDeniedError","message":"no"})";
  r = client.Register("Bearer u", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "api error, code: 403, reply: " + replyBody_);
  // A 500 without a body: its status only.
  replyStatus_ = 500;
  replyBody_ = "";
  auto id = client.GetID();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().Message(), "api error, code: 500");
  // A token request refused: its status only.
  replyStatus_ = 401;
  auto c = NewClient("", NewTCPBackend("http://" + stub_.addr), {"id", "secret"});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "api error, code: 401");
}

}  // namespace
}  // namespace ovmera
