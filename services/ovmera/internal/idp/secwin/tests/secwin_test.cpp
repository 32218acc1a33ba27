#include "ovmera/internal/idp/secwin/secwin.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>

#include "platform/os/tests/test_accounts.h"

namespace ovmera::idp::secwin {
namespace {

TEST(ListGroups, IndirectAndDirectMembership) {
  struct Case {
    User user;
    bool indirect;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"S-1-22-1-2001", "S-1-22-2-2001"}, true, {"S-1-5-32-544", "S-1-22-2-2200", "S-1-22-2-2001"}},
      {{"S-1-22-1-2001", "S-1-22-2-2001"}, false, {"S-1-5-32-544", "S-1-22-2-2200", "S-1-22-2-2001"}},
      // bob is an administrator through his primary group only, which is listed once.
      {{"S-1-22-1-2002", "S-1-5-32-544"}, true, {"S-1-5-32-544", "S-1-22-2-2200"}},
      {{"S-1-22-1-2002", "S-1-5-32-544"}, false, {"S-1-22-2-2200", "S-1-5-32-544"}},
      {{"S-1-22-1-2002", "S-1-22-2-9"}, false, {"S-1-22-2-2200", "S-1-22-2-9"}},
  };
  for (const auto& tc : cases) {
    auto groups = ListGroups(tc.user, tc.indirect);
    ASSERT_TRUE(groups.has_value()) << tc.user.Uid << ": " << groups.error().Message();
    // The system gives the groups in an order of its own; a primary group already listed stays once.
    auto got = *groups;
    auto want = tc.want;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << tc.user.Uid << " indirect " << tc.indirect;
  }
}

TEST(ListGroups, Failures) {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  struct Case {
    User user;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"S-1-22-1-2003", "S-1-22-2-2003"},
       std::string(
           "listGroupsForUsernameAndDomain: NetUserGetLocalGroups() returned an empty list for domain: ") +
           host + ", username: carol"},
      {{"S-1-22-2-2200", ""}, "user: should be user account type, not 2"},
      {{"S-1-5-32-544", ""}, "user: should be user account type, not 4"},
      {{"not-a-sid", ""}, "The security ID structure is invalid."},
  };
  for (const auto& tc : cases) {
    auto groups = ListGroups(tc.user, false);
    ASSERT_FALSE(groups.has_value()) << tc.user.Uid;
    EXPECT_EQ(groups.error().Message(), tc.error);
  }
  EXPECT_FALSE(ListGroups({"S-1-22-1-4242", ""}, true).has_value());
}

TEST(LookupGroupName, GroupTypesOnly) {
  EXPECT_EQ(lookupGroupName("sudo").value(), "S-1-5-32-544");
  EXPECT_EQ(lookupGroupName("staff").value(), "S-1-22-2-2200");
  auto user = lookupGroupName("carol");
  ASSERT_FALSE(user.has_value());
  EXPECT_EQ(user.error().Message(), "lookupGroupName: should be group account type, not 1");
  EXPECT_FALSE(lookupGroupName("no-such-group").has_value());
  EXPECT_FALSE(isDomainJoined().value());
}

}  // namespace
}  // namespace ovmera::idp::secwin

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
