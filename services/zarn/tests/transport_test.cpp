#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "helpers.h"
#include "platform/format.h"
#include "platform/io.h"
#include "platform/telemetry/global.h"
#include "platform/telemetry/trace.h"
#include "sevrane/cryptox/base64.h"
#include "zarn/detail/body.h"
#include "zarn/detail/client.h"

namespace zarn {
namespace {

namespace io = platform::io;
using testing::Connected;
using testing::Pattern;
using testing::PatternStream;
using testing::ScopedEnv;

using Transport = Connected;

std::string ReadBody(http::Response& resp) {
  auto body = io::ReadAll(*resp.body);
  (void)resp.body->Close();
  return body.value_or("");
}

TEST_F(Transport, ConnectRegistersTheUnitWithAKeyPairToken) {
  auto clients = At("/idp/clients");
  ASSERT_EQ(clients.size(), 1u);
  const std::string header = clients[0].header.Get("Authorization");
  std::string_view authz = header;
  ASSERT_TRUE(authz.starts_with("Bearer pki."));
  authz.remove_prefix(11);
  const std::string message = sevrane::cryptox::Base64Decode(authz.substr(0, authz.find('.'))).value();
  ASSERT_TRUE(message.starts_with("morlent:")) << message;
  const std::string nonce = message.substr(8);
  EXPECT_GE(nonce.size(), 1u);
  EXPECT_LE(nonce.size(), 16u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
  EXPECT_EQ(clients[0].header.Get("X-Unit-Name"), "morlent");
  EXPECT_EQ(clients[0].header.Get("User-Agent"), kUserAgent);
  // No token is fetched before the first request.
  EXPECT_EQ(core.Count("POST /idp/token"), 0);
}

TEST_F(Transport, ConnectFailures) {
  auto none = Connect(core.Location(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no auth method provided");

  const ClientOption refuse = [](ClientOpts&) -> platform::Result<void> {
    return platform::Failf("no thanks");
  };
  auto refused = Connect(core.Location(), std::make_shared<AuthSharedKeypair>(), {TLSSkipVerify(), refuse});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "failed to apply client option: no thanks");

  auto empty = AuthKeypair(Keypair{}).authPerform(core.Location(), {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "zarn: invalid keypair");
  EXPECT_EQ(LoadKeysBytes("", "pub").error().Message(), "zarn: invalid key bytes");
  EXPECT_TRUE(LoadKeysFiles("/nonexistent/p", "/nonexistent/q")
                  .error()
                  .Message()
                  .starts_with("zarn: open private key file: "));

  std::filesystem::remove(core.TempDir() + "/shared.prv");
  auto no_keys = Connect(core.Location(), std::make_shared<AuthSharedKeypair>());
  ASSERT_FALSE(no_keys);
  EXPECT_TRUE(
      no_keys.error().Message().starts_with("zarn: cannot load shared keys: zarn: open private key file: "))
      << no_keys.error().Message();

  // A subject whose key the agent core does not know is refused with its error reply.
  ScopedEnv stranger("AGENT_UNIT_NAME", "stranger");
  auto refusedClient = Connect(
      core.Location(), std::make_shared<AuthKeypair>(*LoadKeysBytes(core.SharedKeys().PrivatePEM, "x")));
  ASSERT_FALSE(refusedClient);
  EXPECT_TRUE(refusedClient.error().Message().starts_with("http error: 401 Unauthorized, data: {"))
      << refusedClient.error().Message();
}

TEST_F(Transport, HeadersOfEveryRequest) {
  http::Header defaults;
  defaults.Set("X-Default", "one");
  defaults.Set("User-Agent", "from-defaults/2");
  auto with = client->WithHeaders(defaults);
  http::Header more;
  more.Set("x-default", "two");  // replaces rather than adds
  auto with2 = with->WithHeaders(more);

  ASSERT_TRUE(client->GET(ctx, "/echo"));
  ASSERT_TRUE(with2->GET(ctx, "/echo"));
  ASSERT_TRUE(with->GET(ctx, "/echo"));

  // A request of another HTTP client through the Client as its transport, with headers of its own.
  http::Client outer(client);
  auto req = http::NewRequest(platform::Context::Background(), "POST", "http://keshlin.internal/echo?x=1",
                              "payload");
  ASSERT_TRUE(req);
  req->header.Set("User-Agent", "outer/1");
  req->header.Set("X-Unit-Name", "forged");
  req->header.Set("Authorization", "Bearer forged");
  auto resp = outer.Do(*req);
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  (void)resp->body->Close();

  auto echo = At("/echo");
  ASSERT_EQ(echo.size(), 4u);
  EXPECT_EQ(echo[0].header.Get("User-Agent"), kUserAgent);
  EXPECT_EQ(echo[0].header.Get("X-Unit-Name"), "morlent");
  EXPECT_TRUE(echo[0].header.Get("Authorization").starts_with("Bearer ey"));
  EXPECT_FALSE(echo[0].header.Has("X-Default"));
  EXPECT_EQ(echo[1].header.Values("X-Default"), std::vector<std::string>{"two"});
  EXPECT_EQ(echo[1].header.Get("User-Agent"), "from-defaults/2");
  EXPECT_EQ(echo[2].header.Values("X-Default"), std::vector<std::string>{"one"});
  EXPECT_EQ(echo[3].header.Get("User-Agent"), "outer/1");
  EXPECT_EQ(echo[3].header.Get("X-Unit-Name"), "morlent");
  EXPECT_EQ(echo[3].header.Get("Authorization"), echo[0].header.Get("Authorization"));
  EXPECT_EQ(echo[3].query, "x=1");
  EXPECT_EQ(echo[3].body, "payload");
  // One token served the origin and both copies.
  EXPECT_EQ(core.Count("POST /idp/token"), 1);
}

TEST_F(Transport, TheCallersContextReachesTheAgentCore) {
  namespace telemetry = platform::telemetry;
  telemetry::SetTextMapPropagator(std::make_shared<telemetry::TraceContextPropagator>());
  telemetry::SpanContext sc;
  sc.trace_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  sc.span_id = {1, 2, 3, 4, 5, 6, 7, 8};
  sc.trace_flags = 1;
  auto traced = client->GET(telemetry::ContextWithRemoteSpanContext(ctx, sc), "/echo");
  telemetry::SetTextMapPropagator(nullptr);
  ASSERT_TRUE(traced) << traced.error().Message();
  (void)ReadBody(*traced);
  ASSERT_EQ(At("/echo").size(), 1u);
  EXPECT_EQ(At("/echo")[0].header.Get("traceparent"),
            "00-0102030405060708090a0b0c0d0e0f10-0102030405060708-01");

  // A context that has ended sends nothing, the token fetch included.
  auto [cancelled, cancel] = platform::WithCancel(ctx);
  cancel();
  EXPECT_FALSE(client->GET(cancelled, "/echo"));
  EXPECT_FALSE(client->AuthToken(cancelled));
  EXPECT_EQ(At("/echo").size(), 1u);
}

TEST_F(Transport, InvalidMethodOrPath) {
  EXPECT_EQ(std::dynamic_pointer_cast<ClientImpl>(client)
                ->httpDo(ctx, "BAD METHOD", "/echo", nullptr)
                .error()
                .Message(),
            "net/http: invalid method \"BAD METHOD\"");
  EXPECT_FALSE(client->GET(ctx, "http://[::1"));
}

// Sends a body after a 401 and reports what the agent core received.
struct ResendCase {
  const char* name;
  std::function<std::unique_ptr<io::Reader>()> body;
  std::string sent;             // the bytes each sending must carry
  int sendings;                 // requests that reached /echo
  int status;                   // what the caller gets
  std::int64_t content_length;  // of each sending; -1: chunked
};

TEST_F(Transport, ResendAfter401) {
  constexpr std::size_t kMiB10 = 10 * 1024 * 1024;
  auto closes = std::make_shared<std::atomic<int>>(0);
  const std::string seekable = "0123456789abcdef";
  const ResendCase cases[] = {
      {"seekable body at an offset",
       [&] {
         auto r = std::make_unique<io::StringReader>(seekable);
         (void)r->Seek(4, io::Whence::kStart);
         return std::unique_ptr<io::Reader>(std::move(r));
       },
       seekable.substr(4), 2, 200, 12},
      {"stream of exactly 10 MiB", [&] { return std::make_unique<PatternStream>(kMiB10, closes); },
       Pattern(kMiB10), 2, 200, static_cast<std::int64_t>(kMiB10)},
      {"stream of 10 MiB and one byte", [&] { return std::make_unique<PatternStream>(kMiB10 + 1, closes); },
       Pattern(kMiB10 + 1), 1, 401, -1},
  };
  ASSERT_TRUE(client->GET(ctx, "/echo"));  // a token in the cache
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = At("/echo").size();
    const int closes_before = *closes;
    core.reject_next = 1;
    auto resp = client->POST(ctx, "/echo", c.body());
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, c.status);
    (void)ReadBody(*resp);
    auto echo = At("/echo");
    ASSERT_EQ(echo.size() - before, static_cast<std::size_t>(c.sendings));
    for (std::size_t i = before; i < echo.size(); ++i) {
      EXPECT_EQ(echo[i].content_length, c.content_length);
      EXPECT_TRUE(echo[i].body == c.sent)
          << "sending " << i - before << ": " << echo[i].body.size() << " bytes";
    }
    if (dynamic_cast<PatternStream*>(c.body().get()) != nullptr) {
      EXPECT_EQ(*closes - closes_before, 1);
    }
  }
}

TEST_F(Transport, NoResendWithoutAuthorizationOrToken) {
  // A client without an OAuth2 client sends no authorization: its 401 comes back as it is.
  auto opts = ClientOpts{};
  ClientImpl anonymous(
      {.client = httpClient(opts).value(), .headers = {}, .url = http::ParseURL(core.Location()).value()},
      nullptr);
  auto resp = anonymous.GET(ctx, "/echo");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 401);
  EXPECT_TRUE(ReadBody(*resp).find("AGENT_CORE") != std::string::npos);
  EXPECT_EQ(At("/echo").size(), 1u);
  EXPECT_FALSE(At("/echo")[0].header.Has("Authorization"));

  // The token cannot be fetched again after a 401: the caller gets the 401.
  ASSERT_TRUE(client->GET(ctx, "/echo"));
  const int tokens = core.Count("POST /idp/token");
  core.reject_next = 1;
  core.token_status = 500;
  resp = client->GET(ctx, "/echo");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 401);
  (void)ReadBody(*resp);
  EXPECT_EQ(core.Count("POST /idp/token"), tokens + 1);
  EXPECT_EQ(At("/echo").size(), 3u);

  // With the cache empty, a failing fetch is the request's error, and nothing is sent or cached.
  auto failed = client->GET(ctx, "/echo");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().Message().starts_with("cannot get access token: http error: 500 Internal Server Error"))
      << failed.error().Message();
  core.token_status = 200;
  core.token_without_access = true;
  failed = client->GET(ctx, "/echo");
  ASSERT_FALSE(failed);
  EXPECT_EQ(At("/echo").size(), 3u);
  core.token_without_access = false;
  EXPECT_TRUE(client->GET(ctx, "/echo"));
  EXPECT_EQ(At("/echo").size(), 4u);
}

TEST_F(Transport, FailedTokenFetchClosesTheCallersStream) {
  core.token_status = 503;
  auto closes = std::make_shared<std::atomic<int>>(0);
  auto resp = client->PUT(ctx, "/echo", std::make_unique<PatternStream>(1000, closes));
  ASSERT_FALSE(resp);
  EXPECT_EQ(*closes, 1);
  EXPECT_TRUE(At("/echo").empty());
}

TEST_F(Transport, ConcurrentRequestsShareOneToken) {
  ASSERT_TRUE(client->GET(ctx, "/echo"));
  auto copy = client->WithHeaders({});
  const auto run = [&] {
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          auto resp = (t % 2 ? copy : client)->POST(ctx, "/echo", std::make_unique<io::StringReader>("x"));
          if (resp && resp->status_code == 200) ++ok;
          if (resp) (void)ReadBody(*resp);
        }
      });
    }
    for (auto& th : threads) th.join();
    return ok.load();
  };
  EXPECT_EQ(run(), 160);
  EXPECT_EQ(core.Count("POST /idp/token"), 1);

  // After the agent core forgets its tokens every request still succeeds; only the first request of each
  // thread carried the forgotten token, so at most one 401 per thread was resent.
  core.RevokeTokens();
  const auto sent_before = At("/echo").size();
  EXPECT_EQ(run(), 160);
  const auto resent = At("/echo").size() - sent_before - 160;
  EXPECT_GE(resent, 1u);
  EXPECT_LE(resent, 8u);
  EXPECT_GE(core.Count("POST /idp/token"), 2);
}

// Replies built in memory for parseResponse.
class TextBody final : public io::ReadCloser {
 public:
  explicit TextBody(std::string text, bool* closed) : reader_(std::move(text)), closed_(closed) {}
  platform::Result<std::size_t> Read(std::span<char> buffer) override { return reader_.Read(buffer); }
  platform::Result<void> Close() override {
    *closed_ = true;
    return {};
  }

 private:
  io::StringReader reader_;
  bool* closed_;
};

struct Target {
  std::string name;
  static constexpr auto Fields() { return platform::Fields(platform::Field("name", &Target::name)); }
};

TEST(ParseResponse, Statuses) {
  struct Case {
    int code;
    std::string body;
    std::string error;  // empty: success
  } cases[] = {
      {200, R"({"name":"x","other":1})", ""},
      {200, "{not json", "record: json: parse error"},
      {201, R"({"name":"x"})", R"(http error: 201 Created, data: {"name":"x"})"},
      {204, "", "http error: 204 No Content"},
      {404, R"({"domain":"AGENT_CORE","code":"NOT_FOUND"})",
       R"(http error: 404 Not Found, data: {"domain":"AGENT_CORE","code":"NOT_FOUND"})"},
      {500, "", "http error: 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    bool closed = false;
    http::Response resp;
    resp.status_code = c.code;
    resp.status = std::to_string(c.code) + " " + http::StatusText(c.code);
    resp.body = std::make_unique<TextBody>(c.body, &closed);
    Target t;
    auto r = parseResponse(resp, t);
    EXPECT_TRUE(closed);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(t.name, "x");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Message().starts_with(c.error)) << r.error().Message();
    }
  }
}

TEST(FragmentedBody, HeadThenTailInOneRead) {
  auto closes = std::make_shared<std::atomic<int>>(0);
  fragmentedBody body("abc", std::make_unique<PatternStream>(5, closes));
  char buf[2];
  ASSERT_EQ(*body.Read(buf), 2u);  // the head fills the buffer: the read ends there
  EXPECT_EQ(std::string(buf, 2), "ab");
  char big[16];
  ASSERT_EQ(*body.Read(big), 6u);  // the rest of the head and the tail in one call
  EXPECT_EQ(std::string(big, 6), "c" + Pattern(5));
  EXPECT_EQ(*body.Read(big), 0u);
  ASSERT_TRUE(body.Close());
  ASSERT_TRUE(body.Close());
  EXPECT_EQ(*closes, 1);
}

}  // namespace
}  // namespace zarn
