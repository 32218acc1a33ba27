// The stand-in agent core as a routing proxy: a unit's prefixes reach the location it reported, with the
// caller's bearer replaced by one of the stand-in's identity provider.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "helpers.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"

namespace zarn {
namespace {

namespace http = platform::http;
using testing::Connected;

// A unit on loopback that records what it gets and answers 201 with a header and a body.
struct RecordingUnit {
  struct Got {
    std::string method, target, body, authorization, custom, proxy_authorization;
  };
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Got>> got = std::make_shared<std::vector<Got>>();
  std::unique_ptr<http::testing::TestServer> server = std::make_unique<http::testing::TestServer>(
      http::ServerConfig{.handler = [mu = mu, got = got](http::ResponseWriter& w, http::Request& r) {
        Got g{r.method,
              r.request_uri,
              platform::io::ReadAll(*r.body).value_or(""),
              r.header.Get("Authorization"),
              r.header.Get("X-Custom"),
              r.header.Get("Proxy-Authorization")};
        {
          std::lock_guard lock(*mu);
          got->push_back(std::move(g));
        }
        w.Header().Set("X-Unit", "morlent");
        w.WriteHeader(201);
        (void)w.Write("made");
      }});
  int Port() const { return std::stoi(server->addr.substr(server->addr.rfind(':') + 1)); }
  std::vector<Got> Seen() const {
    std::lock_guard lock(*mu);
    return *got;
  }
};

std::string Body(http::Response& resp) {
  return platform::io::ReadAll(*resp.body).value_or("<unreadable>");
}

using Routing = Connected;

TEST_F(Routing, ForwardsThePrefixesToTheReportedLocationWithATokenOfTheRole) {
  RecordingUnit unit;
  core.RouteUnit("morlent", {"/login", "/ds"}, "auth-unit");

  // Nothing reported yet.
  auto early = client->POST(ctx, "/login", std::make_unique<platform::io::StringReader>("{}"));
  ASSERT_TRUE(early) << early.error().Message();
  EXPECT_EQ(early->status_code, 502);
  EXPECT_NE(Body(*early).find("has reported no location"), std::string::npos);

  ASSERT_TRUE(client->NotifyReady(ctx, unit.Port()));
  http::Header extra;
  extra.Set("X-Custom", "kept");
  extra.Set("Proxy-Authorization", "Basic dropped");
  const auto with = client->WithHeaders(extra);
  for (const char* path : {"/login", "/ds/current?x=1&y=%2F"}) {
    auto resp = with->POST(ctx, path, std::make_unique<platform::io::StringReader>(R"({"u":"a"})"));
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 201) << path;
    EXPECT_EQ(resp->header.Get("X-Unit"), "morlent");
    EXPECT_EQ(Body(*resp), "made");
  }
  const auto got = unit.Seen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].target, "/ds/current?x=1&y=%2F");
  EXPECT_EQ(got[1].body, R"({"u":"a"})");
  EXPECT_EQ(got[1].custom, "kept");
  EXPECT_EQ(got[1].proxy_authorization, "");
  EXPECT_EQ(core.Count("POST /ds/current"), 1);

  // The unit sees the stand-in's token with the role it checks, not the caller's.
  const std::string caller = client->AuthToken(ctx).value();
  EXPECT_NE(got[0].authorization, caller);
  const ScopeCallback auth_unit = [](const std::string&, const std::string&, const std::string&,
                                     const std::string& role) {
    return role == "auth-unit" ? kScopeAllow : kScopeContinue;
  };
  auto verified = client->VerifyToken(ctx, got[0].authorization, auth_unit);
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(*verified, kScopeAllow);

  // A path that only starts like a prefix is not the unit's.
  auto other = client->GET(ctx, "/dsx");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status_code, 404);
  EXPECT_EQ(unit.Seen().size(), 2u);
}

TEST_F(Routing, RefusesCallersWithoutABearerAndAnswers502ForAStoppedUnit) {
  RecordingUnit unit;
  core.RouteUnit("morlent", {"/login"}, "auth-unit");
  ASSERT_TRUE(client->NotifyReady(ctx, unit.Port()));

  http::Client plain(http::NewTransport());
  for (const char* authorization : {"", "Bearer forged"}) {
    auto req = http::NewRequest(ctx, "POST", core.Location() + "/login", "{}").value();
    if (*authorization) req.header.Set("Authorization", authorization);
    auto resp = plain.Do(req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_EQ(resp->status_code, 401) << authorization;
  }
  EXPECT_TRUE(unit.Seen().empty());

  unit.server.reset();
  auto down = client->POST(ctx, "/login", std::make_unique<platform::io::StringReader>("{}"));
  ASSERT_TRUE(down) << down.error().Message();
  EXPECT_EQ(down->status_code, 502);
}

}  // namespace
}  // namespace zarn
