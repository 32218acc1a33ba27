// The quorvane program as a process: alone with SQLite (routes, content types, TLS checked by openssl and
// curl), as the unit of the agent core (readiness report, its tokens, graceful SIGTERM), and under the
// stand-in agent core for tokens of other roles and an agent core that cannot be reached.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_home.h"
#include "peer.h"
#include "zarn/zarntest/agent_core.h"
#include "test_paths.h"

extern char** environ;

namespace {

namespace peers = platform::http::testing;
using namespace std::chrono_literals;

// The program with its own environment (no AGENT_ variable of this process), output into a file.
class Program : public peers::Service {
 public:
  Program(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& log)
      : Service(test_paths::QuorvaneBinary(), args, env, log) {}
};

// curl's status code for a request; extra arguments go before the URL.
int Curl(const std::string& method, const std::string& url, const std::vector<std::string>& extra = {}) {
  // The body is discarded and -w prints only the status, so the output is a bare number. curl's
  // own limit of 10 s is below the 15 s given to RunProgram, so a hanging request ends with curl
  // reporting it and not with curl being killed.
  std::vector<std::string> argv{"curl",         "-s", "-o",   "/dev/null",  "-w",
                                "%{http_code}", "-X", method, "--max-time", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  auto out = peers::RunProgram(argv, "", 15000);
  // curl prints 000 if it got no HTTP answer, which becomes 0; -1 means that it printed nothing at
  // all. Neither can equal a status that a case expects.
  return out.out.empty() ? -1 : std::atoi(out.out.c_str());
}

struct RouteCase {
  std::string method, path;
  std::vector<std::string> extra;  // curl's arguments
  int status;
};

// extra_http lands inside the http section, so its lines must be indented by two spaces and end
// with a newline. Otherwise "databases:" would be glued to the last of them.
std::string Config(int port, const std::string& dsn, const std::string& extra_http = "") {
  return "tolvik:\n  service_name: quorvane\n  observability:\n    skelmar:\n      level: info\n"
         "http:\n  port: " +
         std::to_string(port) + "\n" + extra_http + "databases:\n  type: sqlite\n  dsn: " + dsn + "\n";
}

class Standalone : public ::testing::Test {
 protected:
  peers::TempDir dir;
  // Declared before base, whose initialiser reads it; members are initialised in the order of
  // declaration.
  int port = peers::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
};

TEST_F(Standalone, ServesTheRoutesAndStopsOnSIGTERM) {
  // The data folder does not exist yet. The program has to create it, which the check for the
  // database file after the requests confirms.
  const auto cfg = dir.Write("quorvane.yaml", Config(port, dir.path() + "/data/quorvane.db"));
  Program p({"-config", cfg}, {}, dir.path() + "/out.log");
  ASSERT_TRUE(p.WaitForLog("Morlent service is up")) << p.Log();
  EXPECT_NE(p.Log().find("the API is served without authentication"), std::string::npos);
  // Bodies nested past the bound, for a whole-body route and one that reads the first value.
  const std::string deep = "@" + dir.Write("deep.json", std::string(80000, '['));
  // The leading "@" makes curl take the body from the file. The brackets open inside the value of
  // object_ids, so the nesting lies in the part that this route does read.
  const std::string deepFirst =
      "@" + dir.Write("deep-first.json", R"({"object_ids":)" + std::string(200, '['));
  // --data-binary has to stay last, because the body that with() appends becomes its argument.
  const std::vector<std::string> asJson = {"-H", "Content-Type: application/json", "--data-binary"};
  const auto with = [&](std::string body) {
    auto args = asJson;
    args.push_back(std::move(body));
    return args;
  };

  // Sent in this order to one process, so the closing /healthz shows that it survived the deeply
  // nested bodies. The content type is judged before the body: "{}" as text/plain gives 415, while
  // a broken "{" under a JSON type, whatever its letter case and charset, gives 400.
  const RouteCase cases[] = {
      {"GET", "/healthz", {}, 200},
      {"GET", "/healthz/", {}, 200},
      {"DELETE", "/healthz", {}, 405},
      {"GET", "/nowhere", {}, 404},
      {"GET", "/current", {}, 404},
      // No registration yet; reaching the handler without a token shows the routes are open.
      {"GET", "/ds/current", {}, 404},
      {"POST", "/login", {"-H", "Content-Type: text/plain", "-d", "{}"}, 415},
      {"POST", "/ds/", {"-H", "Content-Type: text/plain", "-d", "{}"}, 415},
      {"PUT", "/access_policies", {"-H", "Content-Type: text/xml", "-d", "<a/>"}, 415},
      {"POST", "/login", {"-H", "Content-Type: Application/JSON; charset=utf-8", "-d", "{"}, 400},
      // The replication group, likewise without a registration.
      {"GET", "/replication/rules", {}, 404},
      {"PUT", "/replication/rules", {"-H", "Content-Type: text/plain", "-d", "{}"}, 415},
      {"PUT", "/replication/rules", {"-H", "Content-Type: application/json", "-d", "{}"}, 400},
      {"POST",
       "/replication/rules/match",
       {"-H", "Content-Type: application/json", "-d", R"({"object_ids":[]})"},
       200},
      {"GET", "/replication/rules/match", {}, 405},
      {"GET", "/replication/00000000-0000-4000-8000-000000000000", {}, 404},
      {"POST", "/login", with(deep), 400},
      {"POST", "/replication/rules/match", with(deepFirst), 400},
      {"GET", "/healthz", {}, 200},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Curl(c.method, base + c.path, c.extra), c.status) << c.method << " " << c.path;
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/data/quorvane.db"));
  // The router's own 404 and 405 are logged as the handlers' answers are.
  EXPECT_TRUE(p.WaitForLog("method=GET path=/nowhere")) << p.Log();
  EXPECT_TRUE(p.WaitForLog("method=DELETE path=/healthz")) << p.Log();

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
  EXPECT_NE(p.Log().find("shutting down Morlent gracefully"), std::string::npos);
}

TEST_F(Standalone, StartUpFailuresEndWithStatusOneOrTwo) {
  {
    Program p({}, {}, dir.path() + "/none.log");
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Log().find("application configure failed"), std::string::npos) << p.Log();
    EXPECT_NE(p.Log().find("load configs failed: "), std::string::npos) << p.Log();
  }
  {
    // An unknown flag ends the program with status 2 and the list of flags, while the failures
    // after flag parsing in this test end with status 1.
    Program p({"-port", "1"}, {}, dir.path() + "/flag.log");
    EXPECT_EQ(p.Wait(), 2);
    EXPECT_NE(p.Log().find("-config string"), std::string::npos) << p.Log();
  }
  {
    // Port 0 is refused when the program runs alone. As a unit it is accepted, as AsUnit's
    // configuration shows, since there the program reports the port it got.
    const auto cfg = dir.Write("zero.yaml", Config(0, dir.path() + "/q.db"));
    Program p({"-config", cfg}, {}, dir.path() + "/zero.log");
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_NE(p.Log().find("initialization HTTP server failed: port is 0"), std::string::npos) << p.Log();
  }
  {
    // A port in use ends start-up.
    const auto cfg = dir.Write("first.yaml", Config(port, dir.path() + "/a.db"));
    Program first({"-config", cfg}, {}, dir.path() + "/first.log");
    ASSERT_TRUE(first.WaitForLog("Morlent service is up")) << first.Log();
    // The second program has a database of its own, so the port is the only thing the two compete
    // for. The first must be up before this one starts, or it might not hold the port yet.
    const auto again = dir.Write("again.yaml", Config(port, dir.path() + "/b.db"));
    Program second({"-config", again}, {}, dir.path() + "/second.log");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Log().find("initialize listener failed: "), std::string::npos) << second.Log();
  }
}

TEST_F(Standalone, ServesTLSWithThePEMPair) {
  auto made = peers::RunProgram({"bash", test_paths::Source("tests/fixtures/pki.sh"), dir.path() + "/pki"}, "", 60000);
  ASSERT_EQ(made.status, 0) << made.out;
  const std::string pki = dir.path() + "/pki/";
  // The server gets the chain file and the clients below only the root, so the server has to send
  // the intermediate for them to verify its certificate.
  const auto cfg = dir.Write(
      "tls.yaml", Config(port, dir.path() + "/q.db",
                         "  tls_cert_file: " + pki + "chain.pem\n  tls_key_file: " + pki + "leaf.key\n"));
  Program p({"-config", cfg}, {}, dir.path() + "/tls.log");
  ASSERT_TRUE(p.WaitForLog("Morlent service is up")) << p.Log();

  // -verify_return_error ends the handshake if the chain does not verify, so a 200 also proves the
  // certificate. -quiet stops s_client from treating input as commands and keeps it reading after
  // its input ends, until "Connection: close" makes the server hang up.
  auto s =
      peers::RunProgram({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-CAfile",
                         pki + "ca.pem", "-verify_return_error", "-servername", "localhost", "-quiet"},
                        "GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 15000);
  EXPECT_NE(s.out.find("HTTP/1.1 200 OK"), std::string::npos) << s.out;
  // With TLS 1.1 as the only version offered, the handshake must fail, which s_client reports as a
  // non-zero status.
  auto old = peers::RunProgram(
      {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1"}, "", 15000);
  EXPECT_NE(old.status, 0) << old.out;
  EXPECT_EQ(
      Curl("GET", "https://localhost:" + std::to_string(port) + "/healthz", {"--cacert", pki + "ca.pem"}),
      200);
  // Plain HTTP on the TLS port gets no answer.
  EXPECT_NE(Curl("GET", "http://127.0.0.1:" + std::to_string(port) + "/healthz"), 200);

  // Only one of the pair fails the start.
  const auto half = dir.Write("half.yaml", Config(peers::FreePort(), dir.path() + "/h.db",
                                                  "  tls_cert_file: " + pki + "chain.pem\n"));
  // Configured with a new free port, as the first program is still running on the fixture's, so a
  // port conflict cannot be what ends it.
  Program h({"-config", half}, {}, dir.path() + "/half.log");
  EXPECT_EQ(h.Wait(), 1);
  EXPECT_NE(h.Log().find("load configs failed: incomplete TLS configuration"), std::string::npos) << h.Log();
}

// The connector as the unit morlent of the real agent core, which starts it, takes its report and issues
// the tokens: roles.yaml gives the units' role the connector's.
class UnderTheAgentCore : public ::testing::Test, protected ovmera::testing::AgentHome {
 protected:
  // The roles file is written before Start, so that the agent core finds it when it comes up. The
  // three waits follow the stages of start-up, from the core through the connector to the unit's
  // report, so a failure shows which stage was not reached.
  void SetUp() override {
    DataFile("roles.yaml", "roles:\n  local_unit: [auth-unit]\n");
    core = Start(dir.path() + "/core.log");
    ASSERT_TRUE(WaitRunning()) << core->Log();
    ASSERT_TRUE(WaitConnectorUp()) << core->Log() << ConnectorLog();
    ASSERT_TRUE(WaitUnitReady("morlent")) << core->Log() << UnitRecord("morlent");
  }
  // The location the agent core keeps for the connector: "http://localhost:<port>".
  std::string Location() const { return ovmera::testing::YAMLValue(UnitRecord("morlent"), "location"); }
  int Port() const { return std::atoi(Location().substr(Location().rfind(':') + 1).c_str()); }

  // A member of the derived class, so it is destroyed before the AgentHome base from which it was
  // started.
  std::unique_ptr<ovmera::testing::AgentHome::Core> core;
};

TEST_F(UnderTheAgentCore, ReportsItsPortAndLetsInTheAgentCoresTokens) {
  const std::string record = UnitRecord("morlent");
  EXPECT_EQ(ovmera::testing::YAMLValue(record, "state"), "ready") << record;
  ASSERT_TRUE(Location().starts_with("http://localhost:")) << record;
  const std::string log = ConnectorLog();
  // The opposite of the standalone run, which must log this warning: here the routes ask for a
  // token.
  EXPECT_EQ(log.find("without authentication"), std::string::npos);
  EXPECT_NE(log.find("HTTP server listens on port " + std::to_string(Port())), std::string::npos) << log;
  // The relative database went under the unit's data folder.
  EXPECT_TRUE(std::filesystem::exists(home / "var" / "morlent" / "quorvane.db"));

  const std::string token = UnitToken("morlent");
  ASSERT_FALSE(token.empty());
  const std::string good = "Authorization: Bearer " + token;
  const std::string base = "http://127.0.0.1:" + std::to_string(Port());
  // A 404 from /ds/current means that the token was accepted and only the registration is missing.
  // Authentication precedes the content type check: the same text/plain login gives 401 without a
  // token and 415 with one, while /healthz needs none.
  const RouteCase cases[] = {
      {"GET", "/healthz", {}, 200},
      {"GET", "/ds/current", {}, 401},
      {"GET", "/ds/current", {"-H", "Authorization: Bearer not-a-token"}, 401},
      {"GET", "/ds/current", {"-H", good}, 404},
      {"POST", "/login", {"-H", "Content-Type: text/plain", "-d", "{}"}, 401},
      {"POST", "/login", {"-H", good, "-H", "Content-Type: text/plain", "-d", "{}"}, 415},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Curl(c.method, base + c.path, c.extra), c.status)
        << c.method << " " << c.path << " " << c.extra.size();
  }
}

TEST_F(UnderTheAgentCore, SIGTERMLetsTheRequestInProgressFinish) {
  const int pid = std::atoi(ovmera::testing::YAMLValue(UnitRecord("morlent"), "pid").c_str());
  // A missing or unreadable pid becomes 0, and kill with 0 would signal the whole process group of
  // the test.
  ASSERT_GT(pid, 0) << UnitRecord("morlent");
  const std::string token = UnitToken("morlent");
  ASSERT_FALSE(token.empty());

  // A request whose body arrives slowly is in progress while the signal comes.
  const int fd = peers::DialLoopback(Port());
  ASSERT_GE(fd, 0);
  const std::string body = R"({"username":"someone","password":"secret"})";
  const std::string head =
      "POST /login HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  // The header announces all 42 bytes of the body, but only 5 follow now, so the handler keeps
  // waiting for the other 37. The pause after that gives the server time to take up the request
  // before the signal.
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  ASSERT_EQ(::send(fd, body.data(), 5, 0), 5);
  std::this_thread::sleep_for(300ms);

  ::kill(pid, SIGTERM);
  // Waits for the log line, so that the rest of the body is sent only once the shutdown has begun.
  ASSERT_TRUE(ovmera::testing::WaitFor([&] {
    return ConnectorLog().find("shutting down Morlent gracefully") != std::string::npos;
  })) << ConnectorLog();
  ::kill(pid, SIGTERM);  // a second signal changes nothing
  std::this_thread::sleep_for(300ms);
  // Still running: not ended, and not a zombie waiting for the agent core.
  const std::string stat = ovmera::testing::ReadText("/proc/" + std::to_string(pid) + "/stat");
  // The stat line reads like "812 (name) S 1 ...", and the name may itself hold spaces or
  // parentheses, so the state letter is the one after the last ") ". If the process is gone there
  // is no such text, and the assertion fails before substr is reached.
  ASSERT_NE(stat.rfind(") "), std::string::npos) << ConnectorLog();
  EXPECT_NE(stat.substr(stat.rfind(") ") + 2, 1), "Z") << ConnectorLog();

  ASSERT_EQ(::send(fd, body.data() + 5, body.size() - 5, 0), static_cast<ssize_t>(body.size() - 5));
  std::string answer;
  char buf[4096];
  // The request does not ask for the connection to be closed, so the loop ends when the stopping
  // server closes it.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // Any status will do: what counts is that the request was answered at all and not cut off.
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer;
  // The agent core saw the process end (it records another process, or none).
  EXPECT_TRUE(ovmera::testing::WaitFor([&] {
    return ovmera::testing::YAMLValue(UnitRecord("morlent"), "pid") != std::to_string(pid);
  })) << UnitRecord("morlent");
}

// The stand-in agent core for what the real one does not give: tokens of any roles, an agent core that is
// not there.
class AsUnit : public ::testing::Test {
 protected:
  // The folder must exist before the configuration is written into it. Port 0 leaves the choice to
  // the program, so the tests learn the port from its report, and the relative database name is
  // resolved by the program.
  void SetUp() override {
    std::filesystem::create_directories(dir.path() + "/etc");
    dir.Write("etc/connector.yaml", Config(0, "quorvane.db"));
    env = {{"AGENT_UNIT_NAME", "morlent"},
           {"AGENT_LOCATION", core.Location()},
           {"AGENT_UNIT_CFG_DIR", dir.path() + "/etc"},
           {"AGENT_UNIT_DATA_DIR", dir.path() + "/data"},
           {"AGENT_UNIT_LOG_DIR", dir.path() + "/log"},
           {"AGENT_UNIT_TEMP_DIR", dir.path() + "/tmp"}};
  }

  // The location the unit reported, once it has.
  std::string WaitForReport() {
    // Polls for up to 500 × 20 ms = 10 s. The empty string after that fails the caller's
    // starts_with check, which then prints the program's log.
    for (int i = 0; i < 500; ++i) {
      auto at = core.UnitLocations();
      if (at.contains("morlent")) return at.at("morlent");
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

  // Makes one scope entry per role, all in the same tenant, and returns the whole header line,
  // ready for curl's -H.
  std::string Token(const std::vector<std::string>& roles) {
    sevrane::idp_token::Claims claims;
    claims.Subject = "cloud";
    for (const auto& role : roles) claims.Scope.push_back({.TenantID = "t", .Role = role});
    return "Authorization: Bearer " + core.MintToken(claims);
  }

  peers::TempDir dir;
  zarn::zarntest::AgentCore core;
  std::map<std::string, std::string> env;
};

TEST_F(AsUnit, ATokenWithoutAuthUnitIsRefused) {
  // The name is relative and the file lies only in the folder given as AGENT_UNIT_CFG_DIR, so
  // starting up at all shows that the program looks there.
  Program p({"-config", "connector.yaml"}, env, dir.path() + "/out.log");
  const std::string location = WaitForReport();
  ASSERT_TRUE(location.starts_with("http://localhost:")) << location << p.Log();
  const std::string base = "http://127.0.0.1:" + location.substr(std::string("http://localhost:").size());
  ASSERT_TRUE(p.WaitForLog("Morlent service is up")) << p.Log();

  // Holds a second role besides the required one, so having auth-unit among others must be enough.
  const std::string good = Token({"reader", "auth-unit"});
  const std::string other = Token({"reader"});
  // These tokens are genuine, so a missing role gives 403 where no token at all gives 401. The
  // role is checked before the content type as well: the text/plain login gets 403 and not 415.
  const RouteCase cases[] = {
      {"GET", "/ds/current", {"-H", other}, 403},
      {"GET", "/ds/current", {"-H", good}, 404},
      {"GET", "/search?query=a", {"-H", other}, 403},
      {"POST", "/login", {"-H", other, "-H", "Content-Type: text/plain", "-d", "{}"}, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Curl(c.method, base + c.path, c.extra), c.status)
        << c.method << " " << c.path << " " << c.extra.size();
  }

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Log();
}

TEST_F(AsUnit, UnreachableAgentCoreEndsStartUp) {
  env["AGENT_LOCATION"] = "http://127.0.0.1:" + std::to_string(peers::FreePort());
  Program p({"-config", "connector.yaml"}, env, dir.path() + "/out.log");
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_NE(p.Log().find("initialization unit configs failed: connect to the agent core failed: "),
            std::string::npos)
      << p.Log();
}

}  // namespace
