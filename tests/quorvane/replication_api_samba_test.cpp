// The replication REST API end to end beside the directory API: curl against both groups on one router, the
// real directory service and rule storage over SQLite, the Samba domain controller of the test run as the
// directory, and a processor double whose runs end when the test says so.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "directory_stack.h"
#include "quorvane/internal/ds/ldap/client.h"
#include "quorvane/internal/replication/http/handlers.h"
#include "quorvane/internal/replication/tests/fakes.h"
#include "samba.h"

namespace quorvane::replication {
namespace {

using dirlink::fixtures::SambaDC;
using nlohmann::json;
using quorvane::ds::http::testing::Curl;
using quorvane::ds::http::testing::Quiet;

constexpr const char* kAdminCred = "6f0c3b0e-7a8e-4d2f-9d11-5b5e9f6c0a01";

class SambaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    quorvane::ds::ldap::SetLogger(Quiet());
    dc_ = std::make_unique<SambaDC>();
  }
  void TearDown() override { dc_.reset(); }

 private:
  std::unique_ptr<SambaDC> dc_;
};
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new SambaEnvironment);

struct ReplicationSamba : ::testing::Test {
  zarn::testing::ScopedEnv unit{"AGENT_UNIT_NAME", "morlent"};
  zarn::testing::TempDir dir;
  zarn::zarntest::AgentCore core;
  std::shared_ptr<quorvane::storage::Storage> storage;
  std::shared_ptr<testing::FakeProcessor> processor = std::make_shared<testing::FakeProcessor>();
  std::unique_ptr<platform::http::testing::TestServer> server;

  void SetUp() override {
    core.PutCredential(kAdminCred, SambaDC::kAdmin, SambaDC::kAdminPassword);
    auto agent = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>()).value();
    storage = quorvane::storage::Open(
                  platform::Context::Background(),
                  {.DB = {.Type = "sqlite", .DSN = (std::filesystem::path(dir.path()) / "c.db").string()}})
                  .value();
    auto directory =
        quorvane::ds::New({.Logger = Quiet(),
                           .Repository = quorvane::ds::storage::NewRepository(storage),
                           .Transacter = storage,
                           .SecretsClient = unit::keshlin::New(zarn::NewUnitClient(agent), Quiet()).value()})
            .value();
    auto svc = New({.Logger = Quiet(),
                    .Repository = storage::NewRepository(storage),
                    .Transacter = storage,
                    .DSService = directory,
                    .AccountServer = std::make_shared<testing::NoAccountServer>(),
                    .Processor = processor})
                   .value();
    auto root = quorvane::ds::http::testing::Routes(Quiet(), directory);
    http::Registration(Quiet(), svc)(*root, {});
    server =
        std::make_unique<platform::http::testing::TestServer>(quorvane::ds::http::testing::ServeRoutes(root));
  }
  void TearDown() override {
    server.reset();
    if (storage) (void)storage->Close();
  }
  std::string URL(const std::string& path) const { return server->URL(path); }
  std::string Register() {
    auto created = Curl("POST", URL("/ds"),
                        json{{"domain", SambaDC::kRealm},
                             {"controller", SambaDC::kHost},
                             {"directory_service", "samba"},
                             {"port", SambaDC::kPort},
                             {"credentials_id", kAdminCred},
                             {"use_ssl", false},
                             {"timeout_sec", 20}}
                            .dump());
    EXPECT_EQ(created.status, 201) << created.body;
    return json::parse(Curl("GET", URL("/ds/current")).body)["id"];
  }
  std::string Find(const std::string& kind, const std::string& name) {
    auto hits = json::parse(Curl("GET", URL("/search?exact_match=true&q=" + name)).body);
    EXPECT_EQ(hits[kind].size(), 1u) << hits.dump();
    return hits[kind].empty() ? "" : hits[kind][0]["id"];
  }
  std::map<std::string, std::string> RuleIDs() {
    std::map<std::string, std::string> out;
    for (const auto& r : json::parse(Curl("GET", URL("/replication/rules")).body))
      out[r["object"]["id"]] = r["id"];
    return out;
  }
};

TEST_F(ReplicationSamba, RulesServeTheDirectorysUsers) {
  EXPECT_EQ(Curl("GET", URL("/replication/rules")).status, 404);
  const auto reg = Register();
  const auto alice = Find("users", "alice"), engineers = Find("groups", "engineers");
  const std::string ghost = "S-1-5-21-1-2-3-99999";
  auto put = Curl("PUT", URL("/replication/rules"),
                  json{{"domain_objects",
                        {{{"id", alice}, {"type", "user"}, {"domain", SambaDC::kRealm}},
                         {{"id", engineers}, {"type", "group"}, {"domain", SambaDC::kRealm}},
                         {{"id", ghost}, {"type", "user"}, {"domain", SambaDC::kRealm}}}},
                       {"policies", {{"items", {{{"role_id", "backup-operator"}}}}}}}
                      .dump());
  ASSERT_EQ(put.status, 200) << put.body;
  auto ids = RuleIDs();
  ASSERT_EQ(ids.size(), 3u);

  auto one = json::parse(Curl("GET", URL("/replication/rules/" + ids[alice])).body);
  ASSERT_EQ(one.size(), 1u) << one.dump();
  EXPECT_EQ(one[0]["logon_name"], "alice");
  EXPECT_EQ(one[0]["id"], alice);
  EXPECT_EQ(one[0]["policies"], json::parse(R"({"items":[{"role_id":"backup-operator"}]})"));

  auto members = json::parse(Curl("GET", URL("/replication/rules/" + ids[engineers])).body);
  std::set<std::string> logins;
  for (const auto& m : members) logins.insert(m["logon_name"]);
  EXPECT_EQ(logins, (std::set<std::string>{"alice", "bob"}));
  auto none = Curl("GET", URL("/replication/rules/" + ids[ghost]));  // the directory has no such user
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]");

  auto matched = json::parse(Curl("POST", URL("/replication/rules/match"),
                                  json{{"object_ids", {alice, "nobody"}}, {"registration_id", reg}}.dump())
                                 .body);
  ASSERT_EQ(matched.size(), 1u);
  EXPECT_EQ(matched[0]["object_id"], alice);

  auto started = Curl("POST", URL("/replication/start"), "{}");
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(Curl("POST", URL("/replication/start"), "{}").status, 409);
  const std::string run = json::parse(started.body)["id"];
  EXPECT_EQ(json::parse(Curl("GET", URL("/replication/" + run)).body)["state"], "in_progress");
  processor->Finish();
  EXPECT_EQ(json::parse(Curl("GET", URL("/replication/" + run)).body)["state"], "succeed");

  // Unregistered: the current registration's rules are gone from view and no rule can be stored.
  EXPECT_EQ(Curl("DELETE", URL("/ds/current")).status, 204);
  EXPECT_EQ(Curl("GET", URL("/replication/rules")).status, 404);
  EXPECT_EQ(json::parse(Curl("GET", URL("/replication/rules?ds=" + reg)).body).size(), 3u);
  EXPECT_EQ(Curl("PUT", URL("/replication/rules"), R"({"domain_objects":[],"policies":{"items":[]}})").status,
            400);
  EXPECT_EQ(Curl("GET", URL("/replication/rules/" + ids[alice])).status, 404);

  // A new registration takes the same objects over: same rules, now under it.
  const auto again = Register();
  ASSERT_EQ(Curl("PUT", URL("/replication/rules"),
                 json{{"domain_objects", {{{"id", alice}, {"type", "user"}, {"domain", SambaDC::kRealm}}}},
                      {"policies", {{"items", json::array()}}}}
                     .dump())
                .status,
            200);
  EXPECT_EQ(RuleIDs(), (std::map<std::string, std::string>{{alice, ids[alice]}}));
  EXPECT_NE(again, reg);
}

}  // namespace
}  // namespace quorvane::replication
