#include <gtest/gtest.h>

#include <algorithm>

#include "keshlin/internal/access/checker.h"
#include "keshlin/internal/access/model/model.h"
#include "keshlin/internal/access/tenants/tenants.h"
#include "sevrane/metrics/metrics.h"
#include "sevrane/tenants/tests/fake_tree.h"

namespace keshlin::access {
namespace {

using sevrane::scopes::AccessPolicy;

AccessPolicy policy(std::string tenant, std::string role, std::string ns = "credentials_store") {
  return AccessPolicy{
      .TenantID = std::move(tenant), .ResourceNamespace = std::move(ns), .Role = std::move(role)};
}

sevrane::idp_token::AuthContext authWith(model::Policies policies, std::string tenant = "") {
  auto claims = std::make_shared<sevrane::idp_token::Claims>();
  claims->Scope = std::move(policies);
  platform::http::Header header;
  if (!tenant.empty()) header.Set("X-Apigw-Tenant-Id", tenant);
  return sevrane::idp_token::NewAuthContext(header, claims);
}

// A tree client over the in-process tenant tree service.
std::shared_ptr<sevrane::tenants::Descriptor> treeClient(const sevrane::tenants::testing::FakeTree& tree) {
  return tenants::NewTenantsProvider(tree.Address(), "", "300ms", "50ms", nullptr, nullptr, nullptr,
                                     "credentials_store", "node", nullptr)
      .value();
}

TEST(AccessChecker, RolesAgainstChecks) {
  enum Check { kOwner, kAdmin, kViewer, kConsumer };
  struct Case {
    std::string role;
    bool passes[4];
  };
  const Case cases[] = {
      {"owner", {true, true, true, false}},    {"admin", {false, true, true, false}},
      {"viewer", {false, false, true, false}}, {"consumer", {false, false, true, true}},
      {"Owner", {false, false, false, false}}, {"reader", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    Checker checker(authWith({policy("t1", c.role)}),
                    std::make_shared<model::AccessModel>(nullptr, false, false));
    EXPECT_EQ(checker.CheckOwnerAccessLevel("t1", false).has_value(), c.passes[kOwner]);
    EXPECT_EQ(checker.CheckAdminAccessLevel("t1", false).has_value(), c.passes[kAdmin]);
    EXPECT_EQ(checker.CheckViewerAccessLevel("t1", false).has_value(), c.passes[kViewer]);
    EXPECT_EQ(checker.HasConsumerPermissions("t1", false).has_value(), c.passes[kConsumer]);
  }
}

TEST(AccessChecker, TenantsAndMessages) {
  auto plain = [] { return std::make_shared<model::AccessModel>(nullptr, false, false); };
  // Root tenants reach every tenant.
  for (std::string_view root : model::kRootTenantIDs) {
    Checker checker(authWith({policy(std::string(root), "viewer")}), plain());
    EXPECT_TRUE(checker.CheckViewerAccessLevel("any", false).has_value()) << root;
  }
  Checker checker(authWith({policy("t1", "owner")}), plain());
  EXPECT_EQ(checker.CheckOwnerAccessLevel("t2", false).error().Message(),
            "tenant scope not granted: [{t1  credentials_store  owner [] []}], t2");
  EXPECT_EQ(checker.CheckOwnerAccessLevel("", false).error().Message(), "invalid empty tenant scope");
  EXPECT_EQ(checker.CheckOwnerAccessLevel("", true).value().size(), 1u);

  Checker anonymous(sevrane::idp_token::NewAuthContext({}, nullptr), plain());
  EXPECT_EQ(
      anonymous.CheckViewerAccessLevel("t1", false).error().Message(),
      "namespace or roles are invalid or not granted: [], credentials_store, [owner admin consumer viewer]");
  Checker other(authWith({policy("t1", "owner", "generic")}), plain());
  EXPECT_EQ(other.CheckOwnerAccessLevel("t1", false).error().Message(),
            "namespace or roles are invalid or not granted: [{TenantID:t1 ResourceServerID: "
            "ResourceNamespace:generic ResourcePath: Role:owner AllowPermissions:[] DenyPermissions:[]}], "
            "credentials_store, [owner]");

  // Authorization off: everything passes with the claims' policies, also without claims.
  Checker off(sevrane::idp_token::NewAuthContext({}, nullptr),
              std::make_shared<model::AccessModel>(nullptr, true, false));
  EXPECT_TRUE(off.CheckOwnerAccessLevel("", false).value().empty());
  Checker offWith(authWith({policy("x", "reader", "other")}),
                  std::make_shared<model::AccessModel>(nullptr, true, false));
  EXPECT_EQ(offWith.CheckOwnerAccessLevel("t1", false).value().size(), 1u);
}

TEST(AccessChecker, AgentCoreNamespace) {
  model::SetAccessNamespace("local_credentials_store");
  auto controlled = [] { return std::make_shared<model::AccessModel>(nullptr, false, true); };
  Checker local(authWith({policy("a", "owner", "local_credentials_store")}), controlled());
  EXPECT_TRUE(local.CheckOwnerAccessLevel("b", false).has_value());
  Checker remote(authWith({policy("b", "owner")}), controlled());
  EXPECT_FALSE(remote.CheckOwnerAccessLevel("b", false).has_value());
  model::SetAccessNamespace("credentials_store");
}

TEST(AccessChecker, DefaultTenantID) {
  struct Case {
    const char* name;
    model::Policies policies;
    std::string context, role, want;
  };
  const Case cases[] = {
      {"context wins", {policy("a", "owner")}, "ctx", "owner", "ctx"},
      {"no role", {policy("a", "owner")}, "", "", ""},
      {"one owner, capital O", {policy("a", "Owner")}, "", "owner", "a"},
      {"same tenant twice", {policy("a", "owner"), policy("a", "owner")}, "", "owner", "a"},
      {"ambiguous", {policy("a", "owner"), policy("b", "owner")}, "", "owner", ""},
      {"other role and namespace ignored",
       {policy("a", "viewer"), policy("b", "owner", "generic"), policy("c", "owner")},
       "",
       "owner",
       "c"},
  };
  for (const Case& c : cases) {
    Checker checker(authWith(c.policies, c.context),
                    std::make_shared<model::AccessModel>(nullptr, false, false));
    EXPECT_EQ(checker.defaultTenantID(c.role), c.want) << c.name;
  }
}

TEST(AccessModel, AncestorsThroughTheTree) {
  sevrane::tenants::testing::FakeTree tree;
  tree.SetReply("par", "t", " /partner:p/root:1/");
  auto client = treeClient(tree);
  auto model = std::make_shared<model::AccessModel>(client, false, false);
  Checker checker(authWith({policy("p", "admin")}), model);
  EXPECT_TRUE(checker.CheckAdminAccessLevel("t", false).has_value());
  EXPECT_TRUE(checker.CheckViewerAccessLevel("t", false).has_value());
  EXPECT_TRUE(model->IsSameOrParentOf("p", "t").has_value());
  EXPECT_TRUE(model->IsSameOrParentOf("t", "t").has_value());
  EXPECT_EQ(model->IsSameOrParentOf("q", "t").error().Message(), "tenant q is not same or a parent of t");
  auto received = tree.Received();
  EXPECT_EQ(std::ranges::count_if(received, [](const std::string& r) { return r.ends_with(" par t"); }), 1);

  // Without a provider the parent's policy does not reach the child.
  Checker alone(authWith({policy("p", "admin")}),
                std::make_shared<model::AccessModel>(nullptr, false, false));
  EXPECT_EQ(alone.CheckAdminAccessLevel("t", false).error().Message(),
            "tenant scope not granted: [{p  credentials_store  admin [] []}], t");
}

TEST(AccessModel, ProviderFailuresAreNotCached) {
  sevrane::tenants::testing::FakeTree tree;
  tree.silent = true;
  auto model = std::make_shared<model::AccessModel>(treeClient(tree), false, false);
  Checker checker(authWith({policy("p", "owner")}), model);
  auto failed = checker.CheckOwnerAccessLevel("t", false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("failed to resolve tenant parents: t, "))
      << failed.error().Message();
  tree.silent = false;
  tree.SetReply("par", "t", " /partner:p/");
  EXPECT_TRUE(checker.CheckOwnerAccessLevel("t", false).has_value());
}

TEST(AccessModel, BuildTenantTree) {
  sevrane::tenants::testing::FakeTree tree;
  tree.SetReply("des", "a", " /unit:c/unit:d/");
  tree.SetReply("des", "c", " /unit:e/unit:d/");
  model::AccessModel model(treeClient(tree), false, false);
  EXPECT_EQ(model.BuildTenantTree({policy("a", "owner"), policy("c", "viewer")}, "").value(),
            (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(model.BuildTenantTree({}, "c").value(), (std::vector<std::string>{"c", "e", "d"}));
  model::AccessModel alone(nullptr, false, false);
  EXPECT_EQ(alone.BuildTenantTree({}, "c").value(), (std::vector<std::string>{"c"}));

  tree.silent = true;
  EXPECT_FALSE(model.BuildTenantTree({}, "c").has_value());
}

TEST(TenantsProvider, SettingsAndGauge) {
  EXPECT_EQ(tenants::NewTenantsProvider("", "", "", "", nullptr, nullptr, nullptr, "s", "n", nullptr)
                .error()
                .Message(),
            "empty provider address");
  EXPECT_EQ(tenants::NewTenantsProvider("ws://x", "", "5x", "", nullptr, nullptr, nullptr, "s", "n", nullptr)
                .error()
                .Message(),
            "malformed requestTimeout value '5x'");
  EXPECT_EQ(tenants::NewTenantsProvider("ws://x", "", "", "1q", nullptr, nullptr, nullptr, "s", "n", nullptr)
                .error()
                .Message(),
            "malformed reconnectDelay value '1q'");

  sevrane::tenants::testing::FakeTree tree;
  tree.SetReply("par", "t", " /partner:p/");
  auto client =
      tenants::NewTenantsProvider(tree.Address(), "", "", "", nullptr, nullptr, nullptr, "credentials_store",
                                  "node-7", sevrane::metrics::NewPrometheusFactory());
  ASSERT_TRUE(client.has_value()) << client.error().Message();
  EXPECT_EQ((*client)->Parents("t").value().at(0).ID, "p");
  const std::string exposition = sevrane::metrics::ExpositionText();
  EXPECT_NE(exposition.find("tenants_provider_reconnects_count"), std::string::npos);
  EXPECT_NE(exposition.find("node_id=\"node-7\""), std::string::npos);
}

}  // namespace
}  // namespace keshlin::access
