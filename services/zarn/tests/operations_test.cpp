#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "helpers.h"
#include "platform/file.h"
#include "zarn/detail/client.h"

namespace zarn {
namespace {

using testing::Connected;
using testing::ScopedEnv;

using Operations = Connected;

TEST_F(Operations, NotifyReadyChecksThenReportsTheLocation) {
  struct Case {
    int port;
    std::string error;
  } cases[] = {
      {65535, ""},
      {8080, ""},
      {65536, "invalid port number"},
      {-1, "invalid port number"},
      {0, "dynamic port is not allowed"},
  };
  for (const auto& c : cases) {
    auto r = client->NotifyReady(ctx, c.port);
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.error) << c.port;
  }
  auto sent = At("/api/agent/v1/units/morlent");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"location":"http://localhost:8080"})");
  EXPECT_EQ(core.UnitLocations().at("morlent"), "http://localhost:8080");

  core.units_status = 403;
  EXPECT_EQ(client->NotifyReady(ctx, 8080).error().Message(), "403 Forbidden");
  ScopedEnv nameless("AGENT_UNIT_NAME", "");
  EXPECT_EQ(client->NotifyReady(ctx, 8080).error().Message(), "unit name is not set");
  EXPECT_EQ(client->NotifyReady(ctx, 0).error().Message(), "unit name is not set");
}

TEST_F(Operations, SendPublicKeyThenConnectWithIt) {
  EXPECT_EQ(client->SendPublicKey(ctx, "").error().Message(), "key is empty");
  auto keys = sevrane::rsax::GenerateSignKeys().value();
  ASSERT_TRUE(client->SendPublicKey(ctx, keys.PublicPEM));
  EXPECT_EQ(At("/api/agent/v1/units/morlent/pubkey").at(0).body, keys.PublicPEM);

  // The stored key now verifies key-pair tokens of that subject, and the shared key no longer does.
  auto own = Connect(core.Location(),
                     std::make_shared<AuthKeypair>(*LoadKeysBytes(keys.PrivatePEM, keys.PublicPEM)));
  ASSERT_TRUE(own) << own.error().Message();
  testing::TempDir data;
  ScopedEnv folder("AGENT_UNIT_DATA_DIR", data.path());
  EXPECT_FALSE(Connect(core.Location(), std::make_shared<AuthUnitKeypair>()));
  const std::string prv = data.path() + "/" + kUnitPrivateKeyFile,
                    pub = data.path() + "/" + kUnitPublicKeyFile;
  ASSERT_TRUE(platform::ReplaceFile(prv, keys.PrivatePEM, platform::kOwnerOnly));
  auto half = Connect(core.Location(), std::make_shared<AuthUnitKeypair>());
  ASSERT_FALSE(half);
  EXPECT_TRUE(
      half.error().Message().starts_with("zarn: cannot load the unit's keys: zarn: open public key file: "))
      << half.error().Message();
  ASSERT_TRUE(platform::ReplaceFile(pub, keys.PublicPEM, platform::kOwnerOnly));
  auto fromFolder = Connect(core.Location(), std::make_shared<AuthUnitKeypair>());
  EXPECT_TRUE(fromFolder) << fromFolder.error().Message();

  core.units_status = 500;
  EXPECT_EQ(client->SendPublicKey(ctx, keys.PublicPEM).error().Message(), "500 Internal Server Error");
}

TEST_F(Operations, DescribeStopsAtTheFirstFailure) {
  auto d = client->Describe(ctx);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Server.ID, "agent-7");
  EXPECT_EQ(d->Server.Location, core.Location());
  EXPECT_EQ(d->Server.Version, "1.2.3");
  EXPECT_EQ(d->Server.Build, "42");
  EXPECT_EQ(d->Registration.Location, "https://mgmt.test");
  EXPECT_TRUE(d->Registration.IsCloud);
  EXPECT_EQ(d->Registration.ClusterID, "c-1");
  EXPECT_EQ(d->Registration.TenantID, "t-1");

  // Two 401s: the identity request and its resend; the registration is never asked.
  core.reject_next = 2;
  d = client->Describe(ctx);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().Message().starts_with("http error: 401 Unauthorized, data: ")) << d.error().Message();
  EXPECT_EQ(core.Count("GET /api/agent/v1/registration"), 1);
}

struct Forward final : FwdAuthMethod {
  std::string authHeader() override { return "Bearer upstream"; }
};

TEST_F(Operations, RegisterWritesTheRecordAndForwardsTheCredential) {
  ASSERT_TRUE(
      client->Register(ctx, std::make_shared<Forward>(),
                       {.IsCloud = true, .Origin = "a<b>&c", .Address = "https://mgmt", .TenantID = "t"}));
  auto sent = At("/api/agent/v1/registration");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            "{\"cloud\":true,\"origin\":\"a\\u003cb\\u003e\\u0026c\",\"server\":\"https://"
            "mgmt\",\"tenantId\":\"t\"}\n");
  EXPECT_EQ(sent[0].header.Get("X-Forward-Authorization"), "Bearer upstream");

  ASSERT_TRUE(client->Register(ctx, std::make_shared<AuthOAuth2OwnClient>(), {.ClusterID = "c"}));
  sent = At("/api/agent/v1/registration");
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["clusterId"], "c");
  EXPECT_TRUE(sent[1].header.Get("X-Forward-Authorization").starts_with("Bearer ey"));
  // The copy with the forwarded header left the client's own defaults alone.
  ASSERT_TRUE(client->GET(ctx, "/echo"));
  EXPECT_FALSE(At("/echo")[0].header.Has("X-Forward-Authorization"));

  EXPECT_EQ(client->Register(ctx, nullptr, {}).error().Message(), "no auth method provided");
  core.registration_reply = "[1,2]";
  EXPECT_TRUE(client->Register(ctx, std::make_shared<Forward>(), {})
                  .error()
                  .Message()
                  .starts_with("unexpected response: "));
  core.registration_reply = "";
  core.registration_status = 409;
  EXPECT_TRUE(client->Register(ctx, std::make_shared<Forward>(), {})
                  .error()
                  .Message()
                  .starts_with("unexpected response: http error: 409 Conflict, data: "));
}

TEST_F(Operations, UnregisterNeedsASuccessfulReply) {
  ASSERT_TRUE(client->Unregister(ctx, std::make_shared<Forward>(), {.IgnoreNetworkErrors = true}));
  ASSERT_TRUE(client->Unregister(ctx, std::make_shared<AuthOAuth2OwnClient>(), {}));
  auto sent = At("/api/agent/v1/registration");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "force=true");
  EXPECT_EQ(sent[0].header.Get("X-Forward-Authorization"), "Bearer upstream");
  EXPECT_EQ(sent[1].query, "force=false");
  EXPECT_FALSE(sent[1].header.Has("X-Forward-Authorization"));

  EXPECT_EQ(client->Unregister(ctx, nullptr, {}).error().Message(), "forward auth method must not be nil");
  core.registration_status = 500;
  EXPECT_TRUE(client->Unregister(ctx, std::make_shared<Forward>(), {})
                  .error()
                  .Message()
                  .starts_with("http error: 500 Internal Server Error"));
}

TEST_F(Operations, PingAndAuthToken) {
  ASSERT_TRUE(client->Ping(ctx));
  const int before = core.Count("POST /idp/token");
  auto a = client->AuthToken(ctx, {"ignored"});
  auto b = client->AuthToken(ctx);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->starts_with("Bearer ey"));
  EXPECT_NE(*a, *b);
  EXPECT_EQ(core.Count("POST /idp/token"), before + 2);

  core.token_without_access = true;
  EXPECT_FALSE(client->AuthToken(ctx));

  ClientImpl anonymous(
      {.client = httpClient({}).value(), .headers = {}, .url = http::ParseURL(core.Location()).value()},
      nullptr);
  EXPECT_EQ(anonymous.AuthToken(ctx).error().Message(), "no auth provider");
  EXPECT_EQ(anonymous.VerifyToken(ctx, "x", nullptr).error().Message(), "no token parser");
}

TEST_F(Operations, VerifyTokenWalksThePolicies) {
  sevrane::idp_token::Claims claims;
  claims.Subject = "caller";
  claims.Scope = {{.TenantID = "t1", .ResourceNamespace = "ns", .ResourcePath = "/a", .Role = "reader"},
                  {.TenantID = "t2", .Role = "auth-unit"},
                  {.TenantID = "t3", .Role = "auth-unit"}};
  const std::string token = core.MintToken(claims);
  std::vector<std::string> seen;
  const ScopeCallback want_auth_unit = [&](const std::string& tid, const std::string& ns,
                                           const std::string& path, const std::string& role) {
    seen.push_back(tid + "|" + ns + "|" + path + "|" + role);
    return role == "auth-unit" ? kScopeAllow : kScopeContinue;
  };
  for (const std::string& form : {"Bearer " + token, "bearer " + token, token}) {
    seen.clear();
    auto r = client->VerifyToken(ctx, form, want_auth_unit);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, kScopeAllow);
    EXPECT_EQ(seen, (std::vector<std::string>{"t1|ns|/a|reader", "t2|||auth-unit"}));
  }
  EXPECT_EQ(*client->VerifyToken(ctx, token, nullptr), kScopeNoMatch);
  EXPECT_EQ(*client->VerifyToken(ctx, token, [](auto&&...) { return kScopeContinue; }), kScopeNoMatch);
  EXPECT_EQ(*client->VerifyToken(ctx, token, [](auto&&...) { return 7; }), 7);
  EXPECT_EQ(*client->VerifyToken(ctx, core.MintToken({}), want_auth_unit), kScopeNoMatch);

  sevrane::idp_token::Claims foreign;
  foreign.Issuer = "someone-else";
  auto untrusted = client->VerifyToken(ctx, core.MintToken(foreign), want_auth_unit);
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Message().starts_with("invalid token, error: "))
      << untrusted.error().Message();
  sevrane::idp_token::Claims expired;
  expired.ExpiresAt = 1000;
  EXPECT_FALSE(client->VerifyToken(ctx, core.MintToken(expired), want_auth_unit));
  EXPECT_FALSE(client->VerifyToken(ctx, token.substr(0, token.size() - 4) + "AAAA", want_auth_unit));
}

}  // namespace
}  // namespace zarn
