// A replication run of the whole system (tests/system) against the Samba DC of the run: the agent core
// registered with a fake management server, and the connector's export reaching the fake account server
// behind it through the agent core's forwarder, with the cloud's token.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "quorvane/internal/unit/accsrv/accsrvtest/account_server.h"
#include "whole.h"

namespace dirlink::system {
namespace {

// The one cloud service that stays a fake: the management server with its identity provider, which the agent
// core registers with, and the account server behind it, to which the connector exports through the agent
// core's forwarder.
class FakeCloud {
 public:
  static constexpr const char* kRegistrations = "/api/agent_manager/v2/agent_registrations";

  // The roles configuration it serves: those the agent core shipped with.
  explicit FakeCloud(std::string roles) : roles_(std::move(roles)) {}
  std::string URL() const { return server_.URL(""); }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  quorvane::unit::accsrv::accsrvtest::AccountServer accounts;

 private:
  void serve(platform::http::ResponseWriter& w, platform::http::Request& r) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(r.method + " " + r.url.path + " " + r.header.Get("Authorization"));
    }
    if (r.url.path.starts_with("/bc/")) return accounts.ServeHTTP(w, r);
    (void)platform::http::ReadBody(r);
    std::pair<int, std::string> answer{404, R"({"error":"not_found"})"};
    if (r.method == "POST" && r.url.path == "/idp/token") {
      answer = {200, R"({"token_type":"Bearer","access_token":"cloud-token","expires_in":3600})"};
    } else if (r.method == "POST" && r.url.path == kRegistrations) {
      answer = {200, R"({"oauth":{"client_id":"agent-client","client_secret":"agent-s3cret"},)"
                     R"("registration_id":"r-1","tenant":{"id":"t-1","name":"Tenant"}})"};
    } else if (r.method == "PUT" && r.url.path == std::string(kRegistrations) + "/r-1") {
      answer = {204, ""};
    } else if (r.method == "GET" && r.url.path == "/api/account_server/v2/roles_config") {
      answer = {200, roles_};
    }
    w.Header().Set("Content-Type", "application/json");
    w.WriteHeader(answer.first);
    (void)w.Write(answer.second);
  }

  std::string roles_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  platform::http::testing::TestServer server_{platform::http::ServerConfig{
      .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) { serve(w, r); }}};
};

TEST_F(Whole, AReplicationRunExportsThroughTheAgentCoreToTheAccountServer) {
  FakeCloud cloud(ReadText(sys.Home() / "var" / "ovmera" / "roles.yaml"));
  const CurlReply registered = sys.Core("PUT", "/api/agent/v1/registration", {{"server", cloud.URL()}},
                                        {"X-Forward-Authorization: Bearer user"});
  ASSERT_EQ(registered.status, 200) << registered.body << sys.CoreProcess().Log();
  ASSERT_NO_FATAL_FAILURE(Register());

  const json found = sys.Core("GET", "/search?q=alice&exact_match=true").Doc();
  const json groups = sys.Core("GET", "/search?q=engineers&exact_match=true").Doc();
  ASSERT_EQ(found["users"].size(), 1u);
  ASSERT_EQ(groups["groups"].size(), 1u);
  const CurlReply rules =
      sys.Core("PUT", "/replication/rules",
               {{"domain_objects",
                 {{{"id", found["users"][0]["id"]}, {"type", "user"}, {"domain", SambaDC::kRealm}},
                  {{"id", groups["groups"][0]["id"]}, {"type", "group"}, {"domain", SambaDC::kRealm}}}},
                {"policies", {{"items", {{{"role_id", "backup-operator"}}}}}}});
  ASSERT_EQ(rules.status, 200) << rules.body;
  const CurlReply started = sys.Core("POST", "/replication/start", json::object());
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string run = started.Doc()["id"];
  std::string state;
  EXPECT_TRUE(System::WaitFor([&] {
    state = sys.Core("GET", "/replication/" + run).Doc().value("state", "");
    return state != "in_progress";
  }));
  EXPECT_EQ(state, "succeed") << sys.UnitLog("morlent") << [&] {
    std::string seen;
    for (const auto& line : cloud.Seen()) seen += line + "\n";
    return seen;
  }();

  // alice, bob and the group reached the account server, with the cloud's token in place of the unit's.
  EXPECT_GE(cloud.accounts.Objects(), 3u);
  ASSERT_EQ(cloud.accounts.Finalizes().size(), 1u);
  EXPECT_EQ(cloud.accounts.Finalizes()[0].process, run);
  int exports = 0;
  for (const auto& seen : cloud.Seen()) {
    if (!seen.starts_with("POST /bc/")) continue;
    ++exports;
    EXPECT_TRUE(seen.ends_with(" Bearer cloud-token")) << seen;
  }
  EXPECT_GE(exports, 1);
  for (const auto& [file, text] : sys.Outputs())
    EXPECT_EQ(text.find("agent-s3cret"), std::string::npos) << file;
}

}  // namespace
}  // namespace dirlink::system
