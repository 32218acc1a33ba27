// A running agent core at its descriptor limit: with 256 descriptors it keeps 128 connections per server,
// and a flood of silent connections gives way to each new caller, who is answered at once (curl as the
// caller), while the process lives on.
#include <sys/resource.h>
#include <sys/socket.h>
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

// Whether the server closed the connection (nothing else is sent to a silent one).
bool closedByPeer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

TEST(ConnectionsRunning, SilentConnectionsGiveWayToNewCallers) {
  RunningCore core;
  {
    descriptorLimit limit(256);
    ASSERT_TRUE(core.Start()) << core.Log();
  }
  std::smatch m;
  const std::string info = core.Info();
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(httpUrl: "?http://127\.0\.0\.1:([0-9]+))"))) << info;
  const int port = std::stoi(m[1]);
  const std::string status = "http://127.0.0.1:" + m[1].str() + "/api/agent/v1/status";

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

}  // namespace
