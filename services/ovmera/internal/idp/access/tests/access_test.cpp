// The roles model against roles.yaml files and a fake account server serving the roles configuration.
#include "ovmera/internal/idp/access/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "platform/http/client.h"
#include "platform/http/tests/test_server.h"
#include "sevrane/idp_token/token_error.h"

namespace ovmera::idp::access {
namespace {

using platform::Error;
using sevrane::idp_token::Token;
using units::testing::recordingLogger;

// Policies as "tid/ns/path/role" texts, sorted, for comparisons that ignore order.
std::vector<std::string> Texts(const std::vector<AccessPolicy>& policies) {
  std::vector<std::string> out;
  // Empty fields leave slashes side by side: role admin of tenant t1 alone becomes "t1///admin".
  for (const auto& p : policies)
    out.push_back(p.TenantID + "/" + p.ResourceNamespace + "/" + p.ResourcePath + "/" + p.Role);
  std::sort(out.begin(), out.end());
  return out;
}

// The remaining fields keep their defaults, so two policies built here are duplicates exactly when
// these four values agree.
AccessPolicy Policy(std::string tid, std::string ns, std::string path, std::string role) {
  AccessPolicy p;
  p.TenantID = std::move(tid);
  p.ResourceNamespace = std::move(ns);
  p.ResourcePath = std::move(path);
  p.Role = std::move(role);
  return p;
}

// Covers each form of implication: a chain (superadmin through admin), a parenthesised role, a "!"
// role, a role with its own path, and a server role that implies an unprefixed one. Most tests
// below also use it as the configuration that must survive a failed update.
constexpr std::string_view kRoles = R"yaml(roles:
  admin: [reader, writer]
  superadmin: [admin, auditor]
  operator: ["backup(read)", "!hidden"]
  "ds:/keep:admin": ["ds::reader"]
resource_servers:
  ds:
    implied_access_policies_for_registered_entity: ["ds::reader"]
    roles:
      admin: ["ds::reader", "ds::writer"]
      short: [reader]
clients:
  morlent:
    public_client_id: pub-1
    implied_access_policies_for_registered_entity: ["ds::admin", "local_unit"]
    allowed_registrators: [superadmin]
access_policy_register: admin
)yaml";

class TokenSource final : public sevrane::idp_token::Provider {
 public:
  explicit TokenSource(std::optional<Error> fail = std::nullopt) : fail_(std::move(fail)) {}
  platform::Result<Token> GetToken(const platform::Context&, const std::vector<std::string>&) override {
    // Returns a copy, so the same source fails on every call.
    if (fail_) return platform::Fail(*fail_);
    return Token{"upstream-token", {}, {}};
  }

 private:
  std::optional<Error> fail_;
};

class ClientForwarder final : public comm::Forwarder {
 public:
  platform::Result<platform::http::Response> Forward(platform::http::Request& req) override {
    // Runs inside UpdateRoles, after the token was obtained and before the request goes out, which
    // lets a test change the upstream in the middle of a fetch.
    if (before) before();
    return client_.Do(req);
  }
  std::function<void()> before;

 private:
  platform::http::Client client_{platform::http::NewTransport({})};
};

class AccessTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    storage_ = std::make_shared<storage::FileStorage>(false);
  }
  // Has to come before Make, since a manager reads the file only while being created. A failed
  // assertion here leaves this helper but does not stop the calling test.
  void WriteRoles(std::string_view text) {
    ASSERT_TRUE(storage_->StoreRaw(fs::DataFile("roles.yaml"), text));
  }
  // Passes the current logger_, so a test that wants separate log lines replaces it before
  // calling.
  std::shared_ptr<RolesProvider> Make(std::shared_ptr<storage::Storage> storage = nullptr) {
    return NewManager(storage ? storage : storage_, forwarder_, logger_);
  }

  std::shared_ptr<storage::FileStorage> storage_;
  // The manager holds only a weak pointer; this member is what keeps the forwarder alive.
  std::shared_ptr<ClientForwarder> forwarder_ = std::make_shared<ClientForwarder>();
  std::shared_ptr<recordingLogger> logger_ = recordingLogger::make();
};

TEST_F(AccessTest, WithoutRolesFileEveryRoleImpliesOnlyItself) {
  auto roles = Make();
  // With this storage a file that does not exist reads as empty text, not as an error.
  EXPECT_TRUE(logger_->has("WARN create access manager: roles are empty"));
  EXPECT_TRUE(roles->IsRoleImplied("a", "a"));
  EXPECT_FALSE(roles->IsRoleImplied("a", "b"));
  EXPECT_TRUE(roles->GetClientRoles("morlent").empty());
  EXPECT_TRUE(roles->GetClientAccessPolicies("morlent", "t1").empty());
  EXPECT_TRUE(roles->GetServiceAccessPolicies("ds", "t1").empty());
  // The two equal admin policies collapse into one, "!neg" is dropped and the "tenant_id"
  // namespace disappears. The last policy is looked up as "ds:/a:reader", is not found, and splits
  // back into what it was.
  auto out = roles->ExpandAccessPolicies(
      {Policy("t1", "", "", "admin"), Policy("t1", "", "", "admin"), Policy("t1", "", "", "!neg"),
       Policy("t1", "tenant_id", "", "viewer"), Policy("t1", "ds", "/a", "reader")});
  EXPECT_EQ(Texts(out), (std::vector<std::string>{"t1//"
                                                  "/admin",
                                                  "t1//"
                                                  "/viewer",
                                                  "t1/ds//a/reader"}));
}

TEST_F(AccessTest, ImplicationsAndExpansion) {
  WriteRoles(kRoles);
  auto roles = Make();
  EXPECT_TRUE(logger_->has("load roles OK"));

  struct Case {
    std::string role, implied;
    bool want;
  };
  // Superadmin implies admin because both of admin's leaves, reader and writer, are among its own;
  // admin lacks auditor, so the reverse fails. "unknown" has no entry and implies nothing but
  // itself.
  for (const auto& c : std::vector<Case>{{"superadmin", "admin", true},
                                         {"superadmin", "reader", true},
                                         {"superadmin", "auditor", true},
                                         {"admin", "superadmin", false},
                                         {"admin", "auditor", false},
                                         {"operator", "backup(read)", true},
                                         {"reader", "reader", true},
                                         {"unknown", "reader", false}}) {
    EXPECT_EQ(roles->IsRoleImplied(c.role, c.implied), c.want) << c.role << " -> " << c.implied;
  }

  struct Expansion {
    AccessPolicy source;
    std::vector<std::string> want;
  };
  // Operator loses "!hidden" and gains "backup" from "backup(read)". "ds::short" is given as a
  // plain role, which is already its key, and ends at the global reader with no namespace. The
  // last case finds the entry for /keep and not "ds::admin", so there is no writer, and the path
  // is kept.
  for (const auto& c : std::vector<Expansion>{
           {Policy("t1", "", "", "superadmin"), {"t1///auditor", "t1///reader", "t1///writer"}},
           {Policy("t1", "", "", "operator"), {"t1///backup", "t1///backup(read)"}},
           {Policy("t1", "ds", "", "admin"), {"t1/ds//reader", "t1/ds//writer"}},
           {Policy("t1", "", "", "ds::short"), {"t1///reader"}},
           {Policy("t1", "ds", "/keep", "admin"), {"t1/ds//keep/reader"}},
       }) {
    EXPECT_EQ(Texts(roles->ExpandAccessPolicies({c.source})), c.want) << c.source.String();
  }

  // "local_unit" is declared nowhere, yet the document is accepted: only names with "::" must
  // exist.
  EXPECT_EQ(roles->GetClientRoles("morlent"), (std::vector<std::string>{"ds::admin", "local_unit"}));
  EXPECT_EQ(Texts(roles->GetClientAccessPolicies("morlent", "t9")),
            (std::vector<std::string>{"t9///local_unit", "t9/ds//admin"}));
  EXPECT_EQ(Texts(roles->GetServiceAccessPolicies("ds", "t9")), (std::vector<std::string>{"t9/ds//reader"}));
}

TEST_F(AccessTest, RefusedConfigurationsLeaveTheEmptyOne) {
  struct Case {
    std::string name, yaml, message;
  };
  // The cases fail at different stages: the policy text during decoding, the cycle while leaves
  // are collected, and the two unknown names in the final validation, which needs the finished
  // tables.
  for (const auto& c : std::vector<Case>{
           {"two-field policy",
            "clients:\n  x:\n    implied_access_policies_for_registered_entity: [\"a:b\"]\n",
            "bad policy: \"a:b\""},
           {"unknown resource server", "roles:\n  admin: [\"zz::r\"]\n",
            "resource server for role '\"zz::r\"' not found"},
           {"unknown server role",
            "resource_servers:\n  ds: {}\nroles:\n  x: [y]\nclients:\n  c:\n    allowed_registrators: "
            "[\"ds::nope\"]\n",
            "role '\"ds::nope\"' is not available"},
           {"cycle", "roles:\n  a: [b]\n  b: [c]\n  c: [a]\n", "implication cycle"},
       }) {
    // A fresh logger for each case, so a message from an earlier one cannot satisfy the checks
    // below.
    logger_ = recordingLogger::make();
    WriteRoles(c.yaml);
    auto roles = Make();
    EXPECT_TRUE(logger_->has("WARN create access manager: parsing roles: ")) << c.name;
    EXPECT_TRUE(logger_->has(c.message)) << c.name << ": " << logger_->lines().back();
    EXPECT_FALSE(roles->IsRoleImplied("a", "b")) << c.name;
  }
}

// The account server's side: the roles configuration for a bearer token.
class AccountServer {
 public:
  explicit AccountServer(std::string body, int status = 200) {
    platform::http::ServerConfig config;
    // The handler captures this, so the object must stay where it was built. Body and status are
    // copied. The path and auth fields keep the latest request only and are meant to be read after
    // the response has arrived.
    config.handler = [this, body, status](platform::http::ResponseWriter& w, platform::http::Request& r) {
      ++requests;
      path = r.url.path;
      auth = r.header.Get("Authorization");
      w.WriteHeader(status);
      (void)w.Write(body);
    };
    server_ = std::make_unique<platform::http::testing::TestServer>(std::move(config));
  }
  std::string URL() const { return server_->URL(""); }
  std::atomic<int> requests{0};
  std::string path, auth;

 private:
  // Declared last and so destroyed first, before the fields its handler writes to.
  std::unique_ptr<platform::http::testing::TestServer> server_;
};

TEST_F(AccessTest, UpdateRolesStoresThenApplies) {
  AccountServer account{std::string(kRoles)};
  // No file exists yet, so the tables start empty and the implication checked below can only come
  // from the update.
  auto roles = Make();
  roles->RegisterUpstream(account.URL(), std::make_shared<TokenSource>());
  ASSERT_TRUE(roles->UpdateRoles(platform::Context::Background()));
  EXPECT_EQ(account.path, "/api/account_server/v2/roles_config");
  EXPECT_EQ(account.auth, "Bearer upstream-token");
  EXPECT_TRUE(roles->IsRoleImplied("superadmin", "reader"));
  // The file holds the server's bytes unchanged, not a document written again from the parsed
  // roles.
  EXPECT_EQ(*storage_->LoadRaw(fs::DataFile("roles.yaml")), kRoles);
  // Readable and writable by the owner alone.
  EXPECT_EQ(std::filesystem::status(fs::DataFile("roles.yaml")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(AccessTest, UpdateRolesFailuresKeepTheRolesInForce) {
  WriteRoles(kRoles);
  // Expects one failed update, then checks that both the tables and the file still match kRoles.
  // Status 0 and an empty code skip those checks, for errors where only the text matters.
  const auto check = [&](const std::shared_ptr<RolesProvider>& roles, int status, std::string_view code,
                         std::string_view text) {
    auto res = roles->UpdateRoles(platform::Context::Background());
    ASSERT_FALSE(res) << text;
    EXPECT_NE(res.error().Message().find(text), std::string::npos) << res.error().Message();
    if (status != 0) {
      EXPECT_EQ(errors::HTTPStatus(res.error()), status) << text;
    }
    if (!code.empty()) {
      ASSERT_NE(errors::FindDomainError(res.error()), nullptr) << text;
      EXPECT_EQ(errors::FindDomainError(res.error())->model().Code, code) << text;
    }
    EXPECT_TRUE(roles->IsRoleImplied("superadmin", "reader")) << text;
    EXPECT_EQ(*storage_->LoadRaw(fs::DataFile("roles.yaml")), kRoles) << text;
  };

  // One server for several failures; its request count shows which of them happen before anything
  // is sent.
  AccountServer cyclic("roles:\n  a: [b]\n  b: [a]\n");
  {
    auto roles = Make();
    check(roles, 503, "AGENT_NOT_REGISTERED", "fetching roles config: the agent is not registered");
    EXPECT_EQ(cyclic.requests, 0);

    roles->RegisterUpstream(cyclic.URL(),
                            std::make_shared<TokenSource>(Error::Make<sevrane::idp_token::TokenError>(
                                Error::New("token request refused"), "access_denied", "")));
    // The token is requested before the forwarder is used, so a refusal reaches the caller as 403
    // and the server sees no request.
    check(roles, 403, "ACCESS_DENIED", "fetching roles config: get token: token request refused");
    EXPECT_EQ(cyclic.requests, 0);

    roles->RegisterUpstream(cyclic.URL(), std::make_shared<TokenSource>());
    // The download now succeeds and parsing fails on the cycle a -> b -> a; the file stays intact
    // because parsing precedes storing.
    check(roles, 0, "", "parsing roles: role ");

    // Registers another upstream while the request is under way, which would block forever if
    // UpdateRoles held its mutex during the fetch. The discard error also shows that the URL is
    // compared before the cyclic body is parsed.
    forwarder_->before = [&] {
      roles->RegisterUpstream("https://other.test", std::make_shared<TokenSource>());
    };
    check(roles, 0, "", "roles from " + cyclic.URL() + " were discarded");
    // The hook refers to this block's roles, and forwarder_ is used again by the blocks below.
    forwarder_->before = nullptr;
  }
  {
    AccountServer failing(R"({"domain":"ACCESS","code":"FORBIDDEN","debug":{"msg":"no"}})", 403);
    auto roles = Make();
    roles->RegisterUpstream(failing.URL(), std::make_shared<TokenSource>());
    check(roles, 403, "DEPENDENCY_ERROR",
          "fetching roles config: GET " + failing.URL() + "/api/account_server/v2/roles_config: code 403");
  }
  {
    AccountServer good("roles:\n  other: [x]\n");
    // Built with true, this storage still loads roles.yaml but refuses to store, so the update
    // fails after a successful parse.
    auto roles = Make(std::make_shared<storage::FileStorage>(true));
    roles->RegisterUpstream(good.URL(), std::make_shared<TokenSource>());
    check(roles, 0, "", "storing roles: ");
    // The parsed document is dropped with the failed write; applying it first would make this
    // true.
    EXPECT_FALSE(roles->IsRoleImplied("other", "x"));
  }
}

}  // namespace
}  // namespace ovmera::idp::access
