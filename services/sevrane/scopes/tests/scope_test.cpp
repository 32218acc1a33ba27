/*
 * Pins down the scope texts and the matching rules with tables of literal cases. Policies are
 * written and compared with the expected text, texts are read and compared as policies, and
 * written policies are read back. The matching tests run a text through the reader and then
 * against policies, comparing the granted policy or the start of the failure. Message wording and
 * the order of collected failures are part of what is checked.
 */
#include <gtest/gtest.h>

#include "sevrane/scopes/scope.h"

namespace sevrane::scopes {
namespace {

// A std::string rather than the string_view constant, so that the cases can append literals with
// +.
const std::string U(kScopeURNPrefix);

// Covers the tenant, bare role and resource forms, with and without path, role and permissions.
TEST(Scope, WritesEachForm) {
  struct Case {
    AccessPolicy policy;
    std::string want;
  };
  // The "ignored" case shows that server and path are not written without a namespace. The last
  // one shows an empty tenant field kept in place and permissions written without a role.
  const Case cases[] = {
      {{.TenantID = "t1", .Role = "admin"}, U + ":tenant-id:t1:admin"},
      {{.TenantID = "t1", .Role = "admin", .AllowPermissions = {"read"}, .DenyPermissions = {"write"}},
       U + ":tenant-id:t1:admin|read,~write"},
      {{.Role = "admin"}, U + ":::admin"},
      {{.TenantID = "t1"}, U + ":tenant-id:t1"},
      {{.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .ResourcePath = "/a", .Role = "reader"},
       U + ":ds:users:t1|/a:reader"},
      {{.ResourceServerID = "ds", .ResourceNamespace = "users", .ResourcePath = "/a", .Role = "reader"},
       U + ":ds:users:/a:reader"},
      {{.TenantID = "t1", .ResourceServerID = "ignored", .ResourcePath = "ignored", .Role = "r"}, U + ":tenant-id:t1:r"},
      {{.ResourceServerID = "ds", .ResourceNamespace = "users", .DenyPermissions = {"x"}}, U + ":ds:users::|~x"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessPolicyToScope(c.policy), c.want);
  // Refers to cases by index, so cases 0 and 2 must keep their places or the indices change with
  // them; what is checked is that the order of the policies is kept.
  EXPECT_EQ(AccessPoliciesToScopes({cases[0].policy, cases[2].policy}),
            (std::vector<std::string>{cases[0].want, cases[2].want}));
  EXPECT_TRUE(AccessPoliciesToScopes({}).empty());
}

// One loop serves good and bad texts: a filled error means that the text must be refused with
// exactly that message.
TEST(Scope, ReadsEachFormAndRefusesMalformedTexts) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads as want
    AccessPolicy want;
  };
  // The trailing comma after "~write" yields an empty allowed permission. Counts in the messages
  // include the two fields of the prefix, so the prefix with ":tenant-id" has 3 and with
  // ":ds:users" has 4.
  const Case cases[] = {
      {U + ":tenant-id:t1:admin|read,~write,", "",
       {.TenantID = "t1", .ResourceServerID = "tenant-id", .Role = "admin", .AllowPermissions = {"read", ""},
        .DenyPermissions = {"write"}}},
      {U + ":tenant-id::admin", "", {.ResourceServerID = "tenant-id", .Role = "admin"}},
      {U + ":account_server:t1:admin:extra", "", {.TenantID = "t1", .ResourceServerID = "account_server", .Role = "admin"}},
      {U + ":::admin", "", {.Role = "admin"}},
      {U + ":ds:users:/a:reader", "",
       {.TenantID = "/a", .ResourceServerID = "ds", .ResourceNamespace = "users", .Role = "reader"}},
      {U + ":ds:users:t1|/a:reader|x", "",
       {.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .ResourcePath = "/a",
        .Role = "reader", .AllowPermissions = {"x"}}},
      {U + ":ds:users::reader", "", {.ResourceServerID = "ds", .ResourceNamespace = "users", .Role = "reader"}},
      {U + ":tenant-id", "scope for \"tenant-id\" should contain at least 4 parts, currently \"" + U +
                             ":tenant-id\" has 3"},
      {U + ":tenant-id:", "scope for \"tenant-id\" should contain valid tenant information"},
      {U + ":ds:users", "scope for \"ds\" should contain at least 5 parts, currently \"" + U + ":ds:users\" has 4"},
      {U + ":ds:users:a|b|c:reader", "scope for \"ds\" should contain resource information in correct format"},
      {U + ":ds:users:", "scope for \"ds\" should contain resource or role information"},
      {"urn:other:tenant-id:t1", "unknown scope namespace"},
      {U + "x:tenant-id:t1", "unknown scope namespace"},
  };
  for (const auto& c : cases) {
    auto got = NewScope(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), c.error);
      // After a refusal there is no scope to look at, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->ToAccessPolicy(), c.want) << c.text << " read as " << got->String();
    // The text has no place for a tenant path, so reading must leave it empty.
    EXPECT_TRUE(got->TenantPath.empty());
  }
  // Checks the identity of the error as well as its text, since callers can test for it with
  // platform::Is.
  EXPECT_TRUE(platform::Is(NewScope("urn:x:y").error(), ErrUnknownScopeNamespace));
  EXPECT_EQ(NewScope(U + ":ds:users:t1|/a:reader")->GetFullyQualifiedRole(), "users:/a:reader");
  EXPECT_EQ(NewScope(U + ":tenant-id:t1:admin")->GetFullyQualifiedRole(), "admin");
  EXPECT_EQ(NewScope(U + ":ds:users:t1|/a:reader|x,~y")->String(),
            "tid:t1([]) rs:ds rn:users rp:/a role:reader allow:[x] deny:[y]");
}

// Writing and then reading must give the same policy for these forms, including one with neither
// role nor permissions.
TEST(Scope, WrittenPoliciesReadBack) {
  const AccessPolicy policies[] = {
      {.TenantID = "t1", .Role = "admin", .AllowPermissions = {"a", "b"}, .DenyPermissions = {"c"}},
      {.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .ResourcePath = "/a/b", .Role = "r"},
      {.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users"},
  };
  // Takes a copy because the expected value is adjusted below.
  for (AccessPolicy p : policies) {
    auto back = NewScope(AccessPolicyToScope(p));
    ASSERT_TRUE(back) << back.error().Message();
    // A policy without a namespace is written in the tenant form, and the reader reports that
    // form's fixed server name where the policy had none.
    if (p.ResourceNamespace.empty()) p.ResourceServerID = "tenant-id";
    EXPECT_EQ(back->ToAccessPolicy(), p);
  }
}

// Passes a reading failure on as a matching failure, so a table case can expect either through one
// message.
platform::Result<AccessPolicy> MatchText(const std::string& text, const std::vector<AccessPolicy>& policies) {
  auto scope = NewScope(text);
  if (!scope) return platform::Fail(scope.error());
  return scope->Match(policies);
}

// Each case has a single policy, so the failure is that policy's message alone and the start of it
// can be compared.
TEST(Scope, MatchesTenantAndResourceScopes) {
  const AccessPolicy admin{.TenantID = "t1", .Role = "admin"};
  const AccessPolicy reader{.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .Role = "reader"};
  AccessPolicy reader_a = reader;
  reader_a.ResourcePath = "/a";
  struct Case {
    std::string text;
    AccessPolicy policy;
    std::string error;  // a prefix of the failure; empty: matches as want
    AccessPolicy want;
  };
  // A scope without role or tenant gets the policy's in the result. A policy without a path grants
  // "/a" and the result is narrowed to it, while reader_a with "/a" refuses "/b". The
  // account_server text fails on the server name, as admin has none.
  const Case cases[] = {
      {U + ":tenant-id:t1:admin", admin, "", admin},
      {U + ":tenant-id:t1", admin, "", admin},
      {U + ":tenant-id:t2:admin", admin, "policy {t1    admin [] []} has no access to tenant: t2 ([])"},
      {U + ":tenant-id:t1:viewer", admin, "policy {t1    admin [] []} does not grant"},
      {U + ":tenant-id:t1:admin|read", admin, "permissions implications not supported yet"},
      {U + ":::admin", admin, "", {.TenantID = "t1", .Role = "admin"}},
      {U + ":::admin", reader, "policy {t1 ds users  reader [] []} did not match resource namespace in the scope tid:"},
      {U + ":ds:users:t1|/a:reader", reader, "",
       {.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .ResourcePath = "/a", .Role = "reader"}},
      {U + ":ds:users::reader", reader, "", reader},
      {U + ":ds:groups:t1:reader", reader, "policy {t1 ds users  reader [] []} did not match resource namespace"},
      {U + ":ds:users:t1|/b:reader", reader_a, "policy {t1 ds users /a reader [] []} does not cover"},
      {U + ":ds:users:t1|/a:reader", reader_a, "", reader_a},
      {U + ":account_server:t1:admin", admin, "policy {t1    admin [] []} did not match resource namespace"},
  };
  for (const auto& c : cases) {
    auto got = MatchText(c.text, {c.policy});
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.text;
      // Compares only the beginning, because the messages go on with the scope's own long text.
      EXPECT_TRUE(got.error().Message().starts_with(c.error)) << c.text << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Scope, MatchTriesPoliciesInOrderAndCollectsFailures) {
  const AccessPolicy t1{.TenantID = "t1", .Role = "admin"};
  const AccessPolicy t2{.TenantID = "t2", .Role = "admin"};
  auto scope = *NewScope(U + ":tenant-id:t3:admin");
  auto failed = scope.Match({t1, t2});
  ASSERT_FALSE(failed);
  // The failure for t2, tried last, stands first.
  EXPECT_EQ(failed.error().Message(),
            "policy {t2    admin [] []} has no access to tenant: t3 ([]), "
            "policy {t1    admin [] []} has no access to tenant: t3 ([])");
  // An empty list must fail and not count as a grant.
  EXPECT_FALSE(scope.Match({}));
  // Set by hand, as reading leaves it empty. The policy of t1 still fails, then t2 is found in the
  // path.
  scope.TenantPath = {"t0", "t2"};  // t2's policies also cover t3
  auto got = scope.Match({t1, t2});
  ASSERT_TRUE(got) << got.error().Message();
  // The result names the tenant asked for, not the t2 of the policy that granted it.
  EXPECT_EQ(got->TenantID, "t3");
}

}  // namespace
}  // namespace sevrane::scopes
