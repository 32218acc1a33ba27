// A running agent core at its descriptor limit: with 256 descriptors it keeps 128 connections on all its
// listeners together, and a flood of silent connections on TCP and the pipe gives way to each new caller,
// who is answered at once (curl as the caller), while the process lives on.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "running_core.h"

namespace {

namespace peers = platform::http::testing;
using ovmera::testing::RunningCore;

// The soft descriptor limit set for the object's life (inherited by the programs started meanwhile).
class descriptorLimit {
 public:
  explicit descriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~descriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// A connection to the local socket at path (its descriptor), or -1.
int dialUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  path.copy(sa.sun_path, sizeof(sa.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection (nothing else is sent to a silent one).
bool closedByPeer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Starts core with 256 descriptors; the port of its TCP listener, 0 when it did not start.
int startAtTheLimit(RunningCore& core) {
  {
    descriptorLimit limit(256);
    if (!core.Start()) return 0;
  }
  std::smatch m;
  const std::string info = core.Info();
  if (!std::regex_search(info, m, std::regex(R"(httpUrl: "?http://127\.0\.0\.1:([0-9]+))"))) return 0;
  return std::stoi(m[1]);
}

TEST(ConnectionsRunning, SilentConnectionsGiveWayToNewCallers) {
  RunningCore core;
  const int port = startAtTheLimit(core);
  ASSERT_GT(port, 0) << core.Log();
  const std::string status = "http://127.0.0.1:" + std::to_string(port) + "/api/agent/v1/status";

  std::vector<int> silent;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 150; ++i) {
      const int fd = peers::DialLoopback(port);
      ASSERT_GE(fd, 0);
      silent.push_back(fd);
    }
    const auto answered =
        peers::RunProgram({"curl", "-s", "-o", "/dev/null", "--max-time", "5", "-w", "%{http_code}", status});
    EXPECT_EQ(answered.out, "200");
  }
  // Those that waited longest were closed: no more than the bound stay open.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int open = 0;
  for (const int fd : silent) open += !closedByPeer(fd);
  EXPECT_LE(open, 128);
  EXPECT_GE(open, 64);
  for (const int fd : silent) ::close(fd);
  EXPECT_TRUE(core.Process()->Running()) << core.Log();
  EXPECT_EQ(core.Stop(), 0) << core.Log();
}

// Silent connections on the pipe and on TCP together stay within one bound: neither listener runs the
// process out of descriptors for the other.
TEST(ConnectionsRunning, SilentConnectionsOnEveryListenerShareOneBound) {
  RunningCore core;
  const int port = startAtTheLimit(core);
  ASSERT_GT(port, 0) << core.Log();
  const std::string pipe = (core.Root() / "pipes" / "ovmera.sock").string();
  std::vector<int> silent;
  for (int i = 0; i < 150; ++i) {
    const int tcp = peers::DialLoopback(port);
    const int local = dialUnix(pipe);
    ASSERT_GE(tcp, 0);
    ASSERT_GE(local, 0);
    silent.push_back(tcp);
    silent.push_back(local);
  }
  for (const auto& via : {std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/api/agent/v1/status"},
                          std::vector<std::string>{"--unix-socket", pipe, "http://agent/api/agent/v1/status"}}) {
    std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "--max-time", "5", "-w", "%{http_code}"};
    argv.insert(argv.end(), via.begin(), via.end());
    EXPECT_EQ(peers::RunProgram(argv).out, "200") << via.back();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int open = 0;
  for (const int fd : silent) open += !closedByPeer(fd);
  EXPECT_LE(open, 128);
  for (const int fd : silent) ::close(fd);
  EXPECT_TRUE(core.Process()->Running()) << core.Log();
  EXPECT_EQ(core.Stop(), 0) << core.Log();
}

}  // namespace
