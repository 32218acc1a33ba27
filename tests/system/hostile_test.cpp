// The whole system under hostile callers: heads that announce a large body and never send it, more of them
// than a server has handler places; bodies within their bounds that come slowly, without credentials or
// under one token; floods without credentials; a process on keshlin's port while keshlin is down. Every
// listener goes on answering, and those that refuse such requests do so at once and end their connections.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pki_token.h"
#include "system.h"

namespace dirlink::system {
namespace {

TEST(HostileHeads, HeadsWhoseBodyNeverComesLeaveEveryListenerAnswering) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  sys.Start();
  const std::string core = sys.Location();
  const int keshlin = sys.KeshlinPort();
  const struct {
    const char* program;
    int port;
    const char* post;  // where the heads go
    const char* length;  // the length they declare
    const char* health;
    const char* healthy;  // the health check's status
    const char* refusal;  // the start of the heads' answer, which comes before their body; empty: none
  } listeners[] = {
      // A unit's route, without credentials.
      {"agent core", std::stoi(core.substr(core.rfind(':') + 1)), "/api/keshlin/v3/credentials", "1000000",
       "/api/agent/v1/status", "200", "HTTP/1.1 401 "},
      {"tambrel", sys.TambrelPort(), "/authorize/domain", "1000000", "/healthz", "200", "HTTP/1.1 413 "},
      // keshlin and the connector take only token holders: a head without a token is judged at once (keshlin
      // looks at the form's type first), as is one past the bound.
      {"keshlin", keshlin, "/api/keshlin/v3/credentials", "1000000", "/healthcheck/liveness", "204",
       "HTTP/1.1 415 "},
      {"keshlin", keshlin, "/api/keshlin/v3/credentials", "2000000", "/healthcheck/liveness", "204",
       "HTTP/1.1 413 "},
      {"morlent", sys.MorlentPort(), "/login", "1000000", "/healthz", "200", "HTTP/1.1 401 "},
      {"morlent", sys.MorlentPort(), "/login", "2000000", "/healthz", "200", "HTTP/1.1 413 "},
  };
  for (const auto& l : listeners) {
    SCOPED_TRACE(std::string(l.program) + ", " + l.length);
    const std::string head =
        std::string("POST ") + l.post +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " + l.length + "\r\n\r\n";
    std::vector<int> fds;
    for (int i = 0; i < 140; ++i) {
      const int fd = peers::DialLoopback(l.port);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
      ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    const auto health =
        peers::RunProgram({"curl", "-s", "-o", "/dev/null", "--max-time", "2", "-w", "%{http_code}",
                           "http://127.0.0.1:" + std::to_string(l.port) + l.health});
    EXPECT_EQ(health.out, l.healthy) << sys.UnitLogs();
    if (*l.refusal != '\0') {
      for (const int fd : fds) {
        const std::string got = peers::ReadHead(fd, 3000);
        EXPECT_TRUE(got.starts_with(l.refusal)) << got;
        EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
      }
    }
    for (const int fd : fds) ::close(fd);
  }
}

// The resident memory of a process, in bytes.
long ResidentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

int PortOf(const std::string& url) {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

// Opens n connections to port, each sending head and then as much of body as the socket takes at once; the
// caller closes them.
std::vector<int> SendHeads(int port, int n, const std::string& head, const std::string& body = "") {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int fd = peers::DialLoopback(port);
    if (fd < 0) break;
    fds.push_back(fd);
    const std::string out = head + body;
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return fds;
}

std::string Status(const std::string& url, const std::vector<std::string>& headers = {}) {
  std::vector<std::string> args{"curl", "-s", "-o", "/dev/null", "--max-time", "5", "-w", "%{http_code}"};
  for (const auto& h : headers) args.insert(args.end(), {"-H", h});
  args.push_back(url);
  return peers::RunProgram(args).out;
}

// An access token of the agent core's identity provider for tambrel's own client, as a local caller holds one.
std::string LocalToken(const System& sys) {
  const std::string pki =
      fixtures::PkiToken((sys.Home() / "var" / "tambrel" / "unit.prv").string(), "tambrel");
  const CurlReply client =
      peers::Curl({"-X", "POST", "-H", "Authorization: Bearer " + pki, sys.Location() + "/idp/clients"});
  if (client.status != 200) return "";
  const CurlReply issued = peers::Curl({"-X", "POST", "-u",
                                        client.Doc().value("client_id", "") + ":" +
                                            client.Doc().value("client_secret", ""),
                                        sys.Location() + "/idp/token"});
  return issued.status == 200 ? issued.Doc().value("access_token", "") : "";
}

// Bodies within their bounds that come half at once and then stop: under a token that does not verify each
// server refuses them on their heads and holds none of them; under a good one the agent core holds them within
// its budget and refuses the rest (503). Each answers its health check meanwhile.
TEST(HostileBodies, SlowBodiesLeaveEachServerWithinItsBudget) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  sys.Start();
  const std::string token = LocalToken(sys);
  ASSERT_FALSE(token.empty());
  const int core = PortOf(sys.Location());
  const struct {
    const char* program;
    int pid;
    int port;
    const char* post;
    const char* health;
    const char* healthy;
    std::string token;
    const char* refusal;  // the last head's answer
  } servers[] = {
      {"agent core", sys.CoreProcess().Pid(), core, "/api/logger/v1/lines", "/api/agent/v1/status", "200", "a.b.c",
       "HTTP/1.1 401 "},
      {"keshlin", sys.UnitPid("keshlin"), sys.KeshlinPort(), "/api/keshlin/v3/credentials",
       "/healthcheck/liveness", "204", "a.b.c", "HTTP/1.1 401 "},
      {"morlent", sys.UnitPid("morlent"), sys.MorlentPort(), "/login", "/healthz", "200", "a.b.c",
       "HTTP/1.1 401 "},
      {"agent core, a token holder", sys.CoreProcess().Pid(), core, "/api/logger/v1/lines",
       "/api/agent/v1/status", "200", token, "HTTP/1.1 503 "},
  };
  const std::string half(512 * 1024, 'x');
  for (const auto& s : servers) {
    SCOPED_TRACE(s.program);
    ASSERT_GT(s.pid, 0);
    const long before = ResidentBytes(s.pid);
    const auto fds = SendHeads(s.port, 150,
                               std::string("POST ") + s.post +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + s.token +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
                               half);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long grown = ResidentBytes(s.pid) - before;
    EXPECT_LT(grown, 48l << 20) << grown;
    EXPECT_EQ(Status("http://127.0.0.1:" + std::to_string(s.port) + s.health), s.healthy);
    ASSERT_FALSE(fds.empty());
    const std::string refused = peers::ReadHead(fds.back(), 3000);
    EXPECT_TRUE(refused.starts_with(s.refusal)) << refused;
    for (const int fd : fds) ::close(fd);
  }
}

// 64 unit-bound bodies that trickle under one caller's token take none of the unit's places: the
// administrator's call of that unit is answered.
TEST(HostileUnits, TrickledBodiesOfOneCallerLeaveTheUnitToOthers) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  sys.Start();
  const std::string token = LocalToken(sys);
  ASSERT_FALSE(token.empty());
  const auto fds = SendHeads(PortOf(sys.Location()), 64,
                             "POST /api/keshlin/v3/credentials?tenant_id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Authorization: Bearer " + token +
                                 "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
  ASSERT_EQ(fds.size(), 64u);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const CurlReply status = sys.Core("GET", "/api/keshlin/status");
  EXPECT_EQ(status.status, 200) << status.body;
  for (const int fd : fds) ::close(fd);
}

// With a rule on requests without credentials, a flood of them from one address is answered at once, and the
// administrator's call goes through meanwhile.
TEST(HostileLogins, AFloodWithoutCredentialsDoesNotHoldTheAdministrator) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  std::ofstream(sys.Home() / "etc" / "ovmera.yaml")
      << "throttling: [{resources: [UNAUTHORIZED], limit: 20, interval: 1m}]\n";
  sys.Start();
  const auto fds =
      SendHeads(PortOf(sys.Location()), 200, "GET /api/agent/v1/units HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_EQ(fds.size(), 200u);
  const CurlReply units = sys.Core("GET", "/api/agent/v1/units");
  EXPECT_EQ(units.status, 200) << units.body;
  EXPECT_EQ(peers::ReadHead(fds.back(), 3000).substr(0, 12), "HTTP/1.1 429");
  for (const int fd : fds) ::close(fd);
}

// keshlin killed and its port taken by another process: the agent core starts it again, on another port,
// and its calls are answered.
TEST(HostileUnits, KeshlinStartsWithItsOldPortTaken) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  sys.Start();
  const int port = sys.KeshlinPort();
  const int pid = sys.UnitPid("keshlin");
  ASSERT_GT(port, 0);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The port may hold connections in TIME_WAIT of keshlin's, which a squatter's listener disregards.
  const int squat = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ASSERT_EQ(::setsockopt(squat, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(System::WaitFor(
      [&] { return ::bind(squat, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0; }, 10));
  ASSERT_EQ(::listen(squat, 16), 0);
  EXPECT_TRUE(System::WaitFor([&] {
    const int now = sys.UnitPid("keshlin");
    return now != 0 && now != pid && sys.Core("GET", "/api/keshlin/status").status == 200;
  })) << sys.UnitLog("keshlin");
  EXPECT_NE(sys.KeshlinPort(), port);
  ::close(squat);
}

}  // namespace
}  // namespace dirlink::system
