// The agent, unit and registration endpoints on the local server with the real services behind them: the
// identity provider, the unit supervisor with test unit programs, and the registration manager against a
// fake management server. curl is the outside caller (Basic with the test accounts: alice is an
// administrator), and the units' own client speaks to the server as a unit would.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "idp_config.h"
#include "ovmera/internal/comm/routes.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/comm/units_api.h"
#include "ovmera/internal/etc/tests/fixture.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/manager.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "ovmera/internal/units/tests/recording_notifier.h"
#include "ovmera/internal/units/tests/standalone_unit.h"
#include "peer.h"
#include "platform/http/tests/test_server.h"
#include "platform/os/tests/test_accounts.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "test_paths.h"

namespace ovmera::comm {
namespace {

namespace stdfs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using platform::Context;
using units::testing::eventually;
using units::testing::standaloneUnit;

const auto bg = Context::Background();

struct Reply {
  int status = 0;
  std::string body;
  json doc() const { return json::parse(body, nullptr, false); }
};

// The registration manager's view of the units: their records, with the managed-machine flag of every
// metadata collection kept.
class recordingUnits final : public etc::Units {
 public:
  explicit recordingUnits(std::shared_ptr<units::Manager> m) : m_(std::move(m)) {}
  platform::Result<std::vector<units::UnitMetadata>> GetRegistrationMetadata(const Context& ctx,
                                                                             bool fromBrimwald) override {
    flags.push_back(fromBrimwald);
    return m_->GetRegistrationMetadata(ctx, fromBrimwald);
  }
  std::vector<units::Unit> GetUnits(const Context& ctx) override { return m_->GetUnits(ctx); }
  platform::Result<std::vector<units::UnitMetadata>> GetUnregistrationMetadata(const Context& ctx,
                                                                               bool fromBrimwald) override {
    return m_->GetUnregistrationMetadata(ctx, fromBrimwald);
  }
  platform::Result<void> NotifyOnUpdate(const Context&, const std::string&,
                                        const std::vector<UnitConfiguration>&) override {
    return {};
  }
  platform::Result<void> SendRegistrationMetadata(const Context& ctx, const json& metadata,
                                                  bool fromBrimwald) override {
    return m_->SendRegistrationMetadata(ctx, metadata, fromBrimwald);
  }
  platform::Result<void> SendUnregistrationMetadata(const Context& ctx, const json& metadata,
                                                    bool fromBrimwald) override {
    return m_->SendUnregistrationMetadata(ctx, metadata, fromBrimwald);
  }
  platform::Result<void> SetExternalUnits(const Context&, const std::vector<Unit>&) override { return {}; }

  std::vector<bool> flags;

 private:
  std::shared_ptr<units::Manager> m_;
};

class AgentEndpointsTest : public units::testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    stdfs::create_directories(fs::StateDir());
    stdfs::create_directories(fs::BinDir());
    stdfs::copy_file(test_paths::TestunitBinary(), stdfs::path(fs::BinDir()) / "testunit");
    unitFile("alpha.unit", "name: alpha\nlocation: " + alpha_.url() +
                               "\nroutes: [/api/alpha]\nevent-endpoint: /event\nstandby-endpoint: /standby\n"
                               "hooks: {registration: {pre: /metadata/pre}}\n");
    unitFile("m.unit", "name: m\ncmd: testunit\nargs: [--serve]\nroutes: [/api/m]\n");
    // Started on request; reports itself through the units' client.
    unitFile("z.unit", "name: z\ncmd: testunit\nargs: [--serve, --no-report]\non-demand-start: true\n");
    unitFile("ext.ext.unit", "name: ext\nexternal: true\nlocation: http://127.0.0.1:1\nroutes: [/x]\n");

    units_ = *units::NewManager(
        false, [this] { return receiver_.URL(""); }, unitsLog_, files_, 0s, 0);
    units_->Wire(std::make_shared<units::testing::recordingNotifier>(),
                 std::make_shared<units::testing::bearerForwarder>(), nullptr);
    ASSERT_TRUE(units_->Startup());

    auto cfg = comm::testing::TestIdpConfig(f_.logger, [m = units_](std::string_view name) {
      return m->IsUnit({std::string(name), false});
    });
    cfg.generateSharedKeys = true;
    idp_ = PLATFORM_TRY_OR_FAIL(idp::NewManager(std::move(cfg)));

    auto files = std::make_shared<storage::FileStorage>(false);
    ASSERT_TRUE(etc::EnsureID(*files));
    fake_.Answer("POST /idp/token", 200, R"({"token_type":"Bearer","access_token":"T1"})");
    fake_.Answer("POST " + std::string(etc::etctest::kRegs), 200, etc::etctest::kRegistered);
    fake_.Answer("PUT " + std::string(etc::etctest::kRegs) + "/r-1", 204, "");
    regUnits_ = std::make_shared<recordingUnits>(units_);
    etc::ManagerOptions options{.pullLoopDisabled = true};
    options.transport = platform::http::NewTransport();
    settings_ = std::make_shared<etc::Manager>(regUnits_, f_.logger, files, std::move(options));
    settings_->Wire(nullptr, std::make_shared<etc::etctest::FakeNotifier>(),
                    std::make_shared<etc::etctest::TestForwarder>(fake_.URL()));
    ASSERT_TRUE(settings_->ReloadRegistration());

    auto config = f_.Config();
    config.NoLocal = true;
    config.Connections->Proxy = {.HTTP = "http://proxy:3128", .HTTPS = "", .NoProxy = "localhost"};
    server_ = PLATFORM_TRY_OR_FAIL(NewHTTPServer(config));
    server_->Wire([m = units_](const dto::UnitKey& key) { return m->IsUnit(key); }, nullptr);
    SetupRestAPI(*server_, NewUnitsAPI(units_), settings_, idp_, nullptr, {});
    ASSERT_TRUE(server_->Bind());
    ASSERT_TRUE(server_->ServeAsync());
    base_ = server_->Location();
  }
  void TearDown() override {
    server_->Shutdown(bg);
    settings_.reset();
    (void)units_->Shutdown(bg);
    idp_->Shutdown();
    if (HasFailure())
      for (const auto& line : f_.logger->lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    LayoutTest::TearDown();
  }

  static void unitFile(const std::string& name, const std::string& yaml) {
    std::ofstream(stdfs::path(fs::StateDir()) / name) << yaml;
  }
  // curl with args; the status and body of the last response.
  Reply curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "--max-time", "20"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-w", "\n::%{http_code}"});
    const auto out = platform::http::testing::RunProgramApart(argv, {}, "LD_PRELOAD", 30000).out;
    Reply r;
    const auto mark = out.rfind("\n::");
    if (mark == std::string::npos) return r;
    r.status = std::stoi(out.substr(mark + 3));
    r.body = out.substr(0, mark);
    return r;
  }
  Reply admin(const std::string& method, const std::string& path, std::vector<std::string> more = {}) {
    more.insert(more.begin(), {"-u", "alice:alicepw", "-X", method, base_ + path});
    return curl(std::move(more));
  }
  // A bearer token of the unit name, as its own client would hold it.
  std::string unitToken(const std::string& name) {
    Claims caller;
    caller.Subject = name;
    caller.Scope = {{.Role = "local_unit"}};
    auto client = idp_->RegisterLocalClient(bg, caller, name);
    EXPECT_TRUE(client) << client.error().Message();
    auto token = idp_->IssueToken(bg, client->client_id, client->client_secret, {});
    EXPECT_TRUE(token) << token.error().Message();
    return token->access_token;
  }
  int events(const standaloneUnit& u) {
    int n = 0;
    for (const auto& g : u.got()) n += g.rfind("PUT /event delete_agent", 0) == 0;
    return n;
  }

  standaloneUnit alpha_{"alpha", {"--refuse", "/standby"}};
  testing::ServerFixture f_;
  storage::FileStorage files_{false};
  std::shared_ptr<units::testing::recordingLogger> unitsLog_ = units::testing::recordingLogger::make();
  std::shared_ptr<units::Manager> units_;
  // Where the managed test units report themselves: straight to the supervisor.
  platform::http::testing::TestServer receiver_{
      {.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
        const std::string prefix = "/api/agent/v1/units/";
        auto report = platform::ParseJson<ovmera::Unit>(platform::http::ReadBody(r).value_or(""));
        const std::string name = r.url.path.substr(std::min(prefix.size(), r.url.path.size()));
        w.WriteHeader(report && units_->UpdateUnit(bg, name, *report, name) ? 200 : 400);
      }}};
  std::shared_ptr<idp::Manager> idp_;
  reg::regtest::FakeServer fake_;
  std::shared_ptr<recordingUnits> regUnits_;
  std::shared_ptr<etc::Manager> settings_;
  std::unique_ptr<HTTPServer> server_;
  std::string base_;
};

TEST_F(AgentEndpointsTest, StatusAndEnvironment) {
  const auto status = curl({base_ + "/api/agent/v1/status"}).doc();
  EXPECT_EQ(status["location"], base_);
  EXPECT_EQ(status["state"], "ready");
  EXPECT_EQ(status["version"], "0.0.0");
  EXPECT_EQ(status["build"], "dev");
  EXPECT_EQ(status["pid"], ::getpid());
  EXPECT_TRUE(status["uptime"].get<std::string>().ends_with("s")) << status.dump();
  EXPECT_FALSE(status["runtime"].get<std::string>().empty());

  const auto top = curl({base_ + "/api/agent/v1/env"}).doc();
  EXPECT_EQ(top["homeDirectory"], fs::DataDir());
  EXPECT_EQ(top["tempDirectory"], fs::TempDir());
  EXPECT_EQ(top["logDirectory"], fs::LogDir());
  EXPECT_EQ(top["configPath"], fs::ConfigFile());
  EXPECT_EQ(top["proxy"], json({{"http", "http://proxy:3128"}, {"https", ""}, {"noProxy", "localhost"}}));

  const auto all = curl({base_ + "/api/agent/v1/env?all=true"}).doc();
  EXPECT_EQ(all["agent"], top);
  ASSERT_TRUE(all["units"].is_object()) << all.dump();
  EXPECT_EQ(all["units"].size(), 3u);  // alpha, m and z; not the external unit
  EXPECT_EQ(all["units"]["m"]["libraryDirectory"], fs::UnitLibDir("m"));
  EXPECT_EQ(all["units"]["m"]["workingDirectory"], fs::UnitStateDir("m"));

  EXPECT_EQ(curl({base_ + "/api/agent/v1/env?unit=m"}).doc(), all["units"]["m"]);
  const auto missing = curl({base_ + "/api/agent/v1/env?unit=ext&all=true"});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.doc()["debug"]["msg"], "unit not found");
}

TEST_F(AgentEndpointsTest, UnitListAndOneUnit) {
  EXPECT_EQ(curl({base_ + "/api/agent/v1/units"}).status, 401);
  const auto list = admin("GET", "/api/agent/v1/units").doc();
  ASSERT_TRUE(list.is_array()) << list.dump();
  std::map<std::string, json> byName;
  for (const auto& u : list) byName[u["Name"].get<std::string>() + (u["External"] ? "+" : "")] = u;
  ASSERT_EQ(byName.size(), 4u) << list.dump();
  EXPECT_EQ(byName["m"]["Cmd"], (stdfs::path(fs::BinDir()) / "testunit").string());
  EXPECT_EQ(byName["ext+"]["StartTime"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(byName["ext+"]["Routes"], json({"/x"}));

  struct Case {
    std::string path;
    int status;
    bool external;
  } cases[] = {
      {"/api/agent/v1/units/ext?external=true", 200, true},
      {"/api/agent/v1/units/ext", 404, false},
      {"/api/agent/v1/units/m", 200, false},
      {"/api/agent/v1/units/m?external=1", 404, false},
  };
  for (const auto& c : cases) {
    const auto r = admin("GET", c.path);
    EXPECT_EQ(r.status, c.status) << c.path << " " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.doc()["external"], c.external) << c.path;
    }
  }
}

TEST_F(AgentEndpointsTest, UnitCommands) {
  ASSERT_EQ(admin("PUT", "/api/agent/v1/units/m/started").status, 200);
  EXPECT_EQ(admin("GET", "/api/agent/v1/units/m").doc()["state"], "ready");
  // Only "1" and "true" force a kill; "TRUE" is a plain stop.
  struct Case {
    std::string force;
    std::string line;
  } cases[] = {{"1", "synchronous kill"}, {"true", "synchronous kill"}, {"TRUE", "synchronous stop"}};
  for (const auto& c : cases) {
    const auto before = unitsLog_->lines().size();
    ASSERT_EQ(admin("PUT", "/api/agent/v1/units/m/stopped?force=" + c.force).status, 200) << c.force;
    const auto lines = unitsLog_->lines();
    const bool seen = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                  [&](const std::string& l) { return l.find(c.line) != std::string::npos; });
    EXPECT_TRUE(seen) << c.force;
    EXPECT_EQ(admin("GET", "/api/agent/v1/units/m").doc()["state"], "stopped");
    ASSERT_EQ(admin("PUT", "/api/agent/v1/units/m/started").status, 200);
  }
  EXPECT_EQ(admin("PUT", "/api/agent/v1/units/m/disabled").status, 200);
  EXPECT_TRUE(eventually([&] { return admin("GET", "/api/agent/v1/units/m").doc()["disabled"] == true; }));
  EXPECT_EQ(admin("PUT", "/api/agent/v1/units/m/enabled").status, 200);
  for (const std::string op : {"started", "stopped", "enabled", "disabled"}) {
    const auto r = admin("PUT", "/api/agent/v1/units/nobody/" + op);
    EXPECT_EQ(r.status, 404) << op;
    EXPECT_EQ(r.doc()["code"], "NOT_FOUND") << op;
  }

  // A unit reports only for itself; an administrator for any.
  const std::string mToken = unitToken("m");
  const auto foreign = curl({"-X", "PUT", "-H", "Authorization: Bearer " + mToken, "--data-binary",
                             R"({"location":"http://127.0.0.1:9"})", base_ + "/api/agent/v1/units/alpha"});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.doc()["code"], "ACCESS_DENIED");
  EXPECT_EQ(curl({"-X", "PUT", "-H", "Authorization: Bearer " + mToken, "--data-binary", "x",
                  base_ + "/api/agent/v1/units/alpha/pubkey"})
                .status,
            403);
  // A name no file can carry is refused as the caller's mistake, without the data folder in the answer.
  for (const std::string name : {std::string("a%2Fb"), std::string(300, 'a')}) {
    const auto refused = admin("PUT", "/api/agent/v1/units/" + name + "/pubkey", {"--data-binary", "x"});
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.body.find("/var/"), std::string::npos) << refused.body;
  }

  // Attachment of a unit that runs on its own, then a reload that keeps the table as the files say.
  standaloneUnit extra("extra");
  EXPECT_EQ(
      admin("POST", "/api/agent/v1/units/attached", {"--data-binary", R"({"url":")" + extra.url() + "\"}"})
          .status,
      200);
  EXPECT_EQ(admin("GET", "/api/agent/v1/units/extra").doc()["location"], extra.url());
  EXPECT_EQ(admin("POST", "/api/agent/v1/units/attached", {"--data-binary", "{}"}).status, 400);
  EXPECT_EQ(admin("PUT", "/api/agent/v1/units/reload").status, 200);
}

TEST_F(AgentEndpointsTest, StandbyRefusedRepliesTheStateThatHolds) {
  // alpha refuses its standby switch: the reply tells the state that still holds.
  const auto r = admin("PUT", "/api/agent/v1/state/standby", {"--data-binary", R"({"standby":true})"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"standby":false})");
  EXPECT_TRUE(f_.logger->has("ERROR put standby: "));
  EXPECT_EQ(admin("PUT", "/api/agent/v1/state/standby", {"--data-binary", "{"}).status, 400);
}

TEST_F(AgentEndpointsTest, RegistrationAndItsEvents) {
  EXPECT_EQ(curl({base_ + "/api/agent/v1/registration/zmq"}).body, "{}");
  EXPECT_EQ(curl({base_ + "/api/agent/v1/registration/metadata"}).body, "{}");
  const auto unregistered = admin("GET", "/api/agent/v1/registration");
  EXPECT_EQ(unregistered.body, R"({"cloud":false,"server":"","tenantId":"","emergencyUpdateURL":""})");
  const auto id = admin("GET", "/api/agent/v1/id").doc();
  EXPECT_FALSE(id["id"].get<std::string>().empty());

  // zmqClient becomes zmq_agent_public_key; "brimwald" in other letter case is not that unit.
  const std::string body = R"({"server":")" + fake_.URL() + R"(","zmqClient":{"publicKey":"K"},"extra":1})";
  const auto put = admin(
      "PUT", "/api/agent/v1/registration",
      {"-H", "X-Unit-Name: Brimwald", "-H", "X-Forward-Authorization: Bearer user", "--data-binary", body});
  ASSERT_EQ(put.status, 200) << put.body;
  EXPECT_EQ(put.doc()["tenantName"], "Tenant");
  EXPECT_EQ(put.doc()["server"], fake_.URL());
  json sent;
  for (const auto& seen : fake_.Requests())
    if (seen.method == "POST" && seen.target == etc::etctest::kRegs) sent = json::parse(seen.body);
  EXPECT_EQ(sent["zmq_agent_public_key"], "K") << sent.dump();
  EXPECT_FALSE(sent.contains("zmqClient"));
  EXPECT_EQ(sent["extra"], 1);
  // Told before the reply; the unit's line reaches this test through its output pipe a moment later.
  EXPECT_TRUE(eventually([&] { return events(alpha_) == 1; })) << events(alpha_);
  EXPECT_EQ(admin("GET", "/api/agent/v1/registration").doc()["tenantName"], "Tenant");

  // Both members present: both go on unchanged; the managed-machine unit's own request skips its metadata.
  const std::string both =
      R"({"server":")" + fake_.URL() + R"(","zmqClient":{"publicKey":"K"},"zmq_agent_public_key":"Z"})";
  ASSERT_EQ(admin("PUT", "/api/agent/v1/registration", {"-H", "X-Unit-Name: brimwald", "--data-binary", both})
                .status,
            200);
  for (const auto& seen : fake_.Requests())
    if (seen.method == "POST" && seen.target == etc::etctest::kRegs) sent = json::parse(seen.body);
  EXPECT_EQ(sent["zmq_agent_public_key"], "Z");
  EXPECT_EQ(sent["zmqClient"], json({{"publicKey", "K"}}));
  EXPECT_EQ(regUnits_->flags, (std::vector<bool>{false, true}));
  EXPECT_TRUE(eventually([&] { return events(alpha_) == 2; })) << events(alpha_);

  // A refused registration tells no unit.
  fake_.Answer("POST " + std::string(etc::etctest::kRegs), 500, R"({"error":"down"})");
  const auto refused = admin("PUT", "/api/agent/v1/registration",
                             {"--data-binary", R"({"server":")" + fake_.URL() + R"(","clean":true})"});
  EXPECT_GE(refused.status, 400) << refused.body;
  EXPECT_EQ(events(alpha_), 2);
  EXPECT_EQ(admin("PUT", "/api/agent/v1/registration", {"--data-binary", R"({"zmqClient":"K"})"}).status,
            500);

  const auto deleted = admin("DELETE", "/api/agent/v1/registration?force=true");
  EXPECT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_TRUE(eventually([&] { return events(alpha_) == 3; })) << events(alpha_);
  EXPECT_EQ(admin("GET", "/api/agent/v1/registration").doc()["server"], "");
}

// Nested documents are refused before anything recurses into them: a registration nested past the bound
// (or 100,000 objects deep) is bad input, one at the bound goes to the management server as it came.
TEST_F(AgentEndpointsTest, RegistrationNestedPastTheBoundIsRefused) {
  const auto nestedExtra = [&](int depth) {
    return R"({"server":")" + fake_.URL() + R"(","extra":)" + std::string(depth - 1, '[') +
           std::string(depth - 1, ']') + "}";
  };
  std::string objects;
  // As deep as a body within the route's bound can nest (64 KiB).
  for (int i = 0; i < 13000; ++i) objects += R"({"a":)";
  const struct {
    const char* name;
    std::string body;
    int status;
  } cases[] = {
      {"13,000 nested objects", objects, 400},
      {"one level past the bound", nestedExtra(129), 400},
      {"at the bound", nestedExtra(128), 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto put =
        admin("PUT", "/api/agent/v1/registration", {"--data-binary", "@" + f_.Write("body", c.body)});
    EXPECT_EQ(put.status, c.status) << put.body;
    EXPECT_EQ(admin("GET", "/api/agent/v1/registration").status, 200);
  }
  json sent;
  for (const auto& seen : fake_.Requests())
    if (seen.method == "POST" && seen.target == etc::etctest::kRegs) sent = json::parse(seen.body);
  EXPECT_EQ(sent["extra"], json::parse(std::string(127, '[') + std::string(127, ']')));
}

TEST_F(AgentEndpointsTest, SettingsPull) {
  const auto async = admin("POST", "/api/agent/v1/commands/settings/pull?async=true&force=true");
  EXPECT_EQ(async.status, 200);
  EXPECT_FALSE(f_.logger->has("failed to update roles on pull"));
  // Not registered: the pull itself fails.
  const auto unregistered = admin("POST", "/api/agent/v1/commands/settings/pull");
  EXPECT_EQ(unregistered.status, 500);
  EXPECT_EQ(unregistered.doc()["debug"]["msg"], "update unit settings: no registration");
  ASSERT_EQ(
      admin("PUT", "/api/agent/v1/registration", {"--data-binary", R"({"server":")" + fake_.URL() + R"("})"})
          .status,
      200);
  fake_.Answer("GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=" +
                   admin("GET", "/api/agent/v1/id").doc()["id"].get<std::string>() +
                   "&unit=alpha&unit=m&unit=z",
               200, R"({"items":[]})");
  const auto sync = admin("POST", "/api/agent/v1/commands/settings/pull?force=1");
  EXPECT_EQ(sync.status, 200) << sync.body;
  // The identity provider knows no upstream server here, so its roles cannot be refreshed.
  EXPECT_TRUE(f_.logger->has("WARN failed to update roles on pull: "));
}

TEST_F(AgentEndpointsTest, UnitClientAgainstTheServer) {
  ASSERT_EQ(admin("PUT", "/api/agent/v1/units/z/started?async=1").status, 200);
  ASSERT_TRUE(eventually([&] { return admin("GET", "/api/agent/v1/units/z").doc()["state"] == "running"; }));
  ::setenv("AGENT_UNIT_NAME", "z", 1);
  auto client = zarn::Connect(base_, std::make_shared<zarn::AuthSharedKeypair>());
  ::unsetenv("AGENT_UNIT_NAME");
  ASSERT_TRUE(client) << client.error().Message();
  ::setenv("AGENT_UNIT_NAME", "z", 1);
  const auto ready = (*client)->NotifyReady(bg, 4711);
  EXPECT_TRUE(ready) << ready.error().Message();
  EXPECT_TRUE(eventually([&] {
    return admin("GET", "/api/agent/v1/units/z").doc()["location"] == "http://localhost:4711";
  })) << admin("GET", "/api/agent/v1/units/z").body;

  const auto pem = platform::http::testing::RunProgramApart(
      {"/bin/sh", "-c",
       "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null | openssl pkey -pubout"},
      {}, "LD_PRELOAD", 30000);
  ASSERT_EQ(pem.status, 0);
  // A unit that signs with the shared key cannot show that it is this unit: only an administrator, or a
  // token signed with the unit's own stored key, sets the key that checks its sign-ins.
  const auto sent = (*client)->SendPublicKey(bg, pem.out);
  EXPECT_FALSE(sent);
  EXPECT_FALSE(stdfs::exists(fs::DataFile("z.pub")));

  const auto described = (*client)->Describe(bg);
  ASSERT_TRUE(described) << described.error().Message();
  EXPECT_EQ(described->Server.Location, base_);
  EXPECT_EQ(described->Server.Version, "0.0.0");
  EXPECT_FALSE(described->Server.ID.empty());
  EXPECT_EQ(described->Registration.Location, "");

  const auto bearer = (*client)->AuthToken(bg);
  ASSERT_TRUE(bearer) << bearer.error().Message();
  std::vector<std::string> roles;
  const auto verified = (*client)->VerifyToken(
      bg, *bearer, [&](const std::string&, const std::string&, const std::string&, const std::string& role) {
        roles.push_back(role);
        return role == "local_unit" ? zarn::kScopeAllow : zarn::kScopeContinue;
      });
  ::unsetenv("AGENT_UNIT_NAME");
  ASSERT_TRUE(verified) << verified.error().Message();
  EXPECT_EQ(*verified, zarn::kScopeAllow);
  EXPECT_EQ(roles, std::vector<std::string>{"local_unit"});
}

}  // namespace
}  // namespace ovmera::comm

int main(int argc, char** argv) {
  platform::os::testing::RunWithTestAccounts(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
