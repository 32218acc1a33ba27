// The whole system under callers that announce a large body and never send it, more of them than a server
// has handler places: every listener of the four programs goes on answering its health check, and those
// that refuse such requests do so at once and end their connections.
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "system.h"

namespace dirlink::system {
namespace {

TEST(HostileHeads, HeadsWhoseBodyNeverComesLeaveEveryListenerAnswering) {
  peers::TempDir dir;
  System sys{dir.path(), "http://127.0.0.1:1/cb"};
  sys.Start();
  const std::string core = sys.Location();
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
      // Within the bound the body is awaited on the network side; past it the head is refused at once.
      {"keshlin", sys.KeshlinPort(), "/api/keshlin/v3/credentials", "1000000", "/healthcheck/liveness", "204",
       ""},
      {"keshlin", sys.KeshlinPort(), "/api/keshlin/v3/credentials", "2000000", "/healthcheck/liveness", "204",
       "HTTP/1.1 413 "},
      {"morlent", sys.MorlentPort(), "/login", "1000000", "/healthz", "200", ""},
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

}  // namespace
}  // namespace dirlink::system
