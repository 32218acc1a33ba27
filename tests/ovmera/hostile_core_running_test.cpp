// A running agent core under hostile conditions: a unit that stops answering (held by SIGSTOP) is stopped
// and started again, whether the core started it or took it over by its process file after it was killed
// and started again; another process under the recorded pid is not taken over; an on-demand unit that never
// ran signs in with its own key pair only; subscriptions of one account that read nothing are dropped once
// together they hold too much.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/time.h"
#include "running_core.h"

namespace {

namespace peers = platform::http::testing;
namespace stdfs = std::filesystem;
using ovmera::testing::RunningCore;
using ovmera::testing::WaitFor;
using ovmera::testing::YAMLValue;

// "key: value" of the status command's output.
std::string Field(const std::string& yaml, const std::string& key) {
  return YAMLValue("\n" + yaml, key);
}

// An access token of the agent core's identity provider for the unit's own client, signed in with the key
// pair that the core made for the unit.
std::string UnitToken(const RunningCore& core, const std::string& unit) {
  if (!WaitFor([&] { return stdfs::exists(core.Data() / "var" / "ovmera" / (unit + ".pub")); })) return "";
  const std::string url = Field(core.Info(), "httpUrl");
  const auto key = core.Data() / "var" / unit / "unit.prv";
  const auto client = peers::RunProgram(
      {"curl", "-s", "-X", "POST", "-H",
       "Authorization: Bearer " + dirlink::fixtures::PkiToken(key.string(), unit), url + "/idp/clients"});
  const std::string id = ovmera::testing::JSONString(client.out, "client_id");
  const std::string secret = ovmera::testing::JSONString(client.out, "client_secret");
  const auto token =
      peers::RunProgram({"curl", "-s", "-X", "POST", "-u", id + ":" + secret, url + "/idp/token"});
  return ovmera::testing::JSONString(token.out, "access_token");
}

bool Running(int pid) {
  const std::string stat = ovmera::testing::ReadText("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The status command's view of one unit, read again by each Ready.
struct UnitStatus {
  const RunningCore& core;
  std::string unit;
  std::string last;
  bool Ready() {
    last = core.Ovmera({"status", "-unit", unit}).out;
    return Field(last, "state") == "ready";
  }
  std::string Pid() const { return Field(last, "pid"); }
};

TEST(UnitsHung, AUnitHeldBySigstopIsStartedAgain) {
  for (const bool adopted : {false, true}) {
    SCOPED_TRACE(adopted ? "taken over after the core's kill and restart" : "started by the core");
    RunningCore core;
    core.Unit("h",
              "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/h]\n"
              "healthcheck:\n  endpoint: /healthz\n  interval: 200ms\n  timeout: 300ms\n  max-failures: 1\n"
              "restart-policy:\n  kill-timeout: 1s\n  attempt-delay: 100ms\n");
    ASSERT_TRUE(core.Start()) << core.Log();
    UnitStatus status{core, "h"};
    ASSERT_TRUE(WaitFor([&] { return status.Ready(); })) << status.last << core.Log();
    const std::string pid = status.Pid();
    ASSERT_FALSE(pid.empty());
    if (adopted) {
      core.Process()->Signal(SIGKILL);
      ASSERT_EQ(core.Process()->Wait(5000), 128 + SIGKILL);
      ASSERT_TRUE(core.Start()) << core.Log();
      ASSERT_TRUE(WaitFor([&] { return status.Ready(); })) << status.last << core.Log();
      ASSERT_EQ(status.Pid(), pid) << core.Log();
    }
    ASSERT_EQ(::kill(std::stoi(pid), SIGSTOP), 0);
    EXPECT_TRUE(WaitFor([&] { return status.Ready() && status.Pid() != pid; })) << status.last << core.Log();
    EXPECT_FALSE(Running(std::stoi(pid))) << core.Log();
  }
}

// Another process under the unit's recorded pid while the core is down, running the unit's program, is not
// taken over: not one of the core's own user that started long after the recorded start, nor one that runs
// as another user (a local user's), though it started when the record says. The unit starts afresh beside it.
TEST(UnitsAdoption, AnotherProcessUnderTheRecordedPidIsNotTheUnit) {
  struct Case {
    const char* name;
    bool other_user;
    std::chrono::seconds recorded;  // the recorded start, from the impostor's
    std::string warning;
  } cases[] = {
      {"another start", false, std::chrono::hours(-1), "attach to process: process has another start time"},
      {"another owner", true, {}, "attach to process: process has another owner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_user && ::geteuid() != 0) GTEST_SKIP() << "another user's process needs root";
    RunningCore core;
    core.Unit("h", "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/h]\n");
    ASSERT_TRUE(core.Start()) << core.Log();
    UnitStatus status{core, "h"};
    ASSERT_TRUE(WaitFor([&] { return status.Ready(); })) << status.last << core.Log();
    const int unit = std::stoi(status.Pid());
    core.Process()->Signal(SIGKILL);
    ASSERT_EQ(core.Process()->Wait(5000), 128 + SIGKILL);
    ASSERT_EQ(::kill(unit, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return !Running(unit); }));

    // The impostor; the record names it as if its id had been handed out again.
    const std::string program = (core.Home() / "bin" / "testunit").string();
    std::vector<std::string> argv = {program, "--sleep", "60000"};
    if (c.other_user) {
      stdfs::permissions(core.Root(), stdfs::perms::others_exec, stdfs::perm_options::add);
      argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    peers::Background impostor(argv);
    const auto started = std::chrono::system_clock::now();
    ASSERT_TRUE(WaitFor([&] { return impostor.Log().find("ready") != std::string::npos; })) << impostor.Log();
    const auto proc = core.Data() / "var" / "ovmera" / "h.proc";
    std::string record = ovmera::testing::ReadText(proc);
    record = std::regex_replace(record, std::regex("pid: [0-9]+"), "pid: " + std::to_string(impostor.Pid()));
    record = std::regex_replace(
        record, std::regex("startTime: .*"),
        "startTime: " + platform::FormatRFC3339Nano(started + c.recorded, platform::Zone::kUTC));
    std::ofstream(proc) << record;

    ASSERT_TRUE(core.Start()) << core.Log();
    ASSERT_TRUE(WaitFor([&] { return status.Ready(); })) << status.last << core.Log();
    EXPECT_NE(status.Pid(), std::to_string(impostor.Pid())) << core.Log();
    EXPECT_TRUE(Running(impostor.Pid()));
    EXPECT_NE(core.Log().find(c.warning), std::string::npos) << core.Log();
  }
}

// A token of the shared key for an on-demand unit that has never run gets no client: its own pair was made
// as it was registered, and its first start signs in with that pair.
TEST(UnitsKeys, AnOnDemandUnitSignsWithItsOwnKeyBeforeItsFirstStart) {
  RunningCore core;
  core.Unit("spare",
            "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/spare]\non-demand-start: true\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  ASSERT_TRUE(WaitFor([&] { return stdfs::exists(core.Data() / "var" / "ovmera" / "spare.pub"); }))
      << core.Log();
  const std::string url = Field(core.Info(), "httpUrl");
  const auto client = [&](const stdfs::path& key) {
    return peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", "-H",
                              "Authorization: Bearer " + dirlink::fixtures::PkiToken(key.string(), "spare"),
                              url + "/idp/clients"})
        .out;
  };
  EXPECT_EQ(client(core.Data() / "var" / "run" / "ovmera" / "shared.prv"), "401");
  EXPECT_EQ(client(core.Data() / "var" / "spare" / "unit.prv"), "200");
  EXPECT_EQ(Field(core.Ovmera({"status", "-unit", "spare"}).out, "state"), "stopped");
  EXPECT_EQ(core.Ovmera({"start", "-unit", "spare"}).status, 0) << core.Log();
  EXPECT_TRUE(WaitFor([&] {
    return Field(core.Ovmera({"status", "-unit", "spare"}).out, "state") == "ready";
  })) << core.Log();
}

// What a subscriber read once it started reading: the binary messages and their sizes, and the close code
// (0 when the server sent no close frame before it fell silent).
struct Received {
  std::vector<std::size_t> messages;
  int closeCode = 0;
};

Received ReadFrames(int fd, std::size_t expected) {
  Received got;
  timeval tv{.tv_sec = 3, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string in;
  char buf[65536];
  for (;;) {
    // One whole frame of the server (never masked) at the front of in, or more to read.
    if (in.size() >= 2) {
      const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(in[i]); };
      std::size_t head = 2;
      std::uint64_t len = byte(1) & 0x7f;
      if (len == 126) head = 4;
      if (len == 127) head = 10;
      if (in.size() >= head) {
        if (head > 2) {
          len = 0;
          for (std::size_t i = 2; i < head; ++i) len = len << 8 | byte(i);
        }
        if (in.size() >= head + len) {
          const int op = byte(0) & 0x0f;
          if (op == 0x8) {
            got.closeCode = len >= 2 ? byte(head) << 8 | byte(head + 1) : 1005;
            return got;
          }
          if (op == 0x2) got.messages.push_back(len);
          in.erase(0, head + len);
          if (got.messages.size() == expected) return got;
          continue;
        }
      }
    }
    const ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return got;
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// One account's subscriptions that read nothing are dropped (close 1013, "try again later") once together
// they hold more than the account may, though each alone holds less than a queue may; the core answers on.
TEST(PubsubBounds, AnAccountsSubscriptionsThatReadNothingAreDropped) {
  RunningCore core;
  core.Unit("m", "cmd: testunit\nargs: [--serve, --sign-in]\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  const std::string token = UnitToken(core, "m");
  ASSERT_FALSE(token.empty()) << core.Log();
  const std::string url = Field(core.Info(), "httpUrl");
  const int port = std::stoi(url.substr(url.rfind(':') + 1));
  const std::string upgrade =
      "GET /api/pubsub/v1/t HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer " +
      token + "\r\n\r\n";
  std::vector<int> subscribers;
  for (int i = 0; i < 32; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;  // little room in the kernel: what is not read stays queued in the core
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in addr{.sin_family = AF_INET, .sin_port = htons(static_cast<std::uint16_t>(port))};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    subscribers.push_back(fd);
    ASSERT_EQ(::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    ASSERT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  }
  // 40 publications of 256 KiB: 10 MiB for each queue, 320 MiB for the account.
  const auto body = core.Root() / "body";
  std::ofstream(body) << std::string(256 << 10, 'x');
  constexpr int kPublications = 40;
  for (int i = 0; i < kPublications; ++i) {
    const auto posted = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X",
                                           "POST", "-H", "Authorization: Bearer " + token, "--data-binary",
                                           "@" + body.string(), url + "/api/pubsub/v1/t"});
    ASSERT_EQ(posted.out, "200") << core.Log();
  }
  int dropped = 0;
  for (const int fd : subscribers) {
    const Received got = ReadFrames(fd, kPublications);
    for (const std::size_t size : got.messages) ASSERT_EQ(size, std::size_t{256} << 10);
    if (got.closeCode != 0) {
      EXPECT_EQ(got.closeCode, 1013);
      EXPECT_LT(got.messages.size(), std::size_t{kPublications});
      ++dropped;
    } else {
      EXPECT_EQ(got.messages.size(), std::size_t{kPublications});
    }
    ::close(fd);
  }
  EXPECT_GT(dropped, 0);
  const auto status = peers::RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                         "5", url + "/api/agent/v1/status"});
  EXPECT_EQ(status.out, "200") << core.Log();
}

}  // namespace
