#include "platform/scope.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

const ContextKey<std::string> kName{"name"};
const ContextKey<int> kCount{"count"};

TEST(Scope, KeepsByKeyUntilItEnds) {
  EXPECT_EQ(ScopeOf(Context::Background()), nullptr);
  auto scope = std::make_shared<Scope>();
  const Context ctx = WithScope(Context::Background(), scope);
  ASSERT_EQ(ScopeOf(ctx), scope.get());
  EXPECT_EQ(ScopeOf(ctx)->Find(kName), nullptr);
  ScopeOf(ctx)->Keep(kName, std::make_shared<std::string>("kept"));
  ScopeOf(ctx)->Keep(kCount, std::make_shared<int>(3));
  ASSERT_NE(scope->Find(kName), nullptr);
  EXPECT_EQ(*scope->Find(kName), "kept");
  EXPECT_EQ(*scope->Find(kCount), 3);

  auto held = scope->Find(kName);
  scope->End();
  EXPECT_EQ(scope->Find(kName), nullptr);
  EXPECT_EQ(*held, "kept");  // a user's copy outlives the end
  scope->Keep(kCount, std::make_shared<int>(4));
  EXPECT_EQ(scope->Find(kCount), nullptr);
}

}  // namespace
}  // namespace platform
