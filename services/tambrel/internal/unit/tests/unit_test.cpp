#include "tambrel/internal/unit/unit.h"

#include <gtest/gtest.h>

#include "zarn/tests/helpers.h"
#include "zarn/zarntest/agent_core.h"

namespace tambrel::unit {
namespace {

using zarn::testing::ScopedEnv;

TEST(InitConfig, AloneTheNoOpClientSendsNothing) {
  ::unsetenv("AGENT_UNIT_NAME");
  ScopedEnv data("AGENT_UNIT_DATA_DIR", "/somewhere");
  auto c = InitConfig();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_FALSE(c->IsManaged);
  EXPECT_EQ(c->Envs.Dirs.Data, "");
  Client& nop = *c->Client;
  const auto ctx = platform::Context::Background();
  EXPECT_TRUE(nop.Ping(ctx));
  EXPECT_TRUE(nop.NotifyReady(ctx, 0));
  EXPECT_TRUE(nop.SendPublicKey(ctx, "k"));
  EXPECT_EQ(nop.Describe(ctx)->Server.ID, "");
  EXPECT_EQ(nop.WithHeaders({}).get(), &nop);
  EXPECT_FALSE(nop.GET(ctx, "/ds/current").value().has_value());
  EXPECT_FALSE(nop.POST(ctx, "/login", nullptr).value().has_value());
  EXPECT_FALSE(nop.PUT(ctx, "/x", nullptr).value().has_value());
}

TEST(InitConfig, UnitModeConnects) {
  zarn::zarntest::AgentCore core({.units = {"tambrel"}});
  ScopedEnv unit("AGENT_UNIT_NAME", "tambrel");
  ScopedEnv location("AGENT_LOCATION", core.Location());
  ScopedEnv cfg("AGENT_UNIT_CFG_DIR", "/etc/tambrel");
  auto c = InitConfig();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE(c->IsManaged);
  EXPECT_EQ(c->Envs.Dirs.Cfg, "/etc/tambrel");
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(c->Client->NotifyReady(ctx, 8443));
  EXPECT_EQ(core.UnitLocations().at("tambrel"), "http://localhost:8443");
  platform::http::Header h;
  h.Set("X-Test", "1");
  auto reply = c->Client->WithHeaders(h)->GET(ctx, "/api/agent/v1/id");
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ((*reply)->status_code, 200);
  EXPECT_EQ(core.Requests().back().header.Get("X-Test"), "1");

  ScopedEnv away("AGENT_LOCATION", "http://127.0.0.1:1");
  auto failed = InitConfig();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Message().starts_with("connect to the agent core failed: "))
      << failed.error().Message();
}

}  // namespace
}  // namespace tambrel::unit
