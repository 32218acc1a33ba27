// The replication REST API over HTTP, driven by curl against the real service and storage, with stand-ins
// of the directory and the processor.
#include "quorvane/internal/replication/http/handlers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/http/tests/test_server.h"
#include "quorvane/internal/ds/http/tests/api.h"
#include "quorvane/internal/replication/tests/fakes.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::replication::http {
namespace {

using nlohmann::json;
using quorvane::ds::http::testing::Curl;
namespace phttp = platform::http;

constexpr const char* kNoRule = "00000000-0000-4000-8000-000000000000";

struct ReplicationAPI : ::testing::Test {
  std::shared_ptr<skelmar::Skelmar> l = skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()});
  testing::Stack s{l};
  std::unique_ptr<phttp::testing::TestServer> server;

  void SetUp() override {
    auto root = std::make_shared<phttp::Router>();
    Registration(l, s.svc)(*root, {});
    server = std::make_unique<phttp::testing::TestServer>(quorvane::ds::http::testing::ServeRoutes(root));
  }
  std::string URL(const std::string& path) const { return server->URL("/replication" + path); }
  static std::string Body(const json& objects, const json& roles = json::array({"r1"})) {
    json items = json::array();
    for (const auto& r : roles) items.push_back({{"role_id", r}});
    return json{{"domain_objects", objects}, {"policies", {{"items", items}}}}.dump();
  }
  static json Object(const std::string& id, const std::string& type,
                     const std::string& domain = "corp.example") {
    return {{"id", id}, {"type", type}, {"domain", domain}};
  }
  std::string RuleID(const std::string& object) {
    const auto rules = s.repo->SearchRules(s.ctx, nullptr, {.WithSoftDeleted = true}).value();
    for (const auto& r : rules) {
      if (r.ObjectID == object) return r.ID;
    }
    return "";
  }
};

TEST_F(ReplicationAPI, RulesLifecycle) {
  EXPECT_EQ(Curl("GET", URL("/rules")).status, 404);  // no registration yet
  EXPECT_EQ(Curl("PUT", URL("/rules"), Body(json::array({Object("u1", "user")}))).status, 400);

  const auto reg = s.Register("corp.example");
  auto put =
      Curl("PUT", URL("/rules"), Body(json::array({Object("u1", "user"), Object("g1", "Group")}), {"a<b&c>"}),
           "application/json; charset=utf-8");
  EXPECT_EQ(put.status, 200);
  EXPECT_EQ(put.body, "");

  const auto u1 = RuleID("u1"), g1 = RuleID("g1");
  auto listed = Curl("GET", URL("/rules?ds="));
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.body.back(), '\n');
  auto rules = json::parse(listed.body);
  ASSERT_EQ(rules.size(), 2u);
  for (const auto& r : rules) {
    const bool user = r["id"] == u1;
    EXPECT_EQ(r["object"],
              Object(user ? "u1" : "g1", user ? "user" : "unspecified"));  // type codes are exact
  }
  EXPECT_NE(listed.body.find(R"({"role_id":"a\u003cb\u0026c\u003e"})"), std::string::npos) << listed.body;
  EXPECT_EQ(Curl("GET", URL("/rules?ds=" + reg)).body, listed.body);
  EXPECT_EQ(Curl("GET", URL("/rules?ds=other")).body, "[]\n");

  for (int i = 0; i < 2; ++i) EXPECT_EQ(Curl("DELETE", URL("/rules/" + g1)).status, 204);
  EXPECT_EQ(json::parse(Curl("GET", URL("/rules")).body).size(), 1u);

  // Upserting the same objects again revives the deleted rule under its identifier.
  EXPECT_EQ(Curl("PUT", URL("/rules"), Body(json::array({Object("g1", "group")}))).status, 200);
  EXPECT_EQ(RuleID("g1"), g1);
  EXPECT_EQ(Curl("PUT", URL("/rules"), R"({"domain_objects":[],"policies":{"items":[]}})").status, 200);
  EXPECT_EQ(json::parse(Curl("GET", URL("/rules")).body).size(), 2u);
}

TEST_F(ReplicationAPI, BodiesAndPaths) {
  s.Register("corp.example");
  const std::string big =
      R"({"object_ids":[")" + std::string(2 << 20, 'u') + R"("]})";  // over the 1 MiB bound
  struct Case {
    const char* method;
    std::string path;
    std::string body;
    std::string type;
    int status;
  };
  const std::vector<Case> cases = {
      {"PUT", "/rules", "{", "application/json", 400},
      {"PUT", "/rules", Body(json::array()), "text/plain", 415},
      {"POST", "/rules/match", R"({"object_ids":["u1"]})", "text/plain", 415},
      {"POST", "/rules/match", "[1", "application/json", 400},
      {"POST", "/rules/match", R"({"object_ids":["u1"]})", "application/json", 400},  // no registration_id
      {"GET", "/rules/match", "", "", 405},
      {"GET", "/rules/not-a-uuid", "", "", 404},
      {"DELETE", "/rules/" + std::string(kNoRule) + "x", "", "", 404},
      {"GET", "/rules/" + std::string(kNoRule), "", "", 404},
      {"POST", "/start", "", "", 400},
      {"GET", "/not-a-uuid", "", "", 404},
      {"GET", "/" + std::string(kNoRule), "", "", 404},
      {"PUT", "/rules", big, "application/json", 413},
      {"POST", "/rules/match", big, "application/json", 413},
      {"POST", "/start", big, "application/json", 413},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Curl(c.method, URL(c.path), c.body, c.type).status, c.status) << c.method << " " << c.path;
  }
  auto bad = Curl("PUT", URL("/rules"), "{");
  EXPECT_NE(bad.body, "");  // the decoder's text
}

TEST_F(ReplicationAPI, MatchAndUsers) {
  const auto reg = s.Register("corp.example");
  s.directory->users["u1"] = {.ID = "u1",
                              .FQDN = "corp.example",
                              .LogonName = "alice",
                              .FirstName = "Alice",
                              .LastName = "Smith",
                              .Email = "alice@corp.example"};
  ASSERT_EQ(
      Curl("PUT", URL("/rules"), Body(json::array({Object("u1", "user"), Object("g1", "group")}))).status,
      200);

  auto none = Curl("POST", URL("/rules/match"), R"({"object_ids":[],"other":1} and what follows)");
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, "[]\n");
  auto hits =
      Curl("POST", URL("/rules/match"), json{{"object_ids", {"u1", "zz"}}, {"registration_id", reg}}.dump());
  EXPECT_EQ(hits.body, R"([{"object_id":"u1","policies":{"items":[{"role_id":"r1"}]}}])"
                       "\n");

  auto users = Curl("GET", URL("/rules/" + RuleID("u1")));
  EXPECT_EQ(users.status, 200);
  EXPECT_EQ(
      users.body,
      R"([{"id":"u1","logon_name":"alice","first_name":"Alice","last_name":"Smith",)"
      R"("email":"alice@corp.example","domain":"corp.example","policies":{"items":[{"role_id":"r1"}]}}])");
  auto empty_group = Curl("GET", URL("/rules/" + RuleID("g1")));  // no members
  EXPECT_EQ(empty_group.status, 200);
  EXPECT_EQ(empty_group.body, "[]");

  s.directory->fail = platform::Error::New("directory down");
  EXPECT_EQ(Curl("GET", URL("/rules/" + RuleID("u1"))).status, 500);
  EXPECT_EQ(Curl("GET", URL("/rules")).status, 500);
}

TEST_F(ReplicationAPI, StartAndStatus) {
  auto started = Curl("POST", URL("/start"), "{}");
  ASSERT_EQ(started.status, 200);
  const std::string id = json::parse(started.body)["id"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(Curl("POST", URL("/start"), R"({"object_ids":["u1"]})").status, 409);

  EXPECT_EQ(Curl("GET", URL("/" + id)).body,
            R"({"id":")" + id +
                R"(","state":"in_progress","info":"Replication process is running"})"
                "\n");
  s.processor->Finish();
  EXPECT_EQ(json::parse(Curl("GET", URL("/" + id)).body)["state"], "succeed");

  auto again = Curl("POST", URL("/start"), R"({"object_ids":["u1"]})");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(s.processor->last.ObjectIDs, std::vector<std::string>{"u1"});
  s.processor->Finish({platform::Error::New("export failed")});
  const std::string second = json::parse(again.body)["id"];
  EXPECT_EQ(json::parse(Curl("GET", URL("/" + second)).body)["state"], "failed");
  EXPECT_EQ(Curl("GET", URL("/" + id)).status, 404);  // only the latest run is known
}

}  // namespace
}  // namespace quorvane::replication::http
