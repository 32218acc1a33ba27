#include "quorvane/internal/unit/unit.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "zarn/zarntest/agent_core.h"

namespace quorvane::unit {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(InitConfig, OutsideUnitModeTheNoOpClientAnswers) {
  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unit("AGENT_UNIT_NAME", name);
    ScopedEnv data("AGENT_UNIT_DATA_DIR", "/somewhere");
    auto c = InitConfig();
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_FALSE(c->IsManaged);
    EXPECT_EQ(c->Envs.Dirs.Data, "");

    Client& nop = *c->Client;
    const auto ctx = platform::Context::Background();
    EXPECT_TRUE(nop.Ping(ctx));
    EXPECT_TRUE(nop.NotifyReady(ctx, 0));
    EXPECT_TRUE(nop.SendPublicKey(ctx, ""));
    EXPECT_EQ(nop.Describe(ctx)->Server.ID, "");
    EXPECT_EQ(*nop.VerifyToken(ctx, "Bearer x", [](auto&&...) { return zarn::kScopeAllow; }),
              zarn::kScopeNoMatch);
    EXPECT_EQ(nop.WithHeaders({}).get(), &nop);
    // The credentials-store and account-server clients go through the same client, so they refuse the same
    // way.
    for (const auto& r : {nop.GET(ctx, "/api/keshlin/v3/credentials/1").error(),
                          nop.DELETE(ctx, "/a").error(), nop.POST(ctx, "/a", nullptr).error()}) {
      EXPECT_TRUE(platform::Is(r, ErrNoAgentCore));
    }
  }
}

TEST(InitConfig, UnreachableAgentCoreFailsInUnitModeWithTheFolders) {
  ScopedEnv unit("AGENT_UNIT_NAME", "morlent");
  ScopedEnv location("AGENT_LOCATION", "http://127.0.0.1:1");
  ScopedEnv cfg("AGENT_UNIT_CFG_DIR", "/etc/morlent");
  auto c = InitConfig();
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Message().starts_with("connect to the agent core failed: ")) << c.error().Message();
}

TEST(InitConfig, UnitModeConnectsAndChecksTokens) {
  zarn::zarntest::AgentCore core;
  ScopedEnv unit("AGENT_UNIT_NAME", "morlent");
  ScopedEnv location("AGENT_LOCATION", core.Location().c_str());
  ScopedEnv cfg("AGENT_UNIT_CFG_DIR", "/etc/morlent");
  ScopedEnv data("AGENT_UNIT_DATA_DIR", "/var/morlent");
  auto c = InitConfig();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_TRUE(c->IsManaged);
  EXPECT_EQ(c->Envs.Dirs.Cfg, "/etc/morlent");
  EXPECT_EQ(c->Envs.Dirs.Data, "/var/morlent");

  sevrane::idp_token::Claims claims;
  claims.Subject = "caller";
  claims.Scope = {{.TenantID = "t1", .Role = "reader"}, {.TenantID = "t2", .Role = "auth-unit"}};
  const auto want = [](const std::string&, const std::string&, const std::string&, const std::string& role) {
    return role == "auth-unit" ? zarn::kScopeAllow : zarn::kScopeContinue;
  };
  const auto ctx = platform::Context::Background();
  auto withHeaders = c->Client->WithHeaders({});
  EXPECT_NE(withHeaders.get(), c->Client.get());
  EXPECT_EQ(*withHeaders->VerifyToken(ctx, "Bearer " + core.MintToken(claims), want), zarn::kScopeAllow);
  EXPECT_FALSE(c->Client->VerifyToken(ctx, "", want));

  ASSERT_TRUE(c->Client->NotifyReady(ctx, 8080));
  EXPECT_EQ(core.UnitLocations().at("morlent"), "http://localhost:8080");
}

}  // namespace
}  // namespace quorvane::unit
