#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "platform/format.h"
#include "platform/io.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/idp_token/token_error.h"
#include "token_util.h"

namespace sevrane::idp_token {
namespace {

using namespace std::chrono_literals;

// Hands out "t1", "t2", ... valid for lifetime, granting the requested scopes plus extra.
class CountingIssuer final : public Issuer {
 public:
  platform::Result<Token> IssueToken(const platform::Context&, const std::vector<std::string>& scopes) override {
    const int n = ++issued;
    {
      std::lock_guard lock(mu);
      requests.push_back(scopes);
    }
    if (delay > 0ms) std::this_thread::sleep_for(delay);
    if (fail) return platform::Failf("issuer is down");
    std::vector<std::string> granted = extra.empty() ? std::vector<std::string>{} : scopes;
    granted.insert(granted.end(), extra.begin(), extra.end());
    return Token{"t" + std::to_string(n), granted, (clock ? clock() : std::chrono::system_clock::now()) + lifetime};
  }
  std::atomic<int> issued{0};
  std::atomic<bool> fail{false};
  std::chrono::milliseconds delay{0};
  platform::Duration lifetime = 1h;
  std::vector<std::string> extra;
  Clock clock;
  std::mutex mu;
  std::vector<std::vector<std::string>> requests;
};

struct FakeClock {
  platform::Time now{std::chrono::seconds(1'700'000'000)};
  Clock fn() {
    return [this] { return now; };
  }
};

const platform::Context kBackground = platform::Context::Background();

TEST(ProviderCache, OneKeyPerScopeSetAndOneIssueForConcurrentCallers) {
  EXPECT_EQ(ScopeKey({"b", "a", "a", ""}), "a,b");
  EXPECT_EQ(ScopeKey({}), "");
  auto issuer = std::make_shared<CountingIssuer>();
  issuer->delay = 50ms;
  ProviderCache cache(issuer, 8, {}, 10s);
  std::vector<std::thread> threads;
  std::vector<std::string> got(10);
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&, i] { got[i] = cache.GetToken(kBackground, {"b", "a", "a", ""})->Data; });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, "t1");
  EXPECT_EQ(cache.GetToken(kBackground, {"a", "b"})->Data, "t1");
  EXPECT_EQ(issuer->issued, 1);
  EXPECT_EQ(issuer->requests.at(0), (std::vector<std::string>{"a", "b"}));
  cache.Invalidate();
  EXPECT_EQ(cache.GetToken(kBackground, {"a", "b"})->Data, "t2");
}

TEST(ProviderCache, ServesUnderTheGrantedScopesToo) {
  auto issuer = std::make_shared<CountingIssuer>();
  issuer->extra = {"y"};
  ProviderCache cache(issuer, 8, {}, 10s);
  EXPECT_EQ(cache.GetToken(kBackground, {"x"})->Data, "t1");
  EXPECT_EQ(cache.GetToken(kBackground, {"y", "x"})->Data, "t1");
  EXPECT_EQ(issuer->issued, 1);
}

TEST(ProviderCache, ScopesOfAnUnscopedTokenComeFromItsClaims) {
  struct JwtIssuer final : Issuer {
    platform::Result<Token> IssueToken(const platform::Context&, const std::vector<std::string>&) override {
      Claims c;
      c.Scope = {{.TenantID = "t1", .Role = "admin"}};
      return Token{testing::MintRS256(*key, "k", c), {}, std::chrono::system_clock::now() + 1h};
    }
    std::shared_ptr<const rsax::PKey> key = testing::NewKey();
  };
  auto issuer = std::make_shared<JwtIssuer>();
  ProviderCache cache(issuer, 8, {}, 10s);
  auto token = cache.GetToken(kBackground, {"asked"});
  ASSERT_TRUE(token);
  EXPECT_EQ(token->Scope, (std::vector<std::string>{"urn:dirlink:tenant-id:t1:admin"}));
  EXPECT_EQ(cache.GetToken(kBackground, {"urn:dirlink:tenant-id:t1:admin"})->Data, token->Data);
}

TEST(ProviderCache, TokensGoStaleAtThreeQuartersOfTheirLifeOrWhenTheClockGoesBack) {
  FakeClock clock;
  auto issuer = std::make_shared<CountingIssuer>();
  issuer->lifetime = 60s;
  issuer->clock = clock.fn();
  ProviderCache cache(issuer, 8, {}, 10s, clock.fn());
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t1");
  clock.now += 45s;
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t1");
  clock.now += 1s;
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t2");
  clock.now -= 5s;  // set back before t2 was issued
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t3");
  issuer->lifetime = 0s;  // a reply without expiry
  cache.Invalidate();
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t4");
  clock.now += 1ns;
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t5");
}

TEST(ProviderCache, EvictsTheLeastRecentlyUsedScopeSet) {
  auto issuer = std::make_shared<CountingIssuer>();
  ProviderCache cache(issuer, 2, {}, 10s);
  cache.GetToken(kBackground, {"a"});
  cache.GetToken(kBackground, {"b"});
  cache.GetToken(kBackground, {"a"});
  cache.GetToken(kBackground, {"c"});  // evicts b
  EXPECT_EQ(issuer->issued, 3);
  EXPECT_EQ(cache.GetToken(kBackground, {"a"})->Data, "t1");
  EXPECT_EQ(cache.GetToken(kBackground, {"b"})->Data, "t4");
}

TEST(ProviderCache, FailedIssuesCacheNothingAndWaitersShareTheError) {
  auto issuer = std::make_shared<CountingIssuer>();
  issuer->fail = true;
  issuer->delay = 50ms;
  ProviderCache cache(issuer, 8, {}, 10s);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { failures += !cache.GetToken(kBackground, {"s"}).has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 4);
  EXPECT_EQ(issuer->issued, 1);
  issuer->fail = false;
  EXPECT_EQ(cache.GetToken(kBackground, {"s"})->Data, "t2");
}

// Waits up to 5 s for pred.
template <class P>
bool Eventually(P pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
  return pred();
}

TEST(ProviderCache, RefreshLoopRenewsAtHalfLifeAndRetriesAfterFailures) {
  auto issuer = std::make_shared<CountingIssuer>();
  issuer->lifetime = 400ms;
  std::mutex log_mu;
  std::vector<std::string> log;
  auto cache = std::make_unique<ProviderCache>(issuer, 8,
                                               [&](const std::string& m) {
                                                 std::lock_guard lock(log_mu);
                                                 log.push_back(m);
                                               },
                                               50ms);
  auto [ctx, cancel] = platform::WithCancel(kBackground);
  cache->RunRefresh(ctx);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(cache->GetToken(kBackground, {"s"})->Data, "t1");
  ASSERT_TRUE(Eventually([&] { return issuer->issued >= 2; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms) << "renewed at half of its life, not at once";
  EXPECT_EQ(cache->GetToken(kBackground, {"s"})->Data, "t2");

  issuer->fail = true;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(log_mu);
    return log.size() >= 2;
  }));
  {
    std::lock_guard lock(log_mu);
    EXPECT_EQ(log[0], "refresh token error: issuer is down");
  }
  issuer->fail = false;
  cancel();
  const int after_cancel = issuer->issued;
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(issuer->issued, after_cancel + 1) << "the loop ends with its context";
  cache.reset();
}

// Hangs until its context ends, as a token endpoint that never answers.
class HangingIssuer final : public Issuer {
 public:
  platform::Result<Token> IssueToken(const platform::Context& ctx, const std::vector<std::string>&) override {
    if (++calls == 1) return Token{"first", {}, std::chrono::system_clock::now() + 1h};
    std::mutex mu;
    std::condition_variable cv;
    auto registration = ctx.OnDone([&] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ctx.Done(); });
    return platform::Fail(*ctx.Err());
  }
  std::atomic<int> calls{0};
};

TEST(ProviderCache, GoingAwayEndsTheLoopsRequestInFlight) {
  auto issuer = std::make_shared<HangingIssuer>();
  auto cache = std::make_unique<ProviderCache>(issuer, 8, nullptr, 1ms);
  cache->RunRefresh(kBackground);
  ASSERT_TRUE(cache->GetToken(kBackground, {"s"}));
  cache->ForceRefresh();
  ASSERT_TRUE(Eventually([&] { return issuer->calls >= 2; }));
  const auto start = std::chrono::steady_clock::now();
  cache.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(ProviderCache, ForceRefreshRequestsPendingWhileBusyMakeOnePass) {
  auto issuer = std::make_shared<CountingIssuer>();
  ProviderCache cache(issuer, 8, {}, 1ms);
  auto [ctx, cancel] = platform::WithCancel(kBackground);
  cache.RunRefresh(ctx);
  ASSERT_TRUE(cache.GetToken(kBackground, {"s"}));
  issuer->delay = 200ms;
  cache.ForceRefresh();
  ASSERT_TRUE(Eventually([&] { return issuer->issued >= 2; }));  // the first pass is under way
  cache.ForceRefresh();
  cache.ForceRefresh();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(issuer->issued, 3);
  cancel();
}

// The token endpoint of an identity provider.
class TokenEndpoint final : public HttpClient {
 public:
  platform::Result<HttpResponse> Do(const platform::Context&, const HttpRequest& req) override {
    last = req;
    return reply;
  }
  HttpRequest last;
  HttpResponse reply{200, R"({"access_token":"abc","scope":"urn:x  urn:y","expires_in":3600})"};
};

TEST(OAuth2Issuer, SendsTheClientCredentialsGrantAndReadsTheReply) {
  auto endpoint = std::make_shared<TokenEndpoint>();
  auto issuer = *NewOAuth2Issuer("https://idp.test/", "client id", "s:cret", endpoint, 5s);
  auto token = issuer->IssueToken(kBackground, {"urn:a:b c", "two"});
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(endpoint->last.Method, "POST");
  EXPECT_EQ(endpoint->last.URL, "https://idp.test/idp/token");
  EXPECT_EQ(endpoint->last.Body, "grant_type=client_credentials&scope=urn%3Aa%3Ab+c+two");
  EXPECT_EQ(endpoint->last.Header,
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "application/x-www-form-urlencoded"},
                                                              {"Authorization", "Basic Y2xpZW50IGlkOnM6Y3JldA=="}}));
  EXPECT_EQ(token->Data, "abc");
  EXPECT_EQ(token->Scope, (std::vector<std::string>{"urn:x", "urn:y"}));
  EXPECT_GT(token->Expires, std::chrono::system_clock::now() + 3590s);

  ASSERT_TRUE(issuer->IssueToken(kBackground, {}));
  EXPECT_EQ(endpoint->last.Body, "grant_type=client_credentials");

  endpoint->reply = {401, R"({"error":"invalid_client","error_description":"who?"})"};
  auto denied = issuer->IssueToken(kBackground, {});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(IsInvalidClient(denied.error()));
  EXPECT_EQ(platform::As<TokenError>(denied.error())->Description, "who?");
  EXPECT_EQ(denied.error().Message(),
            R"(POST https://idp.test/idp/token: code 401, body "{\"error\":\"invalid_client\",\"error_description\":\"who?\"}")");
}

TEST(OAuth2Issuer, ProviderOptionsAreCheckedInOrder) {
  struct Case {
    ProviderOptions options;
    std::string error;
  };
  const Case cases[] = {
      {{.ClientID = "c"}, "address is missing"},
      {{.Address = "https://idp", .GrantType = 1}, "grant type must be client-credentials"},
      {{.Address = "https://idp"}, "client ID is missing"},
      {{.Address = "https://idp", .ClientID = "c"}, "client secret is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewProviderEx(c.options).error().Message(), c.error);
}

TEST(OAuth2Issuer, ProviderReachesTheTokenEndpointOverTcpAndNamedPipes) {
  std::atomic<int> requests{0};
  const auto handler = [&](platform::http::ResponseWriter& w, platform::http::Request& r) {
    ++requests;
    const std::string body = r.body ? platform::io::ReadAll(*r.body).value_or("") : "";
    const bool ok = r.method == "POST" && r.url.path.ends_with("/idp/token") &&
                    r.header.Get("Authorization") == "Basic YzpzM2NyZXQ=" && body.starts_with("grant_type=");
    w.WriteHeader(ok ? 200 : 400);
    (void)w.Write(ok ? R"({"access_token":"abc","expires_in":3600})" : R"({"error":"invalid_request"})");
  };
  const auto dir = std::filesystem::temp_directory_path() / ("dirlink-idp-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ::setenv("DIRLINK_PIPE_DIR", dir.c_str(), 1);
  testing::TestServer tcp({.handler = handler});
  testing::TestServer pipe({.handler = handler}, platform::http::ListenUnix((dir / "idp.sock").string()).value());
  for (const std::string& address : {"http://" + tcp.addr, std::string("pipe://idp.sock")}) {
    auto provider = NewProviderEx({.Address = address, .ClientID = "c", .ClientSecret = "s3cret", .NoRefresh = true});
    ASSERT_TRUE(provider) << provider.error().Message();
    auto token = (*provider)->GetToken(kBackground, {"urn:x"});
    ASSERT_TRUE(token) << address << ": " << token.error().Message();
    EXPECT_EQ(token->Data, "abc");
    EXPECT_EQ((*provider)->GetToken(kBackground, {"urn:x"})->Data, "abc");
  }
  EXPECT_EQ(requests, 2) << "each provider asks once and serves the second call from its cache";
  ::unsetenv("DIRLINK_PIPE_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sevrane::idp_token
