// The connector's credentials-store client against the credentials store as a unit: through the real agent
// core of the whole system, as the connector's unit morlent, and through the stand-in agent core for a role
// taken away while the client is connected, which the real one cannot be made to do.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "keshlin/program_peers.h"
#include "peer.h"
#include "platform/file.h"
#include "quorvane/internal/unit/keshlin/client.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmartest/discard.h"
#include "system.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/zarntest/agent_core.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
namespace peers = platform::http::testing;
using nlohmann::json;
using ::testing::HasSubstr;

const json kBindCredentials = {{"scope", {{"type", "generic"}, {"subtype", "password"}}},
                               {"identity", "cn=bind,dc=corp"},
                               {"secret", "cDRzcw=="}};

// The connector's credentials-store client, connected to the agent core at location as the unit morlent
// with the key pair in morlent's data folder data (the shared key pair when it holds none), as the connector
// program connects.
struct Connector {
  Connector(const std::string& location, const std::string& data) {
    ::setenv("AGENT_UNIT_NAME", "morlent", 1);
    ::setenv("AGENT_UNIT_DATA_DIR", data.c_str(), 1);
    auto agent = zarn::Connect(location, std::make_shared<zarn::AuthUnitKeypair>());
    ::unsetenv("AGENT_UNIT_DATA_DIR");
    ::unsetenv("AGENT_UNIT_NAME");
    if (!agent) {
      ADD_FAILURE() << agent.error().Message();
      return;
    }
    store =
        quorvane::unit::keshlin::New(zarn::NewUnitClient(*agent), skelmar::New({.Writer = lines})).value();
  }

  std::shared_ptr<skelmar::skelmartest::Lines> lines = std::make_shared<skelmar::skelmartest::Lines>();
  std::shared_ptr<quorvane::unit::keshlin::Client> store;
};

// The system under the real agent core, with the bind credentials an administrator kept in the store and
// the connector's client connected as morlent with the roles the agent core grants it.
class KeshlinThroughTheAgentCore : public ::testing::Test {
 protected:
  void Start() {
    sys.Start();
    const auto bind = sys.Core("POST", "/api/keshlin/v3/credentials?tenant_id=1", kBindCredentials);
    ASSERT_EQ(bind.status, 201) << bind.body << sys.UnitLogs();
    bindID = bind.Doc()["id"].get<std::string>();
    connector = std::make_unique<Connector>(sys.Location(), (sys.Home() / "var" / "morlent").string());
    ASSERT_TRUE(connector->store);
  }

  peers::TempDir dir;
  dirlink::system::System sys{dir.path(), "http://127.0.0.1:1/cb"};
  std::string bindID;
  std::unique_ptr<Connector> connector;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(KeshlinThroughTheAgentCore, TheConnectorsClientReadsCredentialsAndKeepsCertificates) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_THAT(
      sys.UnitLog("keshlin"),
      HasSubstr("Empty tenants provider address - only same tenant authorization will be enabled..."));
  auto& store = *connector->store;
  auto credentials = store.GetCredentials(ctx, bindID);
  ASSERT_TRUE(credentials) << credentials.error().Message() << connector->lines->Text() << sys.UnitLogs();
  EXPECT_EQ(credentials->login, "cn=bind,dc=corp");
  EXPECT_EQ(credentials->password, "p4ss");

  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  auto saved = store.SaveCertificate(ctx, pem, "root CA of corp");
  ASSERT_TRUE(saved) << saved.error().Message() << connector->lines->Text();
  auto read = store.GetCertificate(ctx, *saved);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, pem);
  ASSERT_TRUE(store.DeleteCertificate(ctx, *saved));
  EXPECT_FALSE(store.GetCertificate(ctx, *saved));
}

// With roles that grant morlent "owner" but not "consumer", the secret stays in the store.
TEST_F(KeshlinThroughTheAgentCore, WithoutConsumerTheSecretStaysInTheStore) {
  const auto roles = sys.Home() / "var" / "ovmera" / "roles.yaml";
  std::string text = dirlink::system::ReadText(roles);
  const std::string consumer = "      - \"local_credentials_store::consumer\"\n";
  const auto at = text.find(consumer, text.find("  morlent:"));
  ASSERT_NE(at, std::string::npos) << text;
  ASSERT_TRUE(platform::ReplaceFile(roles, text.erase(at, consumer.size()), fs::perms(0600)));
  ASSERT_NO_FATAL_FAILURE(Start());
  auto refused = connector->store->GetCredentials(ctx, bindID);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("get credentials failed with status code: 403"));
}

// A route that loses "consumer" while the connector's client is connected and has read the secret: the real
// agent core fixes morlent's roles when it starts (roles.yaml, or a registration's), so it cannot take the
// role away from a client that holds it; the stand-in routes as the test tells it.
TEST(KeshlinUnderTheStandInAgentCore, ARouteThatLosesConsumerRefusesAConnectedClient) {
  peers::TempDir dir;
  const int port = peers::FreePort();
  zarn::zarntest::AgentCore core({.units = {"morlent"}, .temp_dir = "", .issuer = "ovmera"});
  fs::create_directories(dir.path() + "/etc");
  fs::create_directories(dir.path() + "/data");
  dir.Write("etc/keshlin.yml", keshlin::testing::Config(port, keshlin::testing::kSQLite));
  dir.Write("data/destinations.yml", keshlin::testing::kDestinations);
  const auto users =
      dir.Write("ntlm-users", std::string("WORKGROUP:") + ::getpwuid(::geteuid())->pw_name + ":pw\n");
  ::setenv("NTLM_USER_FILE", users.c_str(), 1);  // the stand-in checks the handshake against it
  peers::Service p(test_paths::KeshlinBinary(), {"--ovmera-control"},
                   {{"AGENT_UNIT_NAME", "keshlin"},
                    {"AGENT_LOCATION", core.Location()},
                    {"AGENT_UNIT_CFG_DIR", dir.path() + "/etc"},
                    {"AGENT_UNIT_DATA_DIR", dir.path() + "/data"},
                    {"NTLM_USER_FILE", users}},
                   dir.path() + "/unit.log");
  ASSERT_TRUE(p.WaitForLog("HTTP server listening on", 20000)) << p.Log();

  using sevrane::scopes::AccessPolicy;
  const std::vector<AccessPolicy> both = {
      {.TenantID = "1", .ResourceNamespace = "local_credentials_store", .Role = "owner"},
      {.TenantID = "1", .ResourceNamespace = "local_credentials_store", .Role = "consumer"}};
  core.RouteUnit("keshlin", {"/api/keshlin"}, both);
  sevrane::idp_token::Claims owner;
  owner.Subject = "setup";
  owner.Scope = both;
  const auto bind = keshlin::testing::Curl(
      "POST", "http://127.0.0.1:" + std::to_string(port) + "/api/keshlin/v3/credentials",
      kBindCredentials.dump(), core.MintToken(owner));
  ASSERT_EQ(bind.status, 201) << bind.doc.dump() << p.Log();
  const std::string bindID = bind.doc["id"].get<std::string>();

  Connector connector(core.Location(), "");
  ASSERT_TRUE(connector.store);
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(connector.store->GetCredentials(ctx, bindID)) << connector.lines->Text() << p.Log();
  core.RouteUnit("keshlin", {"/api/keshlin"}, {both[0]});
  auto refused = connector.store->GetCredentials(ctx, bindID);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), HasSubstr("get credentials failed with status code: 403"));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(15000), 0) << p.Log();
}

}  // namespace
