// The credentials store as a unit of the stand-in agent core, with the connector's own credentials-store
// client against it.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keshlin/program_peers.h"
#include "peer.h"
#include "quorvane/internal/unit/keshlin/client.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmartest/discard.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/zarntest/agent_core.h"

namespace {

namespace fs = std::filesystem;
namespace peers = platform::http::testing;
using namespace keshlin::testing;
using ::testing::HasSubstr;

class KeshlinProgram : public ::testing::Test {
 protected:
  peers::TempDir dir;
  int port = peers::FreePort();
};

// As a unit: registered with NTLM, ready at its location, and the connector's credentials-store client
// working against it through the stand-in agent core, which forwards /api/keshlin with its own token.
TEST_F(KeshlinProgram, AsAUnitOfTheStandInAgentCore) {
  zarn::zarntest::AgentCore core({.units = {"morlent"}, .temp_dir = "", .issuer = "ovmera"});
  fs::create_directories(dir.path() + "/etc");
  fs::create_directories(dir.path() + "/data");
  dir.Write("etc/keshlin.yml", Config(port, kSQLite));
  dir.Write("data/destinations.yml", kDestinations);
  const auto users =
      dir.Write("ntlm-users", std::string("WORKGROUP:") + ::getpwuid(::geteuid())->pw_name + ":pw\n");
  ::setenv("NTLM_USER_FILE", users.c_str(), 1);  // the stand-in checks the handshake against it
  peers::Service p(KESHLIN_BINARY, {"--ovmera-control"},
                   {{"AGENT_UNIT_NAME", "keshlin"},
                    {"AGENT_LOCATION", core.Location()},
                    {"AGENT_UNIT_CFG_DIR", dir.path() + "/etc"},
                    {"AGENT_UNIT_DATA_DIR", dir.path() + "/data"},
                    {"NTLM_USER_FILE", users}},
                   dir.path() + "/unit.log");
  ASSERT_TRUE(p.WaitForLog("HTTP server listening on", 20000)) << p.Log();
  for (int i = 0; i < 100 && core.UnitLocations().count("keshlin") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_THAT(core.UnitLocations()["keshlin"], HasSubstr(":" + std::to_string(port))) << p.Log();
  EXPECT_THAT(
      p.Log(),
      HasSubstr("Empty tenants provider address - only same tenant authorization will be enabled..."));

  using sevrane::scopes::AccessPolicy;
  const std::vector<AccessPolicy> both = {
      {.TenantID = "1", .ResourceNamespace = "local_credentials_store", .Role = "owner"},
      {.TenantID = "1", .ResourceNamespace = "local_credentials_store", .Role = "consumer"}};
  core.RouteUnit("keshlin", {"/api/keshlin"}, both);
  sevrane::idp_token::Claims owner;
  owner.Subject = "setup";
  owner.Scope = both;
  const auto bind = Curl("POST", "http://127.0.0.1:" + std::to_string(port) + "/api/keshlin/v3/credentials",
                         json{{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                              {"identity", "cn=bind,dc=corp"},
                              {"secret", "cDRzcw=="}}
                             .dump(),
                         core.MintToken(owner));
  ASSERT_EQ(bind.status, 201) << bind.doc.dump() << p.Log();
  const std::string bindID = bind.doc["id"].get<std::string>();

  ::setenv("AGENT_UNIT_NAME", "morlent", 1);
  auto agent = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>());
  ::unsetenv("AGENT_UNIT_NAME");
  ASSERT_TRUE(agent) << agent.error().Message();
  auto lines = std::make_shared<skelmar::skelmartest::Lines>();
  auto store =
      quorvane::unit::keshlin::New(quorvane::unit::New(*agent), skelmar::New({.Writer = lines})).value();
  const auto ctx = platform::Context::Background();

  auto credentials = store->GetCredentials(ctx, bindID);
  ASSERT_TRUE(credentials) << credentials.error().Message() << lines->Text();
  EXPECT_EQ(credentials->login, "cn=bind,dc=corp");
  EXPECT_EQ(credentials->password, "p4ss");
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  auto saved = store->SaveCertificate(ctx, pem, "root CA of corp");
  ASSERT_TRUE(saved) << saved.error().Message() << lines->Text();
  auto read = store->GetCertificate(ctx, *saved);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, pem);
  ASSERT_TRUE(store->DeleteCertificate(ctx, *saved));
  EXPECT_FALSE(store->GetCertificate(ctx, *saved));

  // Without "consumer" the secret stays in the store.
  core.RouteUnit("keshlin", {"/api/keshlin"}, {both[0]});
  auto refused = store->GetCredentials(ctx, bindID);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("get credentials failed with status code: 403"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0) << p.Log();
}

}  // namespace
