// `ovmera run` announcing itself to a local API gateway on the named pipe's stand-in: the gateway's OAuth
// client stays with the agent core (units started afterwards do not see it), and a gateway that cannot be
// reached stops the start.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "peer.h"
#include "platform/file.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "platform/os/pipe.h"
#include "test_paths.h"

namespace {

namespace stdfs = std::filesystem;
namespace peers = platform::http::testing;
namespace http = platform::http;
using namespace std::chrono_literals;

// Distinctive enough that a hit in the unit's output or the agent core's log can only come from
// the gateway's reply, so its absence there means the client was not passed on.
constexpr const char* kSecret = "gw-s3cret";

// A missing file reads as empty text, so a poll can start before the unit's log exists.
std::string read(const stdfs::path& p) {
  return platform::ReadFile(p).value_or("");
}

// The gateway: records the announcements and gives every one the same client.
class gateway {
 public:
  // The socket is bound while the object is being built, so once the constructor returns an agent
  // core can connect. A path that cannot be bound makes value() fail there.
  explicit gateway(const std::string& path)
      : server_({.handler =
                     [this](http::ResponseWriter& w, http::Request& r) {
                       std::lock_guard lock(mu_);
                       // Read with the lock held, so the bodies lie in the order in which the
                       // handler took them; the test tells the two announcements apart by index.
                       bodies_.push_back(platform::io::ReadAll(*r.body).value_or(""));
                       w.WriteHeader(200);
                       (void)w.Write(std::string(R"({"client_id":"gw-client","client_secret":")") + kSecret +
                                     R"("})");
                     }},
                http::ListenUnix(path).value()) {}
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  // Declared last, so the server starts after the mutex and the list exist and is destroyed before
  // them: its handler uses both.
  peers::TestServer server_;
};

class ApiGatewayRun : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.path() + "/home";
    for (const char* d : {"bin", "etc", "var/ovmera", "pipes"}) stdfs::create_directories(home_ / d);
    stdfs::copy_file(test_paths::OvmeraBinary(), home_ / "ovmera");
    stdfs::copy_file(test_paths::TestunitBinary(), home_ / "bin" / "probe");
    std::ofstream(home_ / "etc" / "ovmera.yaml") << "listen: {no-local: true}\n";
    // The pipe name has to match the one the first test gives PipeSocketPath, or the agent core
    // and the gateway would not meet.
    std::ofstream(home_ / "etc" / "apigw.yaml")
        << "enabled: true\nservice: agent\napn-service: agent-apn\npipe: apigw\ndelay: 0s\nretries: 1\n";
    // The quotes keep the last argument a YAML string; bare, it would be an integer.
    std::ofstream(home_ / "var" / "ovmera" / "probe.unit")
        << "name: probe\ncmd: probe\nargs: [--print, --sleep, \"600000\"]\n";
    // The agent core gets the pipe folder through env_, and this process needs the same value for
    // its own PipeSocketPath call.
    env_ = {{"DIRLINK_FOLDER_ROOT", dir_.path()}, {"DIRLINK_PIPE_DIR", (home_ / "pipes").string()}};
    ::setenv("DIRLINK_PIPE_DIR", (home_ / "pipes").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("DIRLINK_PIPE_DIR"); }

  peers::TempDir dir_;
  stdfs::path home_;
  std::map<std::string, std::string> env_;
};

TEST_F(ApiGatewayRun, UnitsStartedAfterTheAnnouncementDoNotSeeTheClient) {
  // The gateway has to listen before the agent core starts, since the announcement is part of the
  // start. As locals they go in reverse order, the agent core first.
  gateway g(platform::os::PipeSocketPath("apigw"));
  peers::Service core((home_ / "ovmera").string(), {"run", "-listen-http", "127.0.0.1:0"}, env_,
                      dir_.path() + "/core.log");
  const auto unitOut = home_ / "var" / "log" / "probe" / "stdout";
  bool ready = false;
  // At most 1500 rounds of 20 ms, about 30 s. The leading newline in the pattern asks for "ready"
  // as a whole line after earlier output.
  for (int i = 0; i < 1500 && !ready; ++i) {
    ready = read(unitOut).find("\nready\n") != std::string::npos;
    if (!ready) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(ready) << core.Log();
  const std::string out = read(unitOut);
  // This proves that the unit printed its environment at all; without it the two absence checks
  // below would also pass on output that lacks it.
  EXPECT_NE(out.find("env AGENT_UNIT_NAME=probe\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("AGENT_GATEWAY_"), std::string::npos) << out;
  EXPECT_EQ(out.find(kSecret), std::string::npos) << out;

  const auto bodies = g.bodies();
  // Fatal on a mismatch, because both entries are indexed below: first the http backend, then the
  // ws one.
  ASSERT_EQ(bodies.size(), 2u);
  const std::string log = core.Log();
  const auto at = log.find("registering http server: http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << log;
  // The searched text is 42 characters long, so the port starts at at + 42 and runs to the first
  // non-digit. With at = 100 and a five-digit port, that non-digit is at 147 and the length is 147
  // - 100 - 42 = 5.
  const std::string port = log.substr(at + 42, log.find_first_not_of("0123456789", at + 42) - at - 42);
  // The closing quote makes the port match whole: 4187 would not pass for 41873.
  EXPECT_NE(bodies[0].find(R"("backend":"http://127.0.0.1:)" + port + '"'), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find(R"("backend":"ws://127.0.0.1:)" + port + '"'), std::string::npos) << bodies[1];
  EXPECT_NE(log.find("registering apn server: ws://127.0.0.1:" + port), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;

  core.Signal(SIGTERM);
  EXPECT_EQ(core.Wait(12000), 0) << core.Log();
}

TEST_F(ApiGatewayRun, AnUnreachableGatewayStopsTheStart) {
  // No gateway is built in this test, so nothing listens in the fresh pipe folder.
  auto ran = peers::RunProgramApart({(home_ / "ovmera").string(), "run", "-listen-http", "127.0.0.1:0"}, env_,
                                    "AGENT_", 15000);
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  // Only the chain of prefixes is compared; what follows the last one is the connection's own
  // error text.
  EXPECT_NE(ran.err.find("registering on api-gateway: RegisterServiceClient: request to discovery endpoint "
                         "failed: repeatCall: request: "),
            std::string::npos)
      << ran.err;
  // The unit's output file would exist had the unit been started, so the failed announcement must
  // come before any unit start.
  EXPECT_FALSE(stdfs::exists(home_ / "var" / "log" / "probe" / "stdout"));
}

}  // namespace
