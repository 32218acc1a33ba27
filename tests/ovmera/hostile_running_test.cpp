// A running agent core under hostile callers on loopback: a flood of subscriptions and a key replacement
// leave the program serving everyone else.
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

namespace {

namespace peers = platform::http::testing;
using namespace std::chrono_literals;

class Hostile : public ::testing::Test, protected ovmera::testing::AgentHome {
 protected:
  void SetUp() override {
    core_ = Start(dir.path() + "/core.log");
    ASSERT_TRUE(WaitRunning()) << core_->Log();
    const std::string url = HttpUrl();
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }

  // The status line of the answer to a raw request on a new connection, which is kept in fds.
  std::string RawRequest(const std::string& request, std::vector<int>& fds, int timeout_ms = 3000) const {
    const int fd = peers::DialLoopback(port_);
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

}  // namespace
