#include "zarn/unit.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "sevrane/idp_token/claims.h"
#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace zarn {
namespace {

using testing::ScopedEnv;

TEST(InitUnitConfig, OutsideUnitModeTheNoOpClientAnswersAndRefusesRequests) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    std::optional<ScopedEnv> unit;
    if (name != nullptr) {
      unit.emplace("AGENT_UNIT_NAME", name);
    } else {
      ::unsetenv("AGENT_UNIT_NAME");
    }
    ScopedEnv data("AGENT_UNIT_DATA_DIR", "/somewhere");
    auto c = InitUnitConfig();
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_FALSE(c->IsManaged);
    EXPECT_EQ(c->Envs.Dirs.Data, "");

    UnitClient& nop = *c->Client;
    const auto ctx = platform::Context::Background();
    EXPECT_TRUE(nop.Ping(ctx));
    EXPECT_TRUE(nop.NotifyReady(ctx, 0));
    EXPECT_TRUE(nop.SendPublicKey(ctx, "k"));
    EXPECT_EQ(nop.Describe(ctx)->Server.ID, "");
    EXPECT_EQ(*nop.VerifyToken(ctx, "Bearer x", [](auto&&...) { return kScopeAllow; }), kScopeNoMatch);
    EXPECT_EQ(nop.WithHeaders({}).get(), &nop);
    for (const auto& r :
         {nop.GET(ctx, "/api/keshlin/v3/credentials/1").error(), nop.DELETE(ctx, "/a").error(),
          nop.POST(ctx, "/login", nullptr).error(), nop.PUT(ctx, "/x", nullptr).error()}) {
      EXPECT_TRUE(platform::Is(r, ErrNoAgentCore));
    }
  }
}

TEST(InitUnitConfig, UnitModeConnectsForwardsAndChecksTokens) {
  zarntest::AgentCore core({.units = {"morlent"}});
  ScopedEnv unit("AGENT_UNIT_NAME", "morlent");
  ScopedEnv location("AGENT_LOCATION", core.Location());
  ScopedEnv cfg("AGENT_UNIT_CFG_DIR", "/etc/morlent");
  ScopedEnv data("AGENT_UNIT_DATA_DIR", "/var/morlent");
  auto c = InitUnitConfig();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE(c->IsManaged);
  EXPECT_EQ(c->Envs.Dirs.Cfg, "/etc/morlent");
  EXPECT_EQ(c->Envs.Dirs.Data, "/var/morlent");

  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(c->Client->NotifyReady(ctx, 8080));
  EXPECT_EQ(core.UnitLocations().at("morlent"), "http://localhost:8080");

  http::Header h;
  h.Set("X-Test", "1");
  auto withHeaders = c->Client->WithHeaders(h);
  EXPECT_NE(withHeaders.get(), c->Client.get());
  auto reply = withHeaders->GET(ctx, "/api/agent/v1/id");
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(reply->status_code, 200);
  EXPECT_EQ(core.Requests().back().header.Get("X-Test"), "1");

  sevrane::idp_token::Claims claims;
  claims.Subject = "caller";
  claims.Scope = {{.TenantID = "t1", .Role = "reader"}, {.TenantID = "t2", .Role = "auth-unit"}};
  const auto want = [](const std::string&, const std::string&, const std::string&, const std::string& role) {
    return role == "auth-unit" ? kScopeAllow : kScopeContinue;
  };
  EXPECT_EQ(*withHeaders->VerifyToken(ctx, "Bearer " + core.MintToken(claims), want), kScopeAllow);
  EXPECT_FALSE(c->Client->VerifyToken(ctx, "", want));
}

TEST(InitUnitConfig, UnreachableAgentCoreFailsInUnitMode) {
  ScopedEnv unit("AGENT_UNIT_NAME", "morlent");
  ScopedEnv location("AGENT_LOCATION", "http://127.0.0.1:1");
  auto c = InitUnitConfig();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Message().starts_with("connect to the agent core failed: ")) << c.error().Message();
}

}  // namespace
}  // namespace zarn
