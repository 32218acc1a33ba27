#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/etc/tests/fixture.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/logtest/recording.h"
#include "ovmera/tests/fake_management_server.h"
#include "platform/http/client.h"
#include "platform/yaml.h"

namespace ovmera::etc {
namespace {

using namespace etctest;

TEST_F(ManagerTest, RegisterAndRegisterAgainWithStoredData) {
  auto& m = Make();
  // Client metadata as the local API passes it, merged with the units'.
  const std::map<std::string, json> client{{"meta", {{"client", 1}}}};
  auto done = m.EnsureRegistration(Context::Background(), "Bearer user", Request(), client, false);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->tenantName, "Tenant");
  EXPECT_EQ(done->units, std::vector<std::string>{"alpha"});  // the external unit is left out
  const reg::Data stored = File();
  EXPECT_EQ(stored.Oauth.Client.ID, "client-9");
  EXPECT_EQ(stored.Registration.Server, fake_.URL());
  EXPECT_EQ(m.GetID(Context::Background()).oauth2ClientId, "client-9");
  ASSERT_EQ(units_->external.size(), 1u);
  EXPECT_EQ(units_->external[0].name, "svc");
  EXPECT_TRUE(units_->external[0].external);
  EXPECT_EQ(notifier_->registered, 1);
  const auto body = json::parse(fake_.Requests()[0].body);
  EXPECT_EQ(body["meta"], json({{"alpha", 1}, {"client", 1}})) << body.dump();
  EXPECT_EQ(File().Registration.ClientMetadata, json({{"meta", {{"client", 1}}}}));

  // An empty request: the stored registration with the agent's own client.
  auto again = m.EnsureRegistration(Context::Background(), "", {}, json(), false);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(logger_->has("ensure agent registration: using existing reg data"));
  std::string lastAuthorization;  // of the last registration; the pull loop's requests come in between
  for (const auto& seen : fake_.Requests()) {
    if (seen.method == "POST" && seen.target == kRegs) lastAuthorization = seen.authorization;
  }
  EXPECT_EQ(lastAuthorization, "Bearer T1");
  EXPECT_EQ(Count("POST", "/idp/token"), 3);  // two acknowledgements and the second registration's own client
}

TEST_F(ManagerTest, FailuresLeaveTheRegistration) {
  auto& m = Make();
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  const reg::Data before = File();

  // A clean registration whose dry run is refused deletes nothing.
  fake_.Answer("POST " + std::string(kRegs) + "?dry_run=true", 409, R"({"error":"conflict"})");
  auto clean = Request();
  clean.clean = true;
  auto refused = m.EnsureRegistration(Context::Background(), "Bearer user", clean, json::object(), false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errors::HTTPStatus(refused.error()), 409);
  EXPECT_EQ(Count("DELETE", "/api/agent_manager/v2/agents/"), 0);
  EXPECT_EQ(File().Oauth.Client.ID, before.Oauth.Client.ID);

  // Unit metadata that sets a request field: refused before any request.
  const auto sent = fake_.Requests().size();
  units_->metadata = {{Local("alpha"), json{{"hostname", "h"}}}};
  auto rewriting =
      m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false);
  ASSERT_FALSE(rewriting);
  EXPECT_EQ(rewriting.error().Message(),
            "ensure agent registration: validating metadata of unit alpha: validating metadata: rewriting "
            "restricted field hostname in registration");
  EXPECT_EQ(fake_.Requests().size(), sent);

  // A second caller while one runs.
  units_->metadata = {};
  units_->onMetadata = [&] {
    units_->onMetadata = nullptr;
    auto second =
        m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false);
    ASSERT_FALSE(second);
    EXPECT_EQ(errors::HTTPStatus(second.error()), 503);
    EXPECT_EQ(second.error().Message(), "ensure agent registration: another registration is in progress");
    auto del = m.DeleteRegistration(Context::Background(), "", true, false, false);
    ASSERT_FALSE(del);
    EXPECT_EQ(errors::HTTPStatus(del.error()), 503);
  };
  EXPECT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
}

TEST_F(ManagerTest, CleanRegistrationDeletesTheOldOneFirst) {
  auto& m = Make();
  auto first = Request();
  first.clusterId = "old-cluster";
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", first, json::object(), false));
  const reg::Data before = File();
  ASSERT_EQ(before.Registration.ClusterID, "old-cluster");
  ASSERT_FALSE(before.Resource.empty());
  ASSERT_TRUE(json::parse(fake_.Requests().front().body).contains("cluster_id"));

  const std::string dryRun = "POST " + std::string(kRegs) + "?dry_run=true";
  const std::string del = "DELETE /api/agent_manager/v2/agents/" + before.ID + "?force=true";
  fake_.Answer(dryRun, 204, "");
  fake_.Answer(del, 204, "");
  const auto sent = fake_.Requests().size();
  auto clean = Request();
  clean.clean = true;
  auto done = m.EnsureRegistration(Context::Background(), "Bearer user", clean, json::object(), false);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(logger_->has("ensure agent registration: deleting old registration with " + fake_.URL()));

  // The dry run, one deletion with the agent's own client, then the registration (the pull loop's
  // requests come in between).
  std::vector<std::string> order;
  std::string registrationBody;
  const auto seen = fake_.Requests();
  for (std::size_t i = sent; i < seen.size(); ++i) {
    const std::string key = seen[i].method + " " + seen[i].target;
    if (key == del) EXPECT_EQ(seen[i].authorization, "Bearer T1");
    if (key == "POST " + std::string(kRegs)) registrationBody = seen[i].body;
    if (key == dryRun || key == del || key == "POST " + std::string(kRegs)) order.push_back(key);
  }
  EXPECT_EQ(order, (std::vector<std::string>{dryRun, del, "POST " + std::string(kRegs)}));
  EXPECT_FALSE(json::parse(registrationBody).contains("cluster_id")) << registrationBody;

  const reg::Data after = File();
  EXPECT_EQ(after.Registration.ClusterID, "");
  EXPECT_EQ(after.ID, before.ID);
  EXPECT_EQ(after.Resource, before.Resource);
  EXPECT_EQ(after.Oauth.Client.ID, "client-9");
  EXPECT_EQ(notifier_->unregistered, 1);
  EXPECT_EQ(units_->sentUnregistration, 1);
  EXPECT_EQ(notifier_->registered, 2);
  EXPECT_EQ(units_->sentRegistration, 2);
}

TEST_F(ManagerTest, ANotifierFailureKeepsTheIssuedCredentials) {
  auto& m = Make();
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  json reissued = json::parse(kRegistered);
  reissued["oauth"] = {{"client_id", "client-10"}, {"client_secret", "secret-10"}};
  fake_.Answer("POST " + std::string(kRegs), 200, reissued.dump());
  notifier_->fail = true;
  auto r = m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "ensure agent registration: notifier is down");
  // The server holds the new client now: reg.yml and the cache keep it, the units hear nothing of it.
  EXPECT_EQ(File().Oauth.Client.Secret, "secret-10");
  EXPECT_EQ(m.GetRegistration().Oauth.Client.ID, "client-10");
  EXPECT_EQ(units_->sentRegistration, 1);
}

TEST_F(ManagerTest, ReadOnlyStorageRefusesBeforeAnyRequest) {
  {
    auto& m = Make();
    ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  }
  files_ = std::make_shared<storage::FileStorage>(true);
  auto& m = Make();
  const reg::Data before = File();
  const auto sent = fake_.Requests().size();

  auto registration =
      m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false);
  ASSERT_FALSE(registration);
  EXPECT_EQ(registration.error().Message(),
            "ensure agent registration: operation restricted in read only mode");
  auto unregistration = m.DeleteRegistration(Context::Background(), "Bearer user", true, false, false);
  ASSERT_FALSE(unregistration);
  EXPECT_EQ(unregistration.error().Message(),
            "deleting agent registration: operation restricted in read only mode");
  units_->local.push_back(Local("beta"));
  m.CheckUnitsConsistency(Context::Background());  // no repeat registration either
  EXPECT_FALSE(m.repeatingRegistration());
  EXPECT_EQ(fake_.Requests().size(), sent);
  EXPECT_EQ(notifier_->unregistered, 0);
  EXPECT_EQ(units_->sentUnregistration, 0);
  EXPECT_EQ(File().Oauth.Client.Secret, before.Oauth.Client.Secret);
  EXPECT_EQ(m.GetRegistration().Registration.Server, before.Registration.Server);

  // A pull still asks, but writes nothing and tells no unit.
  const std::string listing =
      "GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=" + before.ID;
  const json item = {{"unit", "alpha"}, {"name", "a.yml"}, {"id", "c1"}, {"checksum", {{"value", "x"}}}};
  fake_.Answer(listing + "&unit=alpha&unit=beta", 200, json{{"items", {item}}}.dump());
  json withData = item;
  withData["payload"] = {{"data", "YQ=="}};
  fake_.Answer("GET /api/agent_manager/v2/unit_configurations?no_data=false&id=c1", 200,
               json{{"items", {withData}}}.dump());
  auto pulled = m.Pull(Context::Background(), false);
  ASSERT_FALSE(pulled);
  EXPECT_TRUE(pulled.error().Message().ends_with("operation restricted in read only mode"))
      << pulled.error().Message();
  EXPECT_FALSE(stdfs::exists(home_ / "etc" / "alpha" / "a.yml"));
  EXPECT_TRUE(units_->notified.empty());
}

TEST_F(ManagerTest, Unregistration) {
  auto& m = Make();
  ASSERT_TRUE(m.DeleteRegistration(Context::Background(), "", false, false, false));  // nothing to do
  EXPECT_TRUE(logger_->has("deleting agent registration: nothing to do"));
  EXPECT_EQ(units_->sentUnregistration, 0);

  const std::string del = "DELETE /api/agent_manager/v2/agents/" + File().ID + "?force=true";
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool force;
    bool removed;
  };
  const Case cases[] = {
      {"refused, not forced", 500, "boom", false, false},
      {"refused, forced", 500, "boom", true, true},
      {"invalid client", 401, R"({"error":"invalid_client","error_description":"gone"})", false, true},
      {"accepted", 204, "", false, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
    fake_.Answer(del, c.status, c.body);
    auto r = m.DeleteRegistration(Context::Background(), "Bearer user", c.force, false, false);
    EXPECT_EQ(static_cast<bool>(r), c.removed) << c.name;
    const reg::Data after = File();
    EXPECT_EQ(after.Registration.Server.empty(), c.removed) << c.name;
    EXPECT_EQ(m.GetRegistration().Registration.Server.empty(), c.removed) << c.name;
    EXPECT_FALSE(after.ID.empty());
    EXPECT_FALSE(after.Resource.empty());
    if (c.removed) {
      EXPECT_TRUE(units_->external.empty()) << c.name;
      m.PullAsync(Context::Background());
      EXPECT_TRUE(logger_->has("settings pull loop isn't started"));
      // The ended registration's loop may still be finishing its last pull: wait for it to let go.
      auto pulled = m.Pull(Context::Background(), false);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!pulled && pulled.error().Message() == "update unit settings: in progress, try again later" &&
             std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pulled = m.Pull(Context::Background(), false);
      }
      ASSERT_FALSE(pulled);
      EXPECT_EQ(pulled.error().Message(), "update unit settings: no registration");
    } else {
      ASSERT_TRUE(m.DeleteRegistration(Context::Background(), "", false, true, false));  // local only
    }
  }
}

TEST_F(ManagerTest, ReloadWithOverridesAndAFailingNotifier) {
  {
    auto& m = Make();
    ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  }
  setenv("AGENT_GATEWAY_OAUTH_2_CLIENT_ID", "env-id", 1);
  setenv("AGENT_GATEWAY_OAUTH_2_CLIENT_SECRET", "env-secret", 1);
  notifier_->fail = true;
  auto& m = Make();
  unsetenv("AGENT_GATEWAY_OAUTH_2_CLIENT_ID");
  unsetenv("AGENT_GATEWAY_OAUTH_2_CLIENT_SECRET");
  EXPECT_EQ(m.GetID(Context::Background()).oauth2ClientId, "env-id");
  EXPECT_EQ(File().Oauth.Client.ID, "client-9");  // in memory only
  EXPECT_TRUE(logger_->has("ERROR notifier is down"));
  m.PullAsync(Context::Background());
  EXPECT_TRUE(logger_->has("settings pull loop isn't started"));
}

TEST_F(ManagerTest, UnitChangesRepeatTheRegistrationOnce) {
  auto& m = Make();
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  fake_.Answer("GET /api/agent_manager/v2/agents/" + File().ID, 200, R"({"id":"x"})");
  const int before = Count("PUT", kRegs);
  fake_.Answer("POST " + std::string(kRegs), 500, "down");  // the first attempts fail
  units_->local.push_back(Local("beta"));
  m.CheckUnitsConsistency(Context::Background());
  m.CheckUnitsConsistency(Context::Background());
  EXPECT_TRUE(logger_->has("local units was changed, added [beta], deleted []"));
  EXPECT_TRUE(m.repeatingRegistration());
  fake_.Answer("POST " + std::string(kRegs), 200, kRegistered);
  for (int i = 0; i < 200 && m.repeatingRegistration(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(m.repeatingRegistration());
  EXPECT_EQ(Count("PUT", kRegs), before + 1);
  EXPECT_TRUE(logger_->has("repeating registration finished successfully"));
}

TEST_F(ManagerTest, ANewInstallerVersionRepeatsTheRegistration) {
  auto& m = Make();
  ASSERT_TRUE(m.EnsureRegistration(Context::Background(), "Bearer user", Request(), json::object(), false));
  fake_.Answer("GET /api/agent_manager/v2/agents/" + File().ID, 200,
               R"({"id":"x","installer_version":{"current":{"release_id":"1.2.0","build":"5"}}})");
  m.CheckUnitsConsistency(Context::Background());
  EXPECT_TRUE(logger_->has("local () and registered (1.2.0+5) installer versions are different"));
  for (int i = 0; i < 200 && m.repeatingRegistration(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(Count("PUT", kRegs), 2);

  std::ofstream(fs::DataFile("installer.version"))
      << "MAJOR_VERSION=1\nMINOR_VERSION=2\nPATCH_VERSION=0\nBUILD_NUMBER=5\n";
  m.CheckUnitsConsistency(Context::Background());
  EXPECT_TRUE(logger_->has("registration is actual"));
  EXPECT_FALSE(m.repeatingRegistration());
}

}  // namespace
}  // namespace ovmera::etc
