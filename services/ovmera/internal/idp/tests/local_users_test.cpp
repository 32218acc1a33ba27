#include "ovmera/internal/idp/local_users.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "platform/os/tests/test_accounts.h"

namespace ovmera::idp {
namespace {

using platform::Context;
using units::testing::recordingLogger;

std::string host() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

std::string roleOf(const sevrane::idp_token::Claims& c) {
  return c.Scope.size() == 1 ? c.Scope[0].Role : "";
}

TEST(LocalUsers, BasicLogons) {
  localUsers users(recordingLogger::make());
  struct Case {
    std::string name;
    std::string password;
    std::string sub;  // empty: refused
    std::string role;
  };
  const std::vector<Case> cases = {
      {"alice", "alicepw", "S-1-22-1-2001", "local_admin"},  // listed in the admin group
      {".\\alice", "alicepw", "S-1-22-1-2001", "local_admin"},
      {host() + "\\alice", "alicepw", "S-1-22-1-2001", "local_admin"},
      {host() + "\\alice\\ignored", "alicepw", "", ""},  // logged on, but no account has that name
      {"bob", "bobpw", "S-1-22-1-2002", "local_admin"},  // the admin group is his primary group
      {"carol", "carolpw", "S-1-22-1-2003", "local_user"},
      {"root", "rootpw", "S-1-5-18", "local_admin"},
      {"alice", "wrong", "", ""},
      {"OTHER\\alice", "alicepw", "", ""},
      {"nobody-here", "x", "", ""},
      {"ROOT", "rootpw", "", ""},  // the password is right, the name in other case is no account
      {"alice", std::string("alicepw\0", 8), "", ""},
      {std::string("ali\0ce", 6), "alicepw", "", ""},
  };
  for (const auto& tc : cases) {
    auto claims = users.AuthLocalUser(Context::Background(), tc.name, tc.password);
    if (tc.sub.empty()) {
      ASSERT_FALSE(claims.has_value()) << tc.name;
      EXPECT_EQ(errors::HTTPStatus(claims.error()), 401) << tc.name;
      EXPECT_EQ(errors::FindDomainError(claims.error())->model().Code, "BAD_CREDENTIALS");
      // One text for every refusal.
      EXPECT_EQ(claims.error().Message(),
                "auth local user: check user credentials: the user name or password is incorrect");
      EXPECT_EQ(claims.error().Message().find(tc.password), std::string::npos);
      continue;
    }
    ASSERT_TRUE(claims.has_value()) << tc.name << ": " << claims.error().Message();
    EXPECT_EQ(claims->Subject, tc.sub);
    EXPECT_EQ(roleOf(*claims), tc.role) << tc.name;
    EXPECT_EQ(claims->Audience, "");
    EXPECT_EQ(claims->Version, 10);
    EXPECT_EQ(claims->Scope[0].TenantID, "");
  }
}

TEST(LocalUsers, LogonNameSplit) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"alice", true},
      {".\\alice", true},
      {host() + "\\alice", true},
      {host() + "\\alice\\x", true},  // the first part is the domain, the second the account
      {"alice\\x", false},            // domain "alice"
      {"\\alice", true},              // an empty domain is this machine
  };
  for (const auto& tc : cases) EXPECT_EQ(logonUser(tc.name, "alicepw").has_value(), tc.ok) << tc.name;
  EXPECT_EQ(logonUser("alice", std::string("a\0", 2)).error().Message(), "invalid argument");
}

TEST(LocalUsers, TrustedBySid) {
  localUsers users(recordingLogger::make());
  struct Case {
    std::string sid;
    std::string role;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"S-1-5-18", "local_admin"},
      {"S-1-5-19", "local_admin"},
      {"S-1-5-20", "local_admin"},
      {"S-1-5-93-2-1", "local_admin"},  // service accounts are not looked up
      {"S-1-22-1-2001", "local_admin"},
      {"S-1-22-1-2003", "local_user"},
      {"S-1-22-1-9999", ""},
      {"S-1-22-2-2200", ""},  // a group is no user
  };
  for (const auto& tc : cases) {
    auto claims = users.AuthTrustedLocalUser(Context::Background(), tc.sid);
    if (tc.role.empty()) {
      ASSERT_FALSE(claims.has_value()) << tc.sid;
      EXPECT_TRUE(claims.error().Message().starts_with("auth trusted local user: "));
      EXPECT_EQ(errors::FindDomainError(claims.error()), nullptr);
      continue;
    }
    ASSERT_TRUE(claims.has_value()) << tc.sid << ": " << claims.error().Message();
    EXPECT_EQ(claims->Subject, tc.sid);
    EXPECT_EQ(roleOf(*claims), tc.role) << tc.sid;
  }
}

TEST(LocalUsers, RoleFallsBackFromIndirectToDirectMembership) {
  struct Case {
    bool indirectFails;
    bool directFails;
    std::string role;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {false, false, "local_admin", ""},
      {true, false, "local_user", "WARN list groups with indirect inclusion: no listing"},
      {true, true, "local_user", "ERROR list groups with direct inclusion only: no listing"},
  };
  for (const auto& tc : cases) {
    auto logger = recordingLogger::make();
    // Administrator through a nested group: only the indirect listing shows it.
    localUsers users(logger,
                     [&](const secwin::User&, bool indirect) -> platform::Result<std::vector<std::string>> {
                       if (indirect ? tc.indirectFails : tc.directFails) return platform::Failf("no listing");
                       if (indirect) return std::vector<std::string>{"S-1-22-2-1", "S-1-5-32-544"};
                       return std::vector<std::string>{"S-1-22-2-1"};
                     });
    EXPECT_EQ(users.getUserRole({.Uid = "S-1-22-1-5"}), tc.role);
    if (!tc.logged.empty()) {
      EXPECT_TRUE(logger->has(tc.logged)) << tc.logged;
    }
  }
  localUsers users(recordingLogger::make());
  auto nil = users.getUserClaims(nullptr);
  ASSERT_FALSE(nil.has_value());
  EXPECT_EQ(errors::FindDomainError(nil.error())->model().Code, "BUG");
}

}  // namespace
}  // namespace ovmera::idp

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
