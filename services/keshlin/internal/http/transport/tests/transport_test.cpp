#include "keshlin/internal/http/transport/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "keshlin/internal/http/transport/tests/fake_discovery.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "platform/http/tests/test_server.h"

namespace keshlin::transport {
namespace {

namespace http = platform::http;
using testing::FakeDiscovery;

// A backend that answers the statuses queued by the test (200 when none), recording each request.
class Backend {
 public:
  Backend()
      : server_(http::ServerConfig{.handler = [this](http::ResponseWriter& w, http::Request& r) {
          auto body = http::ReadBody(r);
          int status = 200;
          {
            std::lock_guard lock(mu_);
            bodies.push_back(body.value_or("<read failed>"));
            auth.push_back(r.header.Values("Authorization").empty() ? "<none>"
                                                                    : r.header.Get("Authorization"));
            hosts.push_back(r.host);
            if (!statuses.empty()) {
              status = statuses.front();
              statuses.pop_front();
            }
          }
          w.WriteHeader(status);
          (void)w.Write("reply");
        }}) {}
  std::string URL() const { return "http://" + server_.addr; }
  std::mutex mu_;
  std::deque<int> statuses;
  std::vector<std::string> bodies;
  std::vector<std::string> auth;
  std::vector<std::string> hosts;

 private:
  http::testing::TestServer server_;
};

std::string Services(const std::string& name, const std::string& url) {
  return R"({"services":{")" + name + R"(":{"url":")" + url + R"("}}})";
}

// Records where requests would go without sending them.
class Recorder final : public http::Transport {
 public:
  platform::Result<http::Response> RoundTrip(http::Request& req) override {
    hosts.push_back(req.url.Host() + "|" + req.host);
    http::Response resp;
    resp.status_code = 200;
    resp.body = std::make_unique<Empty>();
    return resp;
  }
  std::vector<std::string> hosts;

 private:
  class Empty final : public platform::io::ReadCloser {
   public:
    platform::Result<std::size_t> Read(std::span<char>) override { return 0; }
    platform::Result<void> Close() override { return {}; }
  };
};

platform::Result<http::Response> Send(http::Transport& t, const std::string& method, const std::string& url,
                                      std::string body = {}) {
  auto req = http::NewRequest(platform::Context::Background(), method, url, std::move(body));
  if (!req) return platform::Fail(req.error());
  return t.RoundTrip(*req);
}

TEST(GatewayTransport, RewritesOnlyHostsNamingTheGateway) {
  FakeDiscovery discovery;
  discovery.SetReply(200, Services("gateway", "https://10.0.0.7:8443/ignored"));
  auto factory = NewApigwRoundTripper(discovery.Address());
  ASSERT_TRUE(factory) << factory.error().Message();
  auto recorder = std::make_shared<Recorder>();
  auto t = NewTransport(*factory, recorder);
  for (const char* url :
       {"http://api-gateway.internal/a?b=c", "http://gw.internal/a", "http://my-gateway:99/x"}) {
    ASSERT_TRUE(Send(*t, "GET", url));
  }
  EXPECT_EQ(recorder->hosts, (std::vector<std::string>{"10.0.0.7:8443|10.0.0.7:8443", "gw.internal|",
                                                       "10.0.0.7:8443|10.0.0.7:8443"}));
  EXPECT_EQ(discovery.gets, 1);
}

TEST(GatewayTransport, A502RefreshesTheAddressAndResendsAReplayableBodyOnce) {
  Backend first, second;
  FakeDiscovery discovery;
  discovery.SetReply(200, Services("gateway", first.URL()));
  auto factory = NewApigwRoundTripper(discovery.Address());
  ASSERT_TRUE(factory) << factory.error().Message();
  auto t = NewTransport(*factory, nullptr);

  first.statuses = {502};
  discovery.SetReply(200, Services("gateway", second.URL()));
  auto resp = Send(*t, "POST", "http://api-gateway.test/items", "payload");
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  // The repeat keeps the host of the first send; the refreshed address serves what follows.
  EXPECT_EQ(first.bodies, (std::vector<std::string>{"payload", "payload"}));
  EXPECT_EQ(discovery.gets, 2);
  ASSERT_TRUE(Send(*t, "GET", "http://api-gateway.test/items"));
  EXPECT_EQ(second.bodies.size(), 1u);

  second.statuses = {502, 502};
  resp = Send(*t, "GET", "http://api-gateway.test/items");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 502);  // no repetition beyond one
  EXPECT_EQ(discovery.gets, 3);

  // A streamed body without a factory cannot be sent again: the 502 goes back untouched.
  second.statuses = {502};
  auto req = http::NewStreamRequest(platform::Context::Background(), "POST", "http://api-gateway.test/s",
                                    std::make_unique<platform::io::StringReader>("once"), 4)
                 .value();
  req.get_body = nullptr;
  resp = t->RoundTrip(req);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status_code, 502);
  EXPECT_EQ(platform::io::ReadAll(*resp->body).value(), "reply");
  EXPECT_EQ(discovery.gets, 3);
}

TEST(GatewayTransport, DiscoveryRepliesThatLeaveNoAddress) {
  FakeDiscovery discovery;
  discovery.SetReply(200, Services("gateway", ""));
  auto factory = NewApigwRoundTripper(discovery.Address());
  ASSERT_TRUE(factory);
  auto resp = Send(*NewTransport(*factory, nullptr), "GET", "http://api-gateway.test/x");
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Message(), "API Gateway service address is empty");

  struct Case {
    int status;
    std::string body;
    std::string error;  // its beginning
  };
  const Case cases[] = {
      {200, Services("tenants", "http://t"), "discovery address not found"},
      {200, R"({"services":null})", "discovery address not found"},
      {200, "not json", "cannot decode the reply of GET"},
      {500, "down", "GET " + discovery.Address() + "/gateway/discovery: code 500"},
  };
  for (const auto& c : cases) {
    discovery.SetReply(c.status, c.body);
    auto f = NewApigwRoundTripper(discovery.Address());
    ASSERT_FALSE(f) << c.body;
    EXPECT_TRUE(f.error().Message().starts_with(c.error)) << f.error().Message();
  }
  auto ftp = NewApigwRoundTripper("ftp://x");
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().Message(), "invalid IDP address [ftp://x]: invalid address scheme");
}

TEST(AddressResolver, LooksUpMatchingHostsEveryTime) {
  FakeDiscovery discovery("apigw");
  discovery.SetReply(200, Services("tenants", "wss://tenants.internal:9443"));
  auto r = NewAddressResolver("tenants", discovery.Address());
  EXPECT_EQ(r->Resolve("wss://tenants.gateway/ws").value(), "wss://tenants.internal:9443");
  EXPECT_EQ(r->Resolve("wss://tenants.gateway/ws").value(), "wss://tenants.internal:9443");
  EXPECT_EQ(r->Resolve("wss://other.test/ws").value(), "wss://other.test/ws");
  EXPECT_EQ(discovery.gets, 2);

  EXPECT_EQ(NewAddressResolver("tenants", "")->Resolve("wss://tenants/ws").value(), "wss://tenants/ws");
  auto empty_name = NewAddressResolver("", discovery.Address())->Resolve("wss://any.test/ws");
  ASSERT_FALSE(empty_name);
  EXPECT_EQ(empty_name.error().Message(), "discovery address not found");
}

class FakeProvider final : public sevrane::idp_token::Provider {
 public:
  platform::Result<sevrane::idp_token::Token> GetToken(const platform::Context&,
                                                       const std::vector<std::string>&) override {
    if (fail) return platform::Fail(platform::Error::New("issuer down"));
    return sevrane::idp_token::Token{.Data = "tok-1"};
  }
  std::atomic<bool> fail{false};
};

TEST(TokenTransport, SetsTheBearerTokenOrFailsTheCallUnsent) {
  Backend backend;
  monitoring::testing::LogRecords log;
  auto provider = std::make_shared<FakeProvider>();
  auto t = NewTransportWithTokenProvider(PlainFactory(), nullptr, provider, log.Logger());
  ASSERT_TRUE(t);
  auto req = http::NewRequest(platform::Context::Background(), "GET", backend.URL() + "/x").value();
  req.header.Set("Authorization", "Basic old");
  ASSERT_TRUE((*t)->RoundTrip(req));
  provider->fail = true;
  auto refused = Send(**t, "GET", backend.URL() + "/y");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "Token provider failed to get token: issuer down");
  EXPECT_EQ(backend.auth, (std::vector<std::string>{"Bearer tok-1"}));
  auto records = log.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[0]["msg"],
            "Token provider failed to get token: issuer down, '" + backend.URL() + "/y' is not called");

  auto none = NewTransportWithTokenProvider(PlainFactory(), nullptr, nullptr, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "empty token discoverProvider");
}

class Locator final : public AgentCoreLocator {
 public:
  explicit Locator(std::string address) : address_(std::move(address)) {}
  platform::Result<std::string> GetAddress(const platform::Context& ctx) override {
    ++calls;
    if (ctx.Err()) return platform::Fail(*ctx.Err());
    if (address_.empty()) return platform::Fail(platform::Error::New("agent core is away"));
    return address_;
  }
  int calls = 0;

 private:
  std::string address_;
};

TEST(AgentCoreTransport, SendsRequestsNamingTheAgentCoreToItsLocation) {
  Backend backend;
  auto locator = std::make_shared<Locator>(backend.URL());
  auto factory = NewOvmeraRoundTripper(locator);
  ASSERT_TRUE(factory);
  auto t = NewTransport(*factory, nullptr);
  auto resp = Send(*t, "GET", "http://ovmera/api/x");
  ASSERT_TRUE(resp) << resp.error().Message();
  EXPECT_EQ(resp->status_code, 200);
  EXPECT_EQ(backend.hosts.back(), backend.URL().substr(7));
  EXPECT_EQ(locator->calls, 1);

  auto away = NewTransport(*NewOvmeraRoundTripper(std::make_shared<Locator>("")), nullptr);
  auto failed = Send(*away, "GET", "http://ovmera/api/x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "agent core is away");

  auto none = NewOvmeraRoundTripper(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "Unapplicable ovmera client was provided");
}

}  // namespace
}  // namespace keshlin::transport
