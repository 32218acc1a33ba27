// The authentication filter in front of a small handler on the platform HTTP server, with curl as the
// client: Basic and NTLM with the test accounts (PAM and an NTLM user file), Bearer tokens, the offers of a
// refusal, the unit an administrator speaks for, and the wait at "UNAUTHORIZED".
#include "ovmera/internal/comm/authn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ovmera/internal/comm/tests/ticks.h"
#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/idp/local_users.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "peer.h"
#include "platform/http/recorder.h"
#include "platform/http/tests/test_server.h"
#include "platform/os/ntlm.h"
#include "platform/os/tests/test_accounts.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;
using platform::Context;
using platform::Result;
using units::testing::recordingLogger;

// The identity provider's local-account sign-in as it is, and a table of bearer tokens.
class testIdp final : public idp::ServerIdpAPI {
 public:
  explicit testIdp(std::shared_ptr<log::Logger> logger) : users_(std::move(logger)) {}
  Result<Claims> AuthByBearerToken(const Context&, std::string_view token) override {
    if (token == "good-token") {
      Claims c;
      c.Subject = "unit-a";
      c.Scope = {{.Role = "local_unit"}};
      return c;
    }
    if (token == "stale-token") return platform::Fail(errors::BadJwt(idp::ErrTokenInvalidated));
    return platform::Fail(errors::BadJwt(platform::Error::New("token is malformed")));
  }
  Result<Claims> AuthLocalUser(const Context& ctx, std::string_view user,
                               std::string_view password) override {
    ++checks;
    auto claims = users_.AuthLocalUser(ctx, user, password);
    if (!claims) std::this_thread::sleep_for(failDelay);
    return claims;
  }
  // How long a refused password takes, as a logon's fail delay makes it.
  std::chrono::milliseconds failDelay{0};
  std::atomic<int> checks{0};
  Result<Claims> AuthTrustedLocalUser(const Context& ctx, std::string_view sid) override {
    return users_.AuthTrustedLocalUser(ctx, sid);
  }
  Claims AuthTrustedLocalClient(const Context&, std::string_view unit) override {
    Claims c;
    c.Subject = c.Audience = unit;
    c.Scope = {{.Role = "local_unit"}};
    return c;
  }
  Result<std::string> AuthRequest(const Context&, std::string_view) override { return std::string(); }
  Result<Jwks> GetJwks(const Context&) override { return Jwks{}; }
  platform::Duration GetMaxTokenAge(const Context&) override { return {}; }
  IdpServerMetadata GetServerMetadata(const Context&, std::string_view) override { return {}; }
  Result<OAuth2Token> IssueToken(const Context&, std::string_view, std::string_view,
                                 const std::vector<std::string>&) override {
    return platform::Fail(platform::Error::New("not here"));
  }
  Result<OAuth2Client> RegisterLocalClient(const Context&, const Claims&, std::string_view) override {
    return platform::Fail(platform::Error::New("not here"));
  }
  Result<void> SetPublicKey(const Context&, std::string_view, std::string_view) override { return {}; }
  Result<void> UpdateRoles(const Context&) override { return {}; }
  Result<OAuth2Token> UpstreamToken(const Context&, std::string_view,
                                    const std::vector<std::string>&) override {
    return platform::Fail(platform::Error::New("not here"));
  }

 private:
  idp::localUsers users_;
};

// Gives every accepted Unix socket connection an address of its own, as the pipe listener does.
class numberedListener final : public http::Listener {
 public:
  explicit numberedListener(std::unique_ptr<http::Listener> inner) : inner_(std::move(inner)) {}
  Result<std::unique_ptr<http::Conn>> Accept() override {
    auto conn = inner_->Accept();
    if (!conn) return conn;
    return std::unique_ptr<http::Conn>(new numbered(std::move(*conn), "pipe-" + std::to_string(++n_)));
  }
  Result<void> Close() override { return inner_->Close(); }
  std::string Addr() const override { return inner_->Addr(); }
  std::string Network() const override { return inner_->Network(); }

 private:
  struct numbered final : http::Conn {
    numbered(std::unique_ptr<http::Conn> c, std::string a) : inner(std::move(c)), addr(std::move(a)) {}
    Result<std::size_t> Read(std::span<char> b) override { return inner->Read(b); }
    Result<std::size_t> Write(std::string_view d) override { return inner->Write(d); }
    Result<void> Close() override { return inner->Close(); }
    std::string Network() const override { return inner->Network(); }
    std::string LocalAddr() const override { return inner->LocalAddr(); }
    std::string RemoteAddr() const override { return addr; }
    std::optional<http::PeerCredentials> Peer() const override { return inner->Peer(); }
    void SetReadDeadline(std::optional<http::TimePoint> t) override { inner->SetReadDeadline(t); }
    void SetWriteDeadline(std::optional<http::TimePoint> t) override { inner->SetWriteDeadline(t); }
    std::unique_ptr<http::Conn> inner;
    std::string addr;
  };
  std::unique_ptr<http::Listener> inner_;
  std::atomic<int> n_{0};
};

struct Reply {
  int status = 0;
  std::string text;  // headers and bodies of every response
};

class Authn : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = platform::os::testing::TestAccountsFolder();
    std::ofstream(folder_ + "/ntlm-users") << "WORKGROUP:alice:alicepw\nWORKGROUP:carol:carolpw\n";
    setenv("NTLM_USER_FILE", (folder_ + "/ntlm-users").c_str(), 1);
    limiter_ = newRateLimiter(logger_, ticks_->factory());
    auth_ = authn::newAuthn(logger_, limiter_).value();
    auth_->isUnit = [](std::string_view name) { return name == "morlent"; };
    provider_ = std::make_shared<testIdp>(logger_);
    handler_ = auth_->makeWrapper(provider_)([](http::ResponseWriter& w, http::Request& r) {
      const Claims* c = claimsFromRequest(r);
      std::string body = "sub=" + c->Subject + " role=" + (c->Scope.empty() ? "" : c->Scope[0].Role) +
                         " source=" + sourceFromRequest(r);
      (void)w.Write(body);
    });
    auto logged = [this](http::ResponseWriter& w, http::Request& r) {
      requestWithLogger(r, logger_);
      handler_(w, r);
    };
    http::ServerConfig cfg{.handler = logged};
    cfg.conn_state = [a = auth_](const http::ConnInfo& c, http::ConnState s) { a->connState(c, s); };
    tcp_ = std::make_unique<http::testing::TestServer>(cfg);
    socket_ = folder_ + "/api.sock";
    unix_ = std::make_unique<http::testing::TestServer>(
        cfg, std::make_unique<numberedListener>(http::ListenUnix(socket_).value()));
  }
  void TearDown() override {
    tcp_.reset();
    unix_.reset();
    limiter_->Shutdown(Context::Background());
  }

  // curl with args against /api/x; on the Unix socket with unix.
  Reply curl(std::vector<std::string> args, bool unix = false) {
    return curlArgs(std::move(args),
                    {(unix ? std::string("http://localhost") : "http://" + tcp_->addr) + "/api/x"}, unix);
  }
  // curl with args, then the rest of the command line (URLs and further requests); the reply's status is the
  // last response's.
  Reply curlArgs(std::vector<std::string> args, const std::vector<std::string>& rest, bool unix) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "10"};
    if (unix) {
      argv.push_back("--unix-socket");
      argv.push_back(socket_);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), rest.begin(), rest.end());
    argv.insert(argv.end(), {"-w", "\n::%{http_code}"});
    auto out = http::testing::RunProgramApart(argv, {}, "LD_PRELOAD");
    Reply r;
    r.text = out.out;
    if (auto mark = out.out.rfind("::"); mark != std::string::npos)
      r.status = std::stoi(out.out.substr(mark + 2));
    return r;
  }

  // The status of alice's Basic attempt with password from addr, the handler called directly; the reply's
  // Retry-After into retryAfter when given.
  int basic(const std::string& addr, const std::string& password, const Context& ctx,
            std::string* retryAfter = nullptr) {
    http::Request r;
    r.url.path = "/api/x";
    r.remote_addr = addr;
    r.ctx = ctx;
    r.header.Set("Authorization", "Basic " + sevrane::cryptox::Base64Encode("alice:" + password));
    http::ResponseRecorder w;
    handler_(w, r);
    if (retryAfter != nullptr) *retryAfter = w.sent_header().Get("Retry-After");
    return w.status();
  }

  std::shared_ptr<recordingLogger> logger_ = recordingLogger::make();
  std::shared_ptr<testing::manualTicks> ticks_ = testing::manualTicks::make();
  std::shared_ptr<rateLimiter> limiter_;
  std::shared_ptr<authn> auth_;
  std::shared_ptr<testIdp> provider_;
  http::Handler handler_;
  std::string folder_;
  std::string socket_;
  std::unique_ptr<http::testing::TestServer> tcp_;
  std::unique_ptr<http::testing::TestServer> unix_;
};

// Refreshes the limiter's quotas every few milliseconds while it lives, for tests of many failed attempts.
class keepTicking {
 public:
  explicit keepTicking(std::shared_ptr<testing::manualTicks> ticks)
      : thread_([this, ticks = std::move(ticks)] {
          while (on_.load()) {
            ticks->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~keepTicking() {
    on_ = false;
    thread_.join();
  }

 private:
  std::atomic<bool> on_{true};
  std::thread thread_;
};

bool has(const Reply& r, std::string_view part) {
  return r.text.find(part) != std::string::npos;
}

constexpr std::string_view kOffers =
    "Www-Authenticate: NTLM\r\nWww-Authenticate: Basic\r\nWww-Authenticate: Bearer";

TEST_F(Authn, RefusalsCarryTheOffers) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, R"("msg":"empty authorization scheme")"},
      {{"-H", "Authorization: Bearer"}, R"("msg":"empty authorization scheme")"},
      {{"-H", "Authorization: Digest abc"}, R"("msg":"unknown authorization scheme 'Digest'")"},
      {{"-H", "Authorization: Basic !!!"}, R"("msg":"basic auth: invalid basic auth header")"},
      {{"-H", "Authorization: Basic " + sevrane::cryptox::Base64Encode("alice")},
       R"("msg":"basic auth: invalid basic auth header")"},
      {{"-u", "alice:Wrong-Secret"}, R"("msg":"basic auth: auth local user: check user credentials: )"},
      {{"-H", "Authorization: Bearer bad-token"}, R"("msg":"bearer token auth: token is malformed")"},
      {{"-H", "Authorization: NTLM %%%"}, R"("msg":"NTLM auth: invalid NTLM request: illegal base64 data)"},
  };
  for (const auto& tc : cases) {
    Reply r = curl(tc.args);
    EXPECT_EQ(r.status, 401) << r.text;
    EXPECT_TRUE(has(r, kOffers)) << r.text;
    EXPECT_TRUE(has(r, tc.message)) << tc.message << "\n" << r.text;
    EXPECT_TRUE(has(r, R"("code":"BAD_CREDENTIALS")") || has(r, R"("code":"BAD_JWT")")) << r.text;
  }
  // No password in a reply or a log line.
  EXPECT_FALSE(logger_->has("Wrong-Secret"));
  EXPECT_TRUE(logger_->has("ERROR basic auth: auth local user: check user credentials"));
}

TEST_F(Authn, BasicAndBearerOnBothListeners) {
  for (bool unix : {false, true}) {
    Reply r = curl({"-u", "alice:alicepw"}, unix);
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_TRUE(has(r, "sub=S-1-22-1-2001 role=local_admin source=S-1-22-1-2001")) << r.text;
  }
  Reply mixed = curl({"-H", "Authorization: bAsIc " + sevrane::cryptox::Base64Encode("carol:carolpw")});
  EXPECT_TRUE(has(mixed, "sub=S-1-22-1-2003 role=local_user")) << mixed.text;
  Reply bearer = curl({"-H", "Authorization: Bearer good-token"}, true);
  EXPECT_TRUE(has(bearer, "sub=unit-a role=local_unit")) << bearer.text;

  Reply stale = curl({"-H", "Authorization: Bearer stale-token"});
  EXPECT_EQ(stale.status, 401);
  EXPECT_TRUE(logger_->has("WARN bearer token auth: token was invalidated")) << stale.text;
  EXPECT_FALSE(logger_->has("ERROR bearer token auth: token was invalidated"));
}

TEST_F(Authn, AdministratorSpeaksForManagedUnits) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"-u", "alice:alicepw", "-H", "X-Unit-Name: morlent"}, "sub=morlent role=local_unit source=morlent"},
      {{"-u", "alice:alicepw", "-A", "morlent"}, "sub=morlent role=local_unit"},
      {{"-u", "alice:alicepw", "-H", "X-Unit-Name: external-one"}, "sub=S-1-22-1-2001 role=local_admin"},
      {{"-u", "alice:alicepw", "-H", "X-Unit-Name: nobody"}, "sub=S-1-22-1-2001 role=local_admin"},
      {{"-u", "carol:carolpw", "-H", "X-Unit-Name: morlent"}, "sub=S-1-22-1-2003 role=local_user"},
  };
  for (const auto& tc : cases) {
    Reply r = curl(tc.args);
    EXPECT_TRUE(has(r, tc.want)) << tc.want << "\n" << r.text;
  }
}

TEST_F(Authn, NtlmHandshakeHoldsForItsConnection) {
  for (bool unix : {false, true}) {
    Reply r = curl({"--ntlm", "-u", "WORKGROUP\\alice:alicepw"}, unix);
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_TRUE(has(r, "HTTP/1.1 401")) << r.text;
    EXPECT_TRUE(has(r, "Www-Authenticate: NTLM T")) << r.text;  // the challenge, the one offer
    EXPECT_FALSE(has(r, "Www-Authenticate: Basic")) << r.text;
    EXPECT_TRUE(has(r, "sub=S-1-22-1-2001 role=local_admin")) << r.text;
    EXPECT_TRUE(logger_->has("DEBUG NTLM auth: OK"));
  }
  // A token on a connection without a handshake is a first leg, and fails.
  Reply fresh = curl({"-H", "Authorization: NTLM AAAA"});
  EXPECT_EQ(fresh.status, 401);
  EXPECT_TRUE(has(fresh, "NTLM auth: create NTLM context: ")) << fresh.text;
  // A wrong password and an unknown user fail the second leg with one text, which names no account.
  for (const char* user : {"WORKGROUP\\alice:nope", "WORKGROUP\\nobody:nope"}) {
    Reply wrong = curl({"--ntlm", "-u", user});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_TRUE(has(wrong, R"("msg":"NTLM auth: update NTLM context: the logon attempt failed"})"))
        << user << "\n"
        << wrong.text;
  }
}

// Later requests on an authenticated connection, the empty token included (curl cannot send a header value
// that ends in a blank, nor a request of its own on its NTLM connection), request by request.
TEST_F(Authn, EmptyNtlmTokenOnAnAuthenticatedConnection) {
  auto client =
      platform::os::NtlmContext::Initiate(
          platform::os::AcquireNtlmClientCredentials("carol", "WORKGROUP", "carolpw").value(), "localhost")
          .value();
  auto send = [&](std::string_view conn, std::string authorization) {
    http::Request r;
    r.url.path = "/api/x";
    r.remote_addr = conn;
    r.header.Set("Authorization", std::move(authorization));
    auto w = std::make_unique<http::ResponseRecorder>();
    handler_(*w, r);
    return w;
  };
  auto challenge = send("conn-1", "NTLM " + sevrane::cryptox::Base64Encode(client->Step("").value().output));
  ASSERT_EQ(challenge->status(), 401);
  const std::string offer = challenge->sent_header().Get("WWW-Authenticate");
  ASSERT_TRUE(offer.starts_with("NTLM ")) << offer;
  EXPECT_EQ(challenge->body(), "");
  const std::string token = sevrane::cryptox::Base64Decode(offer.substr(5)).value();
  auto done = send("conn-1", "NTLM " + sevrane::cryptox::Base64Encode(client->Step(token).value().output));
  EXPECT_EQ(done->status(), 200) << done->body();
  auto again = send("conn-1", "NTLM ");
  EXPECT_EQ(again->status(), 200);
  EXPECT_NE(again->body().find("sub=S-1-22-1-2003"), std::string::npos) << again->body();
  // A new negotiate message starts again: a challenge, never the earlier user.
  auto client2 =
      platform::os::NtlmContext::Initiate(
          platform::os::AcquireNtlmClientCredentials("alice", "WORKGROUP", "wrong").value(), "localhost")
          .value();
  auto restart = send("conn-1", "NTLM " + sevrane::cryptox::Base64Encode(client2->Step("").value().output));
  EXPECT_EQ(restart->status(), 401);
  EXPECT_TRUE(restart->sent_header().Get("WWW-Authenticate").starts_with("NTLM T")) << restart->body();
  // Its wrong answer ends the connection's state.
  const std::string token2 =
      sevrane::cryptox::Base64Decode(restart->sent_header().Get("WWW-Authenticate").substr(5)).value();
  EXPECT_EQ(send("conn-1", "NTLM " + sevrane::cryptox::Base64Encode(client2->Step(token2).value().output))
                ->status(),
            401);
  EXPECT_EQ(send("conn-1", "NTLM ")->status(), 401);
  // So does an empty authenticate message on an authenticated connection.
  auto carol =
      platform::os::NtlmContext::Initiate(
          platform::os::AcquireNtlmClientCredentials("carol", "WORKGROUP", "carolpw").value(), "localhost")
          .value();
  auto c1 = send("conn-3", "NTLM " + sevrane::cryptox::Base64Encode(carol->Step("").value().output));
  const std::string token3 =
      sevrane::cryptox::Base64Decode(c1->sent_header().Get("WWW-Authenticate").substr(5)).value();
  ASSERT_EQ(
      send("conn-3", "NTLM " + sevrane::cryptox::Base64Encode(carol->Step(token3).value().output))->status(),
      200);
  std::string anonymous("NTLMSSP\0\x03\0\0\0", 12);
  anonymous.resize(72, '\0');
  auto zero = send("conn-3", "NTLM " + sevrane::cryptox::Base64Encode(anonymous));
  EXPECT_EQ(zero->status(), 401);
  EXPECT_EQ(zero->body().find("sub=S-1-22-1-2003"), std::string::npos) << zero->body();
  EXPECT_EQ(send("conn-3", "NTLM ")->status(), 401);

  auto other = send("conn-2", "NTLM ");
  EXPECT_EQ(other->status(), 401);
  EXPECT_NE(other->body().find("NTLM auth: create NTLM context: "), std::string::npos) << other->body();
  // The connection's close ends its state: the next token is a first leg again.
  auth_->connState(http::ConnInfo{.remote_addr = "conn-1"}, http::ConnState::kClosed);
  EXPECT_EQ(send("conn-1", "NTLM ")->status(), 401);
}

TEST_F(Authn, SocketClientsHandshakeApart) {
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < 4; ++i) {
    const std::string user = i % 2 == 0 ? "WORKGROUP\\alice:alicepw" : "WORKGROUP\\carol:carolpw";
    replies.push_back(std::async(std::launch::async, [this, user] {
      return curl({"--ntlm", "-u", user}, true);
    }));
  }
  for (int i = 0; i < 4; ++i) {
    Reply r = replies[i].get();
    EXPECT_EQ(r.status, 200) << r.text;
    EXPECT_TRUE(has(r, i % 2 == 0 ? "sub=S-1-22-1-2001" : "sub=S-1-22-1-2003")) << r.text;
  }
}

TEST_F(Authn, UnauthorizedRequestsWaitAtTheLimiter) {
  ASSERT_TRUE(
      limiter_->AddRule({.Locations = {{"UNAUTHORIZED"}}, .Limit = 1, .Interval = std::chrono::hours(1)})
          .has_value());
  auto [ended, cancel] = platform::WithCancel(Context::Background());
  cancel();
  struct Case {
    std::string authorization;
    int status;
  };
  const std::vector<Case> cases = {
      {"", 401},                                                        // takes the one unit
      {"", 429},                                                        // its client gave up
      {"Digest x", 429},                                                // unknown scheme
      {"Basic " + sevrane::cryptox::Base64Encode("alice:wrong"), 429},  // guessing waits too
      {"Bearer good-token", 200},                                       // never waits
  };
  for (const auto& tc : cases) {
    http::Request r;
    r.url.path = "/api/x";
    r.ctx = ended;
    if (!tc.authorization.empty()) r.header.Set("Authorization", tc.authorization);
    http::ResponseRecorder w;
    handler_(w, r);
    EXPECT_EQ(w.status(), tc.status) << tc.authorization;
    if (tc.status == 429) {
      EXPECT_NE(w.body().find(R"("code":"TOO_MANY_REQUESTS")"), std::string::npos) << w.body();
      EXPECT_EQ(w.sent_header().Get("WWW-Authenticate"), "");
    }
  }
}

// Wrong passwords from one caller wait once they pass its quota; other callers and right passwords do not.
TEST_F(Authn, FailedLoginsWaitPerCallerAddress) {
  auto attempt = [&](const std::string& addr, const std::string& password, platform::Duration timeout) {
    auto [ctx, cancel] = platform::WithTimeout(Context::Background(), timeout);
    return basic(addr, password, ctx);
  };
  constexpr auto kLong = std::chrono::seconds(10);
  for (int i = 0; i < authnLimits{}.failedLogins; ++i)
    ASSERT_EQ(attempt("10.0.0.1:1000", "wrong", kLong), 401);
  EXPECT_EQ(attempt("10.0.0.1:1001", "wrong", std::chrono::milliseconds(200)), 429);
  EXPECT_EQ(attempt("10.0.0.2:1000", "wrong", kLong), 401);
  EXPECT_EQ(attempt("10.0.0.1:1002", "alicepw", kLong), 200);
  ticks_->Tick();
  EXPECT_EQ(attempt("10.0.0.1:1003", "wrong", kLong), 401);
}

// Failures held by the quota of all callers wait in places of their own: the checks stay free for a right
// password, a flood beyond the waiting places is refused at once with Retry-After, and a caller with its
// share waiting is refused before its password is checked.
TEST_F(Authn, FailuresHeldByTheGlobalQuotaLeaveTheChecksFree) {
  auto [flood, stop] = platform::WithCancel(Context::Background());
  auto attempt = [&](const std::string& addr, const std::string& password, const Context& ctx,
                     std::string* retryAfter = nullptr) { return basic(addr, password, ctx, retryAfter); };
  const authnLimits limits;
  for (int caller = 0; caller < kFailedLoginsAllCallers; ++caller) {
    for (int i = 0; i < limits.failedLogins; ++i)
      ASSERT_EQ(attempt("10.1.0." + std::to_string(caller) + ":1", "wrong", flood), 401);
  }
  // Each of these has its own quota but finds the quota of all callers used up.
  const int waiting = limits.failedWaits + 8;
  std::atomic<int> refused{0};
  std::mutex mu;
  std::vector<std::string> retries;
  std::vector<std::thread> guessers;
  for (int i = 0; i < waiting; ++i) {
    guessers.emplace_back([&, i] {
      std::string retry;
      if (attempt("10.2.0." + std::to_string(i) + ":1", "wrong", flood, &retry) == 429) {
        std::lock_guard lock(mu);
        retries.push_back(retry);
        ++refused;
      }
    });
  }
  ASSERT_TRUE(http::testing::WaitUntil([&] { return refused.load() >= 8; }, 10000, 10));
  EXPECT_EQ(attempt("10.3.0.1:1", "alicepw", Context::Background()), 200);
  {
    std::lock_guard lock(mu);
    for (const auto& retry : retries) EXPECT_EQ(retry, "10");
  }
  stop();
  for (auto& t : guessers) t.join();
  EXPECT_EQ(refused.load(), waiting);  // the rest when their callers left

  // One caller's share of the places waiting: its next attempt is not even checked.
  auto [more, stopMore] = platform::WithCancel(Context::Background());
  const int share = limits.failedWaits / 4;
  std::vector<std::thread> held;
  for (int i = 0; i < share; ++i) held.emplace_back([&] { (void)attempt("10.4.0.1:1", "wrong", more); });
  EXPECT_TRUE(http::testing::WaitUntil(
      [&] { return attempt("10.4.0.1:2", "alicepw", Context::Background()) == 429; }, 10000, 10));
  const int checked = provider_->checks.load();
  EXPECT_EQ(attempt("10.4.0.1:3", "alicepw", Context::Background()), 429);
  EXPECT_EQ(provider_->checks.load(), checked);
  EXPECT_EQ(attempt("10.4.0.2:1", "alicepw", Context::Background()), 200);
  stopMore();
  for (auto& t : held) t.join();
}

// A plain request over TCP; its status, or 0 when the exchange failed.
int rawStatus(const std::string& addr, const std::string& path, const std::string& authorization = "") {
  const int fd = platform::http::testing::DialLoopback(std::stoi(addr.substr(addr.rfind(':') + 1)));
  if (fd < 0) return 0;
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
  if (!authorization.empty()) req += "Authorization: " + authorization + "\r\n";
  req += "\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got.starts_with("HTTP/1.1 ") && got.size() >= 12 ? std::stoi(got.substr(9, 3)) : 0;
}

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A connection of its own to the TCP server (address) or to the Unix socket (path).
int dialTo(const std::string& tcpAddr, const std::string& socketPath) {
  if (socketPath.empty())
    return platform::http::testing::DialLoopback(std::stoi(tcpAddr.substr(tcpAddr.rfind(':') + 1)));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socketPath.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One NTLM leg on a kept-alive connection: the reply's status and the token of its NTLM offer.
std::pair<int, std::string> ntlmLeg(int fd, const std::string& token) {
  const std::string req = "GET /api/x HTTP/1.1\r\nHost: x\r\nAuthorization: NTLM " +
                          sevrane::cryptox::Base64Encode(token) + "\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  std::size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return {0, ""};
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  if (auto at = got.find("Content-Length: "); at != std::string::npos && at < end)
    length = std::stoul(got.substr(at + 16));
  while (got.size() < end + 4 + length) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::string offer;
  if (auto at = got.find("Www-Authenticate: NTLM "); at != std::string::npos && at < end)
    offer = sevrane::cryptox::Base64Decode(got.substr(at + 23, got.find("\r\n", at) - at - 23)).value_or("");
  return {got.size() > 12 ? std::stoi(got.substr(9, 3)) : 0, offer};
}

// Handshakes, right and wrong, over TCP and the Unix socket, keep nothing once their connections close.
TEST_F(Authn, NtlmHandshakesKeepNothing) {
  keepTicking ticking(ticks_);
  // The client's credentials once per password: acquiring them is not what is measured.
  const auto right = platform::os::AcquireNtlmClientCredentials("alice", "WORKGROUP", "alicepw").value();
  const auto wrong = platform::os::AcquireNtlmClientCredentials("alice", "WORKGROUP", "nope").value();
  auto handshakes = [&](int n) {
    for (int i = 0; i < n; ++i) {
      const bool good = i % 2 == 0;
      auto client = platform::os::NtlmContext::Initiate(good ? right : wrong, "localhost").value();
      const int fd = dialTo(tcp_->addr, i % 4 < 2 ? "" : socket_);
      ASSERT_GE(fd, 0);
      auto [status, challenge] = ntlmLeg(fd, client->Step("").value().output);
      ASSERT_EQ(status, 401);
      ASSERT_FALSE(challenge.empty());
      EXPECT_EQ(ntlmLeg(fd, client->Step(challenge).value().output).first, good ? 200 : 401);
      ::close(fd);
    }
  };
  handshakes(400);  // the allocator's and the libraries' own first growth
  platform::http::testing::WaitUntil([] { return false; }, 200);
  const std::size_t before = residentBytes();
  handshakes(3000);
  platform::http::testing::WaitUntil([] { return false; }, 200);
  const std::size_t after = residentBytes();
#if defined(__SANITIZE_ADDRESS__)  // there freed memory waits in the sanitizer's quarantine
  (void)before, (void)after;
#else
  EXPECT_LT(after, before + 3 * 1024 * 1024) << "before " << before << ", after " << after;
#endif
}

// Slow wrong passwords in parallel leave the unauthenticated routes as quick as when idle.
TEST_F(Authn, SlowPasswordChecksHoldNoOneElse) {
  provider_->failDelay = std::chrono::milliseconds(1000);
  http::ServerConfig cfg{.handler = [this](http::ResponseWriter& w, http::Request& r) {
    if (r.url.path == "/status") return w.WriteHeader(200);
    requestWithLogger(r, logger_);
    handler_(w, r);
  }};
  http::testing::TestServer server(cfg);
  auto statusTime = [&] {
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(rawStatus(server.addr, "/status"), 200);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return std::max(times[times.size() / 2], 0.002);
  };
  const double idle = statusTime();

  std::atomic<bool> stop{false};
  keepTicking ticking(ticks_);
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  const std::string wrong = "Basic " + sevrane::cryptox::Base64Encode("alice:wrong");
  for (int i = 0; i < 300; ++i) {
    guessers.emplace_back([&] {
      while (!stop.load()) {
        const int status = rawStatus(server.addr, "/api/x", wrong);
        if (status == 429) ++refused;
        if (status != 401) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double loaded = statusTime();
  stop = true;
  for (auto& t : guessers) t.join();
  // A status request held behind a check would wait its whole second; a busy machine's scheduling costs far less.
  EXPECT_LT(loaded, std::max(50 * idle, 0.5)) << "idle " << idle << " s, under guessing " << loaded << " s";
  EXPECT_GT(refused.load(), 0);  // beyond the checks at once, at once
}

TEST(AuthnParts, ParseAuthAndRoles) {
  struct Case {
    std::string header, scheme, credentials;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Bearer", "", ""},
      {"bAsIc YWxpY2U6eA==", "Basic", "YWxpY2U6eA=="},
      {"ntlm  two blanks", "NTLM", " two blanks"},
      {"BEARER t", "Bearer", "t"},
      {"Digest a b", "Digest", "a b"},
  };
  for (const auto& tc : cases) {
    auto [scheme, credentials] = parseAuth(tc.header);
    EXPECT_EQ(scheme, tc.scheme) << tc.header;
    EXPECT_EQ(credentials, tc.credentials) << tc.header;
  }
  const std::vector<sevrane::idp_token::AccessPolicy> policies = {{.Role = "local_user"}, {.Role = "agent"}};
  EXPECT_TRUE(hasAnyRole(policies, {"local_admin", "agent"}));
  EXPECT_FALSE(hasAnyRole(policies, {"local_admin", "Agent"}));
  EXPECT_FALSE(hasAnyRole({}, {"agent"}));
}

}  // namespace
}  // namespace ovmera::comm

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
