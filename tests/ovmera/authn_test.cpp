// The authentication filter in front of a small handler on the platform HTTP server, with curl as the
// client: Basic and NTLM with the test accounts (PAM and an NTLM user file), Bearer tokens, the offers of a
// refusal, the unit an administrator speaks for, and the wait at "UNAUTHORIZED".
#include "ovmera/internal/comm/authn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>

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
    return users_.AuthLocalUser(ctx, user, password);
  }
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
  // A wrong password fails the second leg.
  Reply wrong = curl({"--ntlm", "-u", "WORKGROUP\\alice:nope"});
  EXPECT_EQ(wrong.status, 401);
  EXPECT_TRUE(has(wrong, "NTLM auth: update NTLM context: ")) << wrong.text;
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
      {"Basic " + sevrane::cryptox::Base64Encode("alice:alicepw"), 200},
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
