// A running agent core under hostile callers on loopback: a flood of subscriptions, a key replacement, a
// huge chunk extension, requests held by one unit, wrong passwords from rotating addresses, trickled bodies,
// bodies past their route's bound, bursts that stop, wrong client secrets, heads without their body and
// CONNECT dials that never connect leave the program serving everyone else.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_home.h"
#include "peer.h"
#include "running_core.h"
#include "test_paths.h"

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

// A connection to the local socket at path (its descriptor), or -1.
int DialUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{.sun_family = AF_UNIX};
  path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A TCP connection from the loopback address `from` to 127.0.0.1:port, or -1.
int DialFrom(const std::string& from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in local{.sin_family = AF_INET};
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listener on a loopback port the system picks (its descriptor, or -1) with the given backlog; its
// address in addr. It accepts nothing by itself.
int ListenLoopback(int backlog, sockaddr_in& addr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  addr = sockaddr_in{.sin_family = AF_INET};
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the peer has closed fd (or reset it); reads and drops what it sent.
bool PeerClosed(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// Slow clients: connections made by dial that each send head, then one byte of trickle (over and over) every
// tick while the server keeps them; none when trickle is empty. They close when the object goes.
class SlowClients {
 public:
  SlowClients(const std::function<int()>& dial, int n, const std::string& head, std::string trickle)
      : trickle_(std::move(trickle)) {
    for (int i = 0; i < n; ++i) {
      const int fd = dial();
      if (fd < 0) continue;
      fds_.push_back(fd);
      (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    open_ = static_cast<int>(fds_.size());
    driver_ = std::thread([this] { Drive(); });
  }
  ~SlowClients() {
    stop_ = true;
    driver_.join();
    for (const int fd : fds_) ::close(fd);
  }
  SlowClients(const SlowClients&) = delete;
  SlowClients& operator=(const SlowClients&) = delete;

  int Made() const { return static_cast<int>(fds_.size()); }
  // The connections the server has not closed yet.
  int Open() const { return open_.load(); }

 private:
  void Drive() {
    std::vector<bool> closed(fds_.size(), false);
    for (std::size_t at = 0; !stop_; at = (at + 1) % std::max<std::size_t>(trickle_.size(), 1)) {
      int open = 0;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        if (!closed[i] && !trickle_.empty()) {
          closed[i] = ::send(fds_[i], trickle_.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                      errno != EAGAIN && errno != EWOULDBLOCK;
        }
        if (!closed[i]) closed[i] = PeerClosed(fds_[i]);
        open += closed[i] ? 0 : 1;
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::string trickle_;
  std::vector<int> fds_;
  std::atomic<int> open_{0};
  std::atomic<bool> stop_{false};
  std::thread driver_;
};

// The status of GET /api/agent/v1/status at url ("http://host:port", or the local socket when socket is not
// empty) within a second: "000" when no answer came in time.
std::string StatusWithinASecond(const std::string& url, const std::string& socket = "") {
  std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "--max-time", "1", "-w", "%{http_code}"};
  if (!socket.empty()) argv.insert(argv.end(), {"--unix-socket", socket});
  argv.push_back((socket.empty() ? url : std::string("http://agent")) + "/api/agent/v1/status");
  return peers::RunProgram(argv).out;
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
// checks the unit's sign-ins, and the unit goes on signing in with its own.
TEST_F(Hostile, ASharedKeyTokenCannotTakeAUnitsKey) {
  const std::string pub = dir.path() + "/other.pub";
  ASSERT_EQ(peers::RunProgram({"sh", "-c", "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null "
                               "| openssl pkey -pubout -out '" + pub + "'"}).status, 0);
  const std::string own = PKIToken("morlent");  // once the agent core has given morlent its key
  ASSERT_FALSE(own.empty()) << core_->Log();
  const auto stored = home / "var" / "ovmera" / "morlent.pub";
  const std::string before = ovmera::testing::ReadText(stored);
  EXPECT_EQ(before, ovmera::testing::ReadText(home / "var" / "morlent" / "unit.pub"));
  const auto put =
      peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "PUT", "--data-binary",
                         "@" + pub, "-H", "Authorization: Bearer " + SharedPKIToken("morlent"),
                         HttpUrl() + "/api/agent/v1/units/morlent/pubkey"});
  EXPECT_EQ(put.out, "401");
  EXPECT_EQ(ovmera::testing::ReadText(stored), before);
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

// Chunked token requests that trickle their body a byte at a time hold no handler place, on TCP or on the
// local socket: /status answers within a second during the flood and after it, and the bodies that keep no
// pace lose their connections once the grace has passed.
TEST_F(Hostile, TrickledBodiesTakeNoHandlerPlace) {
  const std::string head =
      "POST /idp/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string trickle = "1\r\na\r\n";
  SlowClients tcp([&] { return peers::DialLoopback(port_); }, 140, head, trickle);
  SlowClients pipe([&] { return DialUnix(PipePath()); }, 140, head, trickle);
  ASSERT_EQ(tcp.Made(), 140);
  ASSERT_EQ(pipe.Made(), 140);
  EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200") << core_->Log();
  EXPECT_EQ(StatusWithinASecond(HttpUrl(), PipePath()), "200");
  EXPECT_GT(tcp.Open() + pipe.Open(), 0) << "the flood ended before the check";
  EXPECT_TRUE(peers::WaitUntil([&] { return tcp.Open() == 0 && pipe.Open() == 0; }, 60000, 100))
      << tcp.Open() << " + " << pipe.Open() << " trickled bodies still read";
  EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200");
  EXPECT_EQ(StatusWithinASecond(HttpUrl(), PipePath()), "200");
  EXPECT_TRUE(core_->Running()) << core_->Log();
}

// Token requests that announce more than a form takes are refused (413) before any handler runs, on TCP and
// on the local socket, however much of their body comes at once: /status answers within a second during a
// flood of them and after it.
TEST_F(Hostile, BodiesPastTheirRouteAreRefusedBeforeAnyHandler) {
  const auto head = [](std::size_t length) {
    return "POST /idp/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  {
    SlowClients tcp([&] { return peers::DialLoopback(port_); }, 140, head(2000000) + std::string(1 << 20, 'a'), "");
    SlowClients pipe([&] { return DialUnix(PipePath()); }, 140, head(200000) + std::string(100000, 'a'), "");
    ASSERT_EQ(tcp.Made() + pipe.Made(), 280);
    EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200") << core_->Log();
    EXPECT_EQ(StatusWithinASecond(HttpUrl(), PipePath()), "200");
  }
  std::vector<int> fds;
  EXPECT_TRUE(RawRequest(head(2000000) + std::string(1 << 16, 'a'), fds).starts_with("HTTP/1.1 413")) << core_->Log();
  EXPECT_TRUE(RawRequest(head(16 * 1024 + 1), fds).starts_with("HTTP/1.1 413"));
  // The agent core's own records are small too; a unit's route is the unit's to bound.
  EXPECT_TRUE(RawRequest("PUT /api/agent/v1/units/m HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65537\r\n\r\n", fds)
                  .starts_with("HTTP/1.1 413"));
  const int fd = DialUnix(PipePath());
  ASSERT_GE(fd, 0);
  fds.push_back(fd);
  const std::string request = head(100000);
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(peers::ReadHead(fd, 3000).starts_with("HTTP/1.1 413"));
  for (const int open : fds) ::close(open);
  EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200");
  EXPECT_EQ(StatusWithinASecond(HttpUrl(), PipePath()), "200");
  EXPECT_TRUE(core_->Running()) << core_->Log();
}

// CONNECT dials to a port that never accepts hold no handler place: past the dials in flight they are
// answered 503 with Retry-After at once, and /status answers within a second during the flood and after it.
TEST_F(Hostile, ConnectDialsTakeNoHandlerPlace) {
  // A loopback port whose backlog is full: a dial to it neither connects nor fails until its time-out.
  sockaddr_in addr{};
  const int listener = ListenLoopback(1, addr);
  ASSERT_GE(listener, 0);
  const int target = ntohs(addr.sin_port);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    (void)::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  }
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(target) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(target) + "\r\n\r\n";
  {
    SlowClients flood([&] { return peers::DialLoopback(port_); }, 1000, request, "");
    ASSERT_EQ(flood.Made(), 1000);
    EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200") << core_->Log();
  }
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    fds.push_back(peers::DialLoopback(port_));
    ASSERT_GE(fds.back(), 0);
    ASSERT_EQ(::send(fds.back(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
  }
  int refused = 0;
  for (const int fd : fds) {
    const std::string head = peers::ReadHead(fd, 10000);
    if (!head.starts_with("HTTP/1.1 503")) continue;
    ++refused;
    EXPECT_NE(head.find("Retry-After: "), std::string::npos) << head;
  }
  EXPECT_GT(refused, 0);
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(StatusWithinASecond(HttpUrl()), "200") << core_->Log();
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_TRUE(core_->Running()) << core_->Log();
}

// Connections that send a head with Content-Length and no body count as waiting for a request: past the
// connection bound the oldest of them make room, and /status answers within a second on TCP and on the
// local socket during the flood and after it.
TEST(HostileHeads, HeadsWithoutTheirBodyAreEvicted) {
  ovmera::testing::AgentHome agent;
  // A descriptor limit of 512 makes a bound of 256 connections; the agent core inherits it.
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit low = was;
  low.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto core = agent.Start(agent.dir.path() + "/core.log");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  ASSERT_TRUE(agent.WaitRunning()) << core->Log();
  const std::string url = agent.HttpUrl();
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string head =
      "POST /idp/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100\r\n\r\n";
  {
    SlowClients tcp([&] { return peers::DialLoopback(port); }, 600, head, "");
    SlowClients pipe([&] { return DialUnix(agent.PipePath()); }, 100, head, "");
    ASSERT_EQ(tcp.Made() + pipe.Made(), 700);
    EXPECT_EQ(StatusWithinASecond(url), "200") << core->Log();
    EXPECT_EQ(StatusWithinASecond(url, agent.PipePath()), "200");
  }
  EXPECT_EQ(StatusWithinASecond(url), "200");
  EXPECT_EQ(StatusWithinASecond(url, agent.PipePath()), "200");
  EXPECT_TRUE(core->Running()) << core->Log();
}

// Requests that one unit never answers take at most that unit's share of the local API, and one caller at
// most a quarter of it: past 16 a caller is refused (429) at once while others go on, past 64 the unit is
// busy (503) at once, the rest of the API answers, and the places come back as their callers leave.
TEST(HostileUnits, RequestsHeldByOneUnitTakeOnlyItsShare) {
  ovmera::testing::AgentHome agent;
  std::filesystem::copy_file(test_paths::TestunitBinary(), agent.home / "bin" / "testunit");
  agent.DataFile("m.unit",
                 "name: m\ncmd: testunit\nargs: [--serve, --sign-in, --hang, /api/m/hang]\nroutes: [/api/m]\n");
  // Other units call m, as units do: each its own caller.
  const std::vector<std::string> callers{"morlent", "c1", "c2", "c3", "c4"};
  for (std::size_t i = 1; i < callers.size(); ++i) {
    agent.DataFile(callers[i] + ".unit", "name: " + callers[i] + "\ncmd: testunit\nargs: [--serve]\nroutes: [/api/" +
                                            callers[i] + "]\n");
  }
  auto core = agent.Start(agent.dir.path() + "/core.log");
  ASSERT_TRUE(agent.WaitRunning()) << core->Log();
  ASSERT_TRUE(agent.WaitUnitReady("m")) << core->Log();
  const std::string url = agent.HttpUrl();
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  std::vector<std::string> tokens;
  for (const auto& c : callers) {
    tokens.push_back(agent.UnitToken(c));
    ASSERT_FALSE(tokens.back().empty()) << c << core->Log();
  }
  const auto request = [&](const std::string& path, std::size_t caller) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + tokens[caller] +
           "\r\n\r\n";
  };
  const auto unitLog = [&] { return ovmera::testing::ReadText(agent.home / "var" / "log" / "m" / "stdout"); };
  const auto held = [&] {
    const std::string log = unitLog(), line = "got GET /api/m/hang";
    int n = 0;
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  const auto hang = [&](std::size_t caller, int n, std::vector<int>& fds) {
    for (int i = 0; i < n; ++i) {
      const int fd = peers::DialLoopback(port);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
      const std::string r = request("/api/m/hang", caller);
      ASSERT_EQ(::send(fd, r.data(), r.size(), MSG_NOSIGNAL), static_cast<ssize_t>(r.size()));
    }
  };

  std::vector<int> waiting, fds;
  hang(0, 16, waiting);
  ASSERT_TRUE(peers::WaitUntil([&] { return held() == 16; }, 20000, 50)) << held() << "\n" << unitLog();
  EXPECT_EQ(rawRequest(port, request("/api/m/hang", 0), fds), "HTTP/1.1 429 Too Many Requests") << core->Log();
  EXPECT_EQ(rawRequest(port, request("/api/m/other", 1), fds), "HTTP/1.1 204 No Content");
  for (std::size_t c = 1; c < 4; ++c) hang(c, 16, waiting);
  ASSERT_TRUE(peers::WaitUntil([&] { return held() == 64; }, 20000, 50)) << held() << "\n" << unitLog();
  EXPECT_EQ(rawRequest(port, request("/api/m/hang", 4), fds), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(rawRequest(port, request("/api/m/other", 4), fds), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(rawRequest(port, request("/api/agent/v1/status", 4), fds), "HTTP/1.1 200 OK");
  for (const int fd : fds) ::close(fd);
  fds.clear();
  EXPECT_EQ(held(), 64);

  for (const int fd : waiting) ::close(fd);
  EXPECT_TRUE(peers::WaitUntil(
      [&] {
        const bool answered = rawRequest(port, request("/api/m/other", 0), fds).starts_with("HTTP/1.1 204");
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

namespace {

// The loopback address of a running core's TCP listener, from its information file.
int CorePort(const ovmera::testing::RunningCore& core) {
  const std::string info = core.Info();
  const auto at = info.find("http://127.0.0.1:");
  if (at == std::string::npos) return 0;
  return std::stoi(info.substr(at + std::string("http://127.0.0.1:").size()));
}

// A body's pace counts what arrives now: a burst of most of a form, then nothing, loses its connection once
// the grace has passed, not after the seconds the burst would have bought at the minimum rate.
TEST(HostileBodies, ABurstBuysNoMoreThanTheGrace) {
  ovmera::testing::RunningCore core;
  core.Config("listen:\n  body-grace: 1s\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  const int port = CorePort(core);
  ASSERT_GT(port, 0) << core.Info();
  const int fd = peers::DialLoopback(port);
  ASSERT_GE(fd, 0);
  // 15,000 bytes at 1,024 a second would have bought 14 seconds beyond the grace.
  const std::string request =
      "POST /idp/token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 16000\r\n\r\n" + std::string(15000, 'a');
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_TRUE(peers::WaitUntil([&] { return PeerClosed(fd); }, 20000, 50));
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 6s);
  ::close(fd);
  EXPECT_EQ(StatusWithinASecond("http://127.0.0.1:" + std::to_string(port)), "200") << core.Log();
}

// Wrong client secrets at the token endpoint are counted as wrong passwords are, per caller address and per
// client: with two an hour, the third from one address waits instead of being answered, as does the next
// guess of that client from another address, while another client from another address is answered at once.
TEST(HostileLogins, WrongClientSecretsAreCountedPerCallerAndClient) {
  ovmera::testing::RunningCore core;
  core.Config("logins:\n  failed-limit: 2\n  failed-interval: 1h\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  const std::string url = "http://127.0.0.1:" + std::to_string(CorePort(core)) + "/idp/token";
  const auto attempt = [&](const std::string& address, const std::string& client) {
    const auto ran = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "1.5",
                                        "--interface", address, "-d", "grant_type=client_credentials", "-d",
                                        "client_id=" + client, "-d", "client_secret=guess", url});
    return ran.status == 28 ? std::string("waits") : ran.out;
  };
  EXPECT_EQ(attempt("127.0.9.1", "morlent"), "401") << core.Log();
  EXPECT_EQ(attempt("127.0.9.1", "morlent"), "401");
  EXPECT_EQ(attempt("127.0.9.1", "morlent"), "waits");
  EXPECT_EQ(attempt("127.0.9.2", "other"), "401");
  EXPECT_EQ(attempt("127.0.9.3", "morlent"), "waits");
}

// CONNECT tunnels are counted per caller address (past the bound 429 with Retry-After, another address still
// served), and a tunnel in which nothing moves is closed after its idle time-out.
TEST(HostileTunnels, TunnelsAreCountedPerCallerAndEndWhenIdle) {
  ovmera::testing::RunningCore core;
  core.Config("proxy:\n  tunnels-per-caller: 2\n  tunnel-idle-timeout: 1s\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  const int port = CorePort(core);
  ASSERT_GT(port, 0) << core.Info();
  // A target that takes every connection and says nothing.
  sockaddr_in addr{};
  const int listener = ListenLoopback(64, addr);
  ASSERT_GE(listener, 0);
  const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  std::vector<int> tunnels;
  // The head of the answer to a CONNECT from address; its connection kept in tunnels.
  const auto connect = [&](const std::string& from) {
    const int fd = DialFrom(from, port);
    if (fd < 0) return std::string();
    tunnels.push_back(fd);
    const std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return peers::ReadHead(fd, 5000);
  };
  EXPECT_TRUE(connect("127.0.0.1").starts_with("HTTP/1.1 200")) << core.Log();
  EXPECT_TRUE(connect("127.0.0.1").starts_with("HTTP/1.1 200"));
  const std::string third = connect("127.0.0.1");
  EXPECT_TRUE(third.starts_with("HTTP/1.1 429")) << third;
  EXPECT_NE(third.find("Retry-After: "), std::string::npos) << third;
  EXPECT_TRUE(connect("127.0.0.2").starts_with("HTTP/1.1 200"));
  // Nothing moves through them: each is closed.
  const std::vector<int> open = {tunnels[0], tunnels[1], tunnels[3]};
  EXPECT_TRUE(peers::WaitUntil(
      [&] {
        int closed = 0;
        for (const int fd : open) closed += PeerClosed(fd) ? 1 : 0;
        return closed == 3;
      },
      30000, 100));
  // Their places came back.
  EXPECT_TRUE(peers::WaitUntil([&] { return connect("127.0.0.1").starts_with("HTTP/1.1 200"); }, 10000, 100));
  for (const int fd : tunnels) ::close(fd);
  ::close(listener);
}

// NTLM account names match without regard to case, and every failed sign-in answers the same text: a user
// of the NTLM file without a local account is refused as a wrong password is.
TEST(HostileLogins, NTLMNamesIgnoreCaseAndFailuresShareOneText) {
  ovmera::testing::RunningCore core;
  std::ofstream(core.Root() / "ntlm-users", std::ios::app) << "WORKGROUP:nolocalaccount:pw\n";
  ASSERT_TRUE(core.Start()) << core.Log();
  const std::string units = "http://127.0.0.1:" + std::to_string(CorePort(core)) + "/api/agent/v1/units";
  const auto signIn = [&](const std::string& user, const std::string& password) {
    return peers::RunProgram({"curl", "-s", "-w", "\n%{http_code}", "--max-time", "5", "--ntlm", "-u",
                              "WORKGROUP\\" + user + ":" + password, units});
  };
  std::string upper = ovmera::testing::RunningCore::CurrentUser();
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(signIn(upper, "s3cret").out.ends_with("\n200")) << signIn(upper, "s3cret").out << core.Log();
  const std::string wrong = signIn(ovmera::testing::RunningCore::CurrentUser(), "wrong").out;
  EXPECT_TRUE(wrong.ends_with("\n401")) << wrong;
  EXPECT_EQ(signIn("nolocalaccount", "pw").out, wrong);
}

}  // namespace
