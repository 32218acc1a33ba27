// `ovmera run` as a process in a temporary home with the connector as its unit morlent: the interactive
// run, the service mode through the service manager's stand-in, and the failures that stop a run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_home.h"
#include "peer.h"
#include "platform/file.h"
#include "platform/http/tests/test_server.h"
#include "platform/os/service_manager.h"

namespace {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;
namespace os = platform::os;
using namespace std::chrono_literals;

using ovmera::testing::ReadText;
using ovmera::testing::WaitFor;

class Run : public ::testing::Test, protected ovmera::testing::AgentHome {};

TEST_F(Run, InteractiveRunSupervisesTheConnectorAndStopsOnSIGTERM) {
  auto core = Start(dir.path() + "/core.log");
  ASSERT_TRUE(WaitRunning()) << core->Log();
  ASSERT_TRUE(core->WaitForLog("operation mode: interactive")) << core->Log();
  EXPECT_NE(core->Log().find("starting... quenlor agent core (ovmera) version "), std::string::npos);
  EXPECT_NE(core->Log().find("start service ctrl dispatcher: "), std::string::npos);
  const std::string url = HttpUrl();
  ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << ReadText(Info());
  EXPECT_EQ(ReadText(Info()), "location: " + url + "\nipcPath: \\\\.\\pipe\\ovmera.sock\nhttpUrl: " + url +
                                  "\nhttpsUrl: \"\"\npid: " + std::to_string(core->Pid()) + "\n");
  EXPECT_EQ(stdfs::status(Info()).permissions() & stdfs::perms::all, stdfs::perms(0644));
  // No redirection in a console.
  EXPECT_FALSE(stdfs::exists(home / "var" / "log" / "ovmera" / "stdout"));

  ASSERT_TRUE(WaitConnectorUp()) << core->Log() << ConnectorLog();
  auto status =
      peers::RunProgram({"curl", "-s", "--unix-socket", PipePath(), "http://agent/api/agent/v1/status"});
  EXPECT_NE(status.out.find("\"pid\":" + std::to_string(core->Pid())), std::string::npos) << status.out;

  const auto stopAt = std::chrono::steady_clock::now();
  core->Signal(SIGTERM);
  EXPECT_EQ(core->Wait(12000), 0) << core->Log();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
  EXPECT_NE(ConnectorLog().find("shutting down Morlent gracefully"), std::string::npos) << ConnectorLog();
  EXPECT_NE(core->Log().find("server stopped"), std::string::npos);
  EXPECT_EQ(ReadText(Info()), "location: \"\"\nipcPath: \"\"\nhttpUrl: \"\"\nhttpsUrl: \"\"\npid: 0\n");
}

// A second connector, the unit spare, is started only on demand; until then it lends the test a unit's
// key-pair token (signed with openssl by the key pair that the agent core made for it as it was registered).
// roles.yaml gives units the connector's role.
TEST_F(Run, RequestsOnUnitRoutesReachTheUnitsAndReportsAreTheirUnitsOwn) {
  stdfs::create_directories(home / "etc" / "spare");
  stdfs::copy_file(home / "etc" / "morlent" / "connector.yaml", home / "etc" / "spare" / "connector.yaml");
  DataFile("spare.unit",
           "name: spare\ncmd: quorvane\nargs: [-config, connector.yaml]\non-demand-start: true\n"
           "routes: [/api/spare]\n");
  DataFile("roles.yaml", "roles:\n  local_unit: [auth-unit]\n");
  auto core = Start(dir.path() + "/core.log");
  ASSERT_TRUE(WaitRunning()) << core->Log();
  ASSERT_TRUE(WaitConnectorUp()) << core->Log() << ConnectorLog();
  ASSERT_FALSE(PKIToken("spare").empty());
  // A key-pair token signs one request in: each request gets a new one in place of this mark.
  const std::string spare = "Authorization: Bearer SPARE";
  const auto signedIn = [&](std::vector<std::string> argv) {
    for (auto& a : argv) {
      if (a == spare) a = "Authorization: Bearer " + PKIToken("spare");
    }
    return argv;
  };
  // A unit that the agent core calls ready takes requests on its routes at once.
  ASSERT_TRUE(WaitUnitReady("morlent")) << UnitRecord("morlent");

  struct {
    std::vector<std::string> args;
    std::string reply;  // the status line and what the reply must hold
    std::string holds;
  } cases[] = {
      // Answered by the connector, behind the agent core's token.
      {{"-H", spare, HttpUrl() + "/ds/current"}, "HTTP/1.1 404", "Via: 1.1 ovmera"},
      {{"-H", spare, "-H", "Content-Type: text/plain", "-d", "{}", HttpUrl() + "/login"},
       "HTTP/1.1 415",
       "Via: 1.1 ovmera"},
      {{"--unix-socket", PipePath(), "-H", spare, "http://agent/ds/current"},
       "HTTP/1.1 404",
       "Via: 1.1 ovmera"},
      // Refused by the agent core before the connector.
      {{HttpUrl() + "/ds/current"}, "HTTP/1.1 401", "Www-Authenticate: Bearer"},
      {{"-H", spare, "-X", "PUT", "-d", "{\"location\":\"http://127.0.0.1:1\"}",
        HttpUrl() + "/api/agent/v1/units/morlent"},
       "HTTP/1.1 403",
       "\"code\":\"ACCESS_DENIED\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {"curl", "-s", "-i"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto reply = peers::RunProgram(signedIn(argv));
    EXPECT_TRUE(reply.out.starts_with(c.reply)) << c.args.back() << "\n" << reply.out;
    EXPECT_NE(reply.out.find(c.holds), std::string::npos) << c.args.back() << "\n" << reply.out;
  }
  // The refused report left the connector where it was: its routes still reach it.
  const auto after = peers::RunProgram(
      signedIn({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", spare, HttpUrl() + "/ds/current"}));
  EXPECT_EQ(after.out, "404");
  // The first request on the on-demand unit's route starts it and waits until it is ready (morlent asks: a
  // unit's call on its own routes goes to its cloud counterpart).
  EXPECT_FALSE(stdfs::exists(home / "var" / "log" / "spare" / "stdout"));
  const std::string morlent = "Authorization: Bearer " + PKIToken("morlent");
  const auto started =
      peers::RunProgram({"curl", "-s", "-i", "-H", morlent, HttpUrl() + "/api/spare/x"}, "", 30000);
  EXPECT_TRUE(started.out.starts_with("HTTP/1.1 404")) << started.out << core->Log();
  EXPECT_NE(started.out.find("Via: 1.1 ovmera"), std::string::npos) << started.out;
  EXPECT_NE(ReadText(home / "var" / "log" / "spare" / "stdout").find("Morlent service is up"),
            std::string::npos);
  core->Signal(SIGTERM);  // the agent core stops the connector
  EXPECT_EQ(core->Wait(12000), 0) << core->Log();
}

// The management server the agent is registered with (the cloud cannot run here): its token endpoint issues
// "cloud-token", HEAD "/.ping" answers, and every other request is recorded with its credentials.
struct managementServer {
  std::mutex mu;
  std::vector<std::string> seen;  // "METHOD path Authorization"
  platform::http::testing::TestServer srv{platform::http::ServerConfig{
      .handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
        if (r.url.path == "/.ping") return w.WriteHeader(204);
        if (r.url.path == "/idp/token") {
          w.Header().Set("Content-Type", "application/json");
          (void)w.Write(R"({"access_token":"cloud-token","token_type":"bearer","expires_in":3600})");
          return;
        }
        {
          std::lock_guard lock(mu);
          seen.push_back(r.method + " " + r.url.path + " " + r.header.Get("Authorization"));
        }
        (void)w.Write("from the cloud");
      }}};
  bool Saw(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), line) != seen.end();
  }
};

// A registration kept from an earlier run: the agent core tells the routing proxy at start, which then sends
// what no route takes, and the agent core's own requests, to the management server with the upstream token.
TEST_F(Run, ARegisteredAgentCoreSendsTheRestToItsManagementServer) {
  managementServer cloud;
  const std::string url = cloud.srv.URL("");
  DataFile("reg.yml", "registration:\n  server: " + url + "\n  tenantid: t1\noauth:\n  idp:\n    addr: " +
                          url + "\n    name: cloud\n  client:\n    id: agent-client\n    secret: s3cret\n");
  auto core = Start(dir.path() + "/core.log");
  ASSERT_TRUE(WaitRunning()) << core->Log();
  ASSERT_TRUE(core->WaitForLog("using trusted idp cloud@" + url)) << core->Log();
  const std::string morlent = "Authorization: Bearer " + PKIToken("morlent");

  const auto reply = peers::RunProgram({"curl", "-s", "-i", "-H", morlent, HttpUrl() + "/api/cloud/thing"});
  EXPECT_TRUE(reply.out.starts_with("HTTP/1.1 200")) << reply.out << core->Log();
  EXPECT_NE(reply.out.find("from the cloud"), std::string::npos) << reply.out;
  EXPECT_TRUE(cloud.Saw("GET /api/cloud/thing Bearer cloud-token")) << core->Log();
  // Without credentials the agent core refuses before the cloud sees anything.
  const auto refused = peers::RunProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", HttpUrl() + "/api/cloud/other"});
  EXPECT_EQ(refused.out, "401");
  EXPECT_FALSE(cloud.Saw("GET /api/cloud/other Bearer cloud-token"));
  // The agent core's own requests go the same way: the settings pull and the roles of the account server.
  EXPECT_TRUE(
      WaitFor([&] { return cloud.Saw("GET /api/agent_manager/v2/unit_configurations Bearer cloud-token"); }));
  EXPECT_TRUE(
      WaitFor([&] { return cloud.Saw("GET /api/account_server/v2/roles_config Bearer cloud-token"); }));
  core->Signal(SIGTERM);
  EXPECT_EQ(core->Wait(12000), 0) << core->Log();
}

TEST_F(Run, FailuresEndTheRunWithTheirMessage) {
  std::ofstream(home / "var" / "ovmera" / "cert.pem") << "";
  const std::string data = home.string();
  struct {
    std::string yaml;
    std::string err;
  } cases[] = {
      {"listen: {https: \"127.0.0.1:0\"}\n",
       "create http server: specify both TLS certificate and key file location for HTTPS server\n"},
      {"tls: {min-version: SSL30}\n", "create http server: unsupported TLS version: SSL30\n"},
      {"tls: {certificate-file: cert.pem, key-file: key.pem}\n",
       "create http server: cannot read TLS key file: stat " + data +
           "/var/ovmera/key.pem: no such file or directory\n"},
      {"apn-notify: {max-batch-delay: 5x}\n",
       "create http server: make apnNotify config: time: unknown unit \"x\" in duration \"5x\"\n"},
      {"proxy: {ping-timeout: 5x}\n", "parse ping timeout: time: unknown unit \"x\" in duration \"5x\"\n"},
      {"throttling: [{resources: [/api], limit: 0, interval: 1s}]\n",
       "create http server: add new rule: limit is 0\n"},
      {"log: {file: ../../etc/x.log}\n",
       "create logger: file \"" + data + "/var/etc/x.log\" is out of allowed directory\n"},
      {"log: {channels: {\"\": debug}}\n", "empty channel name is not supported\n"},
  };
  for (const auto& c : cases) {
    Config(c.yaml);
    auto ran = peers::RunProgramApart({(home / "ovmera").string(), "run", "-listen-http", "127.0.0.1:0"}, env,
                                      "AGENT_", 15000);
    EXPECT_EQ(ran.status, 1) << c.yaml << ran.out;
    EXPECT_EQ(ran.err, c.err) << c.yaml;
  }
  // Old TLS versions are raised with a warning, not refused.
  Config("tls: {min-version: TLS10}\nlisten: {no-local: true}\n");
  auto core = Start(dir.path() + "/tls.log");
  ASSERT_TRUE(core->WaitForLog("tls min-version TLS10 is below TLS12: TLS12 is used")) << core->Log();
  EXPECT_TRUE(WaitRunning()) << core->Log();
  core->Signal(SIGTERM);
  EXPECT_EQ(core->Wait(12000), 0) << core->Log();
}

// The service manager's stand-in starts the copied program as the service "ovmera".
class AsService : public Run {
 protected:
  void SetUp() override {
    Run::SetUp();
    ::unsetenv("AGENT_HOME");
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    ::setenv("DIRLINK_SERVICE_DIR", (home / "services").c_str(), 1);
    stdfs::create_directories(home / "var" / "log" / "ovmera");  // as the installer leaves it
  }
  void TearDown() override {
    if (os::QueryServiceStatus("ovmera").value_or(os::ServiceStatus{}).CurrentState != os::kServiceStopped) {
      (void)os::ControlService("ovmera", os::kControlStop);
      waitState(os::kServiceStopped);
    }
    for (const char* k : {"DIRLINK_FOLDER_ROOT", "DIRLINK_PIPE_DIR", "DIRLINK_SERVICE_DIR"}) ::unsetenv(k);
  }
  void install(std::vector<std::string> args) const {
    args.insert(args.begin(), "run");
    ASSERT_TRUE(
        os::CreateService({.Name = "ovmera", .Executable = (home / "ovmera").string(), .Arguments = args}));
  }
  os::ServiceStatus waitState(std::uint32_t state) const {
    os::ServiceStatus s;
    WaitFor([&] {
      s = os::QueryServiceStatus("ovmera").value_or(os::ServiceStatus{});
      return s.CurrentState == state;
    });
    return s;
  }
};

TEST_F(AsService, RunsRedirectedAndLeavesTheStreamsAsTheyWereAfterACleanStop) {
  const auto logs = home / "var" / "log" / "ovmera";
  std::ofstream(logs / "stdout") << "earlier run\n";
  install({"-listen-http", "127.0.0.1:0"});
  ASSERT_TRUE(os::StartService("ovmera"));
  ASSERT_EQ(waitState(os::kServiceRunning).CurrentState, os::kServiceRunning) << ReadText(logs / "stdout");
  ASSERT_TRUE(WaitRunning());
  EXPECT_EQ(waitState(os::kServiceRunning).ControlsAccepted, os::kAcceptStop | os::kAcceptShutdown);
  const std::string out = ReadText(logs / "stdout");
  EXPECT_TRUE(out.starts_with("earlier run\n")) << out;
  EXPECT_NE(out.find(": quenlor agent core (ovmera) version "), std::string::npos) << out;
  EXPECT_NE(ReadText(logs / "stderr").find(": quenlor agent core (ovmera) version "), std::string::npos);
  ASSERT_TRUE(WaitConnectorUp());

  ASSERT_TRUE(os::ControlService("ovmera", os::kControlStop));
  ASSERT_TRUE(os::ControlService("ovmera", os::kControlStop));  // ignored while stopping
  EXPECT_EQ(waitState(os::kServiceStopped).CurrentState, os::kServiceStopped);
  EXPECT_EQ(ReadText(logs / "stdout"), "earlier run\n");
  EXPECT_EQ(ReadText(logs / "stderr"), "");
  EXPECT_EQ(ReadText(Info()), "location: \"\"\nipcPath: \"\"\nhttpUrl: \"\"\nhttpsUrl: \"\"\npid: 0\n");
  EXPECT_NE(ConnectorLog().find("shutting down Morlent gracefully"), std::string::npos);
}

TEST_F(AsService, AFailedStartIsReportedAndReadOnlyWritesNoInformationFile) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{
      .sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
  install({"-listen-http", "127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
  ASSERT_TRUE(os::StartService("ovmera"));
  // Started, then stopped with the service-specific code.
  auto stopped = waitState(os::kServiceStopped);
  for (int i = 0; i < 100 && stopped.ServiceSpecificExitCode == 0; ++i) {
    std::this_thread::sleep_for(20ms);
    stopped = os::QueryServiceStatus("ovmera").value_or(os::ServiceStatus{});
  }
  EXPECT_EQ(stopped.Win32ExitCode, 1066u) << ReadText(home / "var" / "log" / "ovmera" / "stdout");
  EXPECT_EQ(stopped.ServiceSpecificExitCode, 1u);
  // The error is logged once, by the service ("start service: ..."); the process's last word on stderr
  // follows it.
  const auto logs = home / "var" / "log" / "ovmera";
  ASSERT_TRUE(WaitFor([&] {
    return ReadText(logs / "stderr").find("Address already in use") != std::string::npos;
  })) << ReadText(logs / "stderr");
  const std::string log = ReadText(logs / "stdout");
  const auto first = log.find("Address already in use");
  EXPECT_NE(log.find("start service: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Address already in use", first + 1), std::string::npos) << log;
  ::close(taken);
  ASSERT_TRUE(os::DeleteService("ovmera"));

  // The failed start made the agent's identifiers, which a read-only run needs.
  EXPECT_FALSE(stdfs::exists(Info()));
  const std::string before = ReadText(home / "var" / "log" / "ovmera" / "stdout");
  install({"-listen-http", "127.0.0.1:0", "-fs-read-only"});
  ASSERT_TRUE(os::StartService("ovmera"));
  ASSERT_EQ(waitState(os::kServiceRunning).CurrentState, os::kServiceRunning)
      << ReadText(home / "services" / "ovmera.status");
  ASSERT_TRUE(os::ControlService("ovmera", os::kControlStop));
  EXPECT_EQ(waitState(os::kServiceStopped).CurrentState, os::kServiceStopped);
  EXPECT_FALSE(stdfs::exists(Info()));
  // Standard output stayed where it was: no header of this run.
  EXPECT_EQ(ReadText(home / "var" / "log" / "ovmera" / "stdout"), before);
}

}  // namespace
