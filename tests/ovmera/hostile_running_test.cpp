// A running agent core under hostile callers on loopback: a flood of subscriptions, a key replacement, a
// huge chunk extension, requests held by one unit and wrong passwords from rotating addresses leave the
// program serving everyone else.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_home.h"
#include "peer.h"
#include "running_core.h"

namespace {

namespace peers = platform::http::testing;
using namespace std::chrono_literals;

// The status line of the answer to a raw request on a new connection to port, which is kept in fds; empty
// when nothing came within timeout_ms.
std::string rawRequest(int port, const std::string& request, std::vector<int>& fds, int timeout_ms = 3000) {
  const int fd = peers::DialLoopback(port);
  if (fd < 0) return "";
  fds.push_back(fd);
  timeval tv{.tv_sec = timeout_ms / 1000, .tv_usec = (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
    return "";
  std::string got;
  char buf[4096];
  while (got.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find("\r\n"));
}

class Hostile : public ::testing::Test, protected ovmera::testing::AgentHome {
 protected:
  void SetUp() override {
    core_ = Start(dir.path() + "/core.log");
    ASSERT_TRUE(WaitRunning()) << core_->Log();
    const std::string url = HttpUrl();
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }

  std::string RawRequest(const std::string& request, std::vector<int>& fds, int timeout_ms = 3000) const {
    return rawRequest(port_, request, fds, timeout_ms);
  }
  // The status of GET /api/agent/v1/status on the TCP listener, curl waiting up to five seconds.
  std::string Status() const {
    return peers::RunProgram({"curl", "-s", "-o", "/dev/null", "--max-time", "5", "-w", "%{http_code}",
                              HttpUrl() + "/api/agent/v1/status"})
        .out;
  }

  std::unique_ptr<Core> core_;
  int port_ = 0;
};

// Subscribers that go away without a close frame end their subscriptions, a caller's subscriptions are
// bounded, and none of them keeps the local API from answering.
TEST_F(Hostile, DroppedSubscriptionsLeaveTheLocalAPIAnswering) {
  const std::string token = UnitToken("morlent");
  ASSERT_FALSE(token.empty()) << core_->Log();
  const std::string upgrade =
      "GET /api/pubsub/v1/t HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
      token + "\r\n\r\n";
  std::vector<int> fds;
  int upgraded = 0, refused = 0;
  for (int i = 0; i < 140; ++i) {
    const std::string line = RawRequest(upgrade, fds, 2000);
    upgraded += line == "HTTP/1.1 101 Switching Protocols";
    refused += line.starts_with("HTTP/1.1 429");
  }
  EXPECT_EQ(upgraded, 32);
  EXPECT_EQ(refused, 140 - 32);
  for (const int fd : fds) ::close(fd);
  fds.clear();
  EXPECT_EQ(Status(), "200") << core_->Log();
  // The dropped subscriptions gave their places back.
  EXPECT_TRUE(peers::WaitUntil([&] { return RawRequest(upgrade, fds) == "HTTP/1.1 101 Switching Protocols"; },
                               10000, 100));
  for (const int fd : fds) ::close(fd);
  EXPECT_TRUE(core_->Running()) << core_->Log();
}

// A shared-key token that names a unit does not show that the unit sent it: it cannot set the key that
// checks the unit's sign-ins, and the unit goes on signing in.
TEST_F(Hostile, ASharedKeyTokenCannotTakeAUnitsKey) {
  const std::string pub = dir.path() + "/other.pub";
  ASSERT_EQ(peers::RunProgram({"sh", "-c", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null "
                               "| openssl pkey -pubout -out '" + pub + "'"}).status, 0);
  const auto put = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT",
                                      "--data-binary", "@" + pub, "-H", "Authorization: Bearer " + PKIToken("morlent"),
                                      HttpUrl() + "/api/agent/v1/units/morlent/pubkey"});
  EXPECT_EQ(put.out, "403");
  EXPECT_FALSE(std::filesystem::exists(home / "var" / "ovmera" / "morlent.pub"));
  EXPECT_FALSE(UnitToken("morlent").empty()) << core_->Log();
}

// A chunk extension longer than any header the server takes is the client's fault: 400, and the program
// goes on serving.
TEST_F(Hostile, AHugeChunkExtensionIsABadRequest) {
  const std::string token = UnitToken("morlent");
  ASSERT_FALSE(token.empty()) << core_->Log();
  const std::string request =
      "POST /api/logger/v1/lines HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
      "\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(2 << 20, 'e') + "\r\na\r\n0\r\n\r\n";
  std::vector<int> fds;
  EXPECT_EQ(RawRequest(request, fds, 10000), "HTTP/1.1 400 Bad Request") << core_->Log();
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(Status(), "200") << core_->Log();
  EXPECT_TRUE(core_->Running()) << core_->Log();
}

// Requests that one unit never answers take at most that unit's share of the local API: past 64 the unit is
// busy (503) at once, the rest of the API answers, and the places come back as their callers leave.
TEST(HostileUnits, RequestsHeldByOneUnitTakeOnlyItsShare) {
  ovmera::testing::AgentHome agent;
  std::filesystem::copy_file(TESTUNIT_BINARY, agent.home / "bin" / "testunit");
  agent.DataFile("m.unit",
                 "name: m\ncmd: testunit\nargs: [--serve, --sign-in, --hang, /api/m/hang]\nroutes: [/api/m]\n");
  auto core = agent.Start(agent.dir.path() + "/core.log");
  ASSERT_TRUE(agent.WaitRunning()) << core->Log();
  ASSERT_TRUE(agent.WaitUnitReady("m")) << core->Log();
  const std::string url = agent.HttpUrl();
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  // Another unit calls m, as units do.
  const std::string token = agent.UnitToken("morlent");
  ASSERT_FALSE(token.empty()) << core->Log();
  const auto request = [&](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  };
  const auto unitLog = [&] { return ovmera::testing::ReadText(agent.home / "var" / "log" / "m" / "stdout"); };
  const auto held = [&] {
    const std::string log = unitLog(), line = "got GET /api/m/hang";
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };

  std::vector<int> waiting;
  for (int i = 0; i < 64; ++i) {
    const int fd = peers::DialLoopback(port);
    ASSERT_GE(fd, 0);
    waiting.push_back(fd);
    const std::string r = request("/api/m/hang");
    ASSERT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
  }
  ASSERT_TRUE(peers::WaitUntil([&] { return held() == 64; }, 20000, 50)) << held() << "\n" << unitLog();
  std::vector<int> fds;
  EXPECT_EQ(rawRequest(port, request("/api/m/hang"), fds), "HTTP/1.1 503 Service Unavailable") << core->Log();
  EXPECT_EQ(rawRequest(port, request("/api/m/other"), fds), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(rawRequest(port, request("/api/agent/v1/status"), fds), "HTTP/1.1 200 OK");
  for (const int fd : fds) ::close(fd);
  fds.clear();
  EXPECT_EQ(held(), 64);

  for (const int fd : waiting) ::close(fd);
  EXPECT_TRUE(peers::WaitUntil(
      [&] {
        const bool answered = rawRequest(port, request("/api/m/other"), fds).starts_with("HTTP/1.1 204");
        for (const int fd : fds) ::close(fd);
        fds.clear();
        return answered;
      },
      20000, 100))
      << core->Log();
  EXPECT_TRUE(core->Running());
}

// Wrong NTLM passwords are slowed per caller address and for all callers together: with two a caller and
// twenty in all per hour, rotating loopback addresses gets twenty refusals, and the next attempt from a new
// address, like the third from one address, waits instead of being answered.
TEST(HostileLogins, RotatingAddressesDoNotMultiplyTheGuesses) {
  ovmera::testing::RunningCore core;
  core.Config("logins:\n  failed-limit: 2\n  failed-interval: 1h\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  const std::string info = core.Info();
  const auto at = info.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << info;
  const std::string units = info.substr(at, info.find_first_of("\"\n", at) - at) + "/api/agent/v1/units";
  const std::string wrong = "WORKGROUP\\" + ovmera::testing::RunningCore::CurrentUser() + ":wrong";
  // The status code of one wrong attempt from address (the refusal after the challenge), "waits" when the
  // refusal did not come within a second and a half.
  const auto attempt = [&](const std::string& address) {
    const auto ran = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "1.5",
                                        "--interface", address, "--ntlm", "-u", wrong, units});
    return ran.status == 28 ? std::string("waits") : ran.out;
  };

  EXPECT_EQ(attempt("127.0.9.1"), "401");
  EXPECT_EQ(attempt("127.0.9.1"), "401");
  EXPECT_EQ(attempt("127.0.9.1"), "waits");
  int refused = 2;
  for (int i = 2; i < 40 && attempt("127.0.9." + std::to_string(i)) == "401"; ++i) ++refused;
  EXPECT_EQ(refused, 20) << core.Log();
  EXPECT_EQ(attempt("127.0.10.1"), "waits") << "all callers together used the quota";
  // The right password still signs in at once.
  const auto right = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5",
                                        "--ntlm", "-u", "WORKGROUP\\" + ovmera::testing::RunningCore::CurrentUser() +
                                        ":s3cret", units});
  EXPECT_EQ(right.out, "200") << core.Log();
}

}  // namespace
