// The announcement to the local API gateway against a gateway on the named pipe's stand-in that answers as
// scripted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/comm/tests/server_fixture.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "platform/os/pipe.h"

namespace ovmera::comm {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

constexpr const char* kClient = R"({"client_id":"gw-client","client_secret":"gw-s3cret"})";
constexpr const char* kIDVar = "AGENT_GATEWAY_OAUTH_2_CLIENT_ID";
constexpr const char* kSecretVar = "AGENT_GATEWAY_OAUTH_2_CLIENT_SECRET";

// A gateway on the pipe "apigw" that answers the scripted statuses and bodies, then 200 with kClient.
class gateway {
 public:
  struct answer {
    int status;
    std::string body;
  };
  explicit gateway(std::vector<answer> script = {})
      : script_(std::move(script)),
        server_(config(), http::ListenUnix(platform::os::PipeSocketPath("apigw")).value()) {}
  ~gateway() { std::filesystem::remove(platform::os::PipeSocketPath("apigw")); }

  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() const {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  http::ServerConfig config() {
    return {.handler = [this](http::ResponseWriter& w, http::Request& r) {
      std::lock_guard lock(mu_);
      const std::string body = platform::io::ReadAll(*r.body).value_or("");
      EXPECT_EQ(r.method + " " + r.url.path, "POST /api/gateway/discovery");
      const answer a = bodies_.size() < script_.size() ? script_[bodies_.size()] : answer{200, kClient};
      bodies_.push_back(body);
      times_.push_back(std::chrono::steady_clock::now());
      w.WriteHeader(a.status);
      if (!a.body.empty()) (void)w.Write(a.body);
    }};
  }

  std::vector<answer> script_;
  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  std::vector<std::chrono::steady_clock::time_point> times_;
  http::testing::TestServer server_;
};

class ApiGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::SetHome(f_.dir.string()));
    std::filesystem::create_directories(f_.dir / "etc");
    clearClient();
  }
  void TearDown() override { clearClient(); }
  static void clearClient() {
    ::unsetenv(kIDVar);
    ::unsetenv(kSecretVar);
  }
  static std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
  }
  std::string settings(const std::string& yaml) const {
    const auto path = fs::ConfigDir() + "/apigw.yaml";
    std::ofstream(path) << yaml;
    return path;
  }
  std::unique_ptr<HTTPServer> server(const std::string& address) const {
    auto c = f_.Config();
    c.HTTPAddress = address;
    c.Store = std::make_shared<storage::FileStorage>(true);
    return PLATFORM_TRY_OR_FAIL(NewHTTPServer(std::move(c)));
  }

  testing::ServerFixture f_;
};

constexpr const char* kEnabled = "enabled: true\nservice: agent\napn-service: agent-apn\npipe: apigw\n";

TEST_F(ApiGateway, AnnouncesBothEndpointsAndPublishesTheClient) {
  struct {
    std::string listen;
    std::string hostPort;
  } cases[] = {
      {":9877", "127.0.0.1:9877"},          {"0.0.0.0:9877", "127.0.0.1:9877"},
      {"[::]:9877", "127.0.0.1:9877"},      {"10.1.2.3:9877", "10.1.2.3:9877"},
      {"[fd00::1]:9877", "[fd00::1]:9877"},
  };
  settings(kEnabled);
  for (const auto& c : cases) {
    clearClient();
    gateway g;
    ASSERT_TRUE(server(c.listen)->RegisterOnApiGateway()) << c.listen;
    const auto bodies = g.bodies();
    ASSERT_EQ(bodies.size(), 2u) << c.listen;
    EXPECT_EQ(bodies[0],
              R"({"service":"agent","frontend":["/api/logger"],"backend":"http://)" + c.hostPort +
                  R"(","pass_through":[],"disable_cache_control":["/api/logger"],"trim_prefix":"",)"
                  R"("hmac_supported":false,"register_oauth2_client":true,"rewrite_rules":null,)"
                  R"("proxy_buffering":null})");
    EXPECT_EQ(bodies[1], R"({"service":"agent-apn","frontend":["/.apn"],"backend":"ws://)" + c.hostPort +
                             R"(","pass_through":[],"disable_cache_control":["/.apn"],"trim_prefix":"",)"
                             R"("hmac_supported":false,"register_oauth2_client":false,"rewrite_rules":null,)"
                             R"("proxy_buffering":null})");
    EXPECT_EQ(env(kIDVar), "gw-client");
    EXPECT_EQ(env(kSecretVar), "gw-s3cret");
    EXPECT_TRUE(f_.logger->has("INFO registering http server: http://" + c.hostPort));
    EXPECT_TRUE(f_.logger->has("INFO registering apn server: ws://" + c.hostPort));
  }
  for (const auto& line : f_.logger->lines()) EXPECT_EQ(line.find("gw-s3cret"), std::string::npos) << line;

  // A bound listener announces the port it got.
  gateway g;
  auto bound = server("127.0.0.1:0");
  ASSERT_TRUE(bound->Bind());
  ASSERT_TRUE(bound->RegisterOnApiGateway());
  ASSERT_EQ(g.bodies().size(), 2u);
  const std::string location = bound->Location();
  EXPECT_NE(g.bodies()[0].find(R"("backend":")" + location + '"'), std::string::npos) << g.bodies()[0];
  EXPECT_NE(g.bodies()[1].find(R"("backend":"ws://)" + location.substr(7) + '"'), std::string::npos);
  bound->Shutdown(platform::Context::Background());
}

TEST_F(ApiGateway, RetriesFailedAnnouncementsThenFails) {
  const std::string refused =
      "registering on api-gateway: RegisterServiceClient: request to discovery endpoint failed: repeatCall: "
      "request: repeatCall: service registry failed: 500 Internal Server Error";
  struct {
    std::string yaml;
    std::size_t calls;
  } cases[] = {
      {"delay: 500ms\n", 11},
      {"delay: 500ms\nretries: 2\n", 3},
      {"delay: 0s\nretries: -4\n", 1},
  };
  for (const auto& c : cases) {
    settings(std::string(kEnabled) + c.yaml);
    gateway g(std::vector<gateway::answer>(20, {500, ""}));
    const auto started = std::chrono::steady_clock::now();
    auto r = server(":9877")->RegisterOnApiGateway();
    ASSERT_FALSE(r) << c.yaml;
    EXPECT_EQ(r.error().Message(), refused);
    EXPECT_EQ(g.bodies().size(), c.calls) << c.yaml;
    // Under a second is no wait at all: 11 attempts 500 ms apart would take 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.yaml;
    EXPECT_EQ(env(kIDVar), "<unset>");
  }
}

TEST_F(ApiGateway, WaitsWholeSecondsBetweenAttempts) {
  settings(std::string(kEnabled) + "delay: 1500ms\n");
  gateway g({{503, ""}});
  ASSERT_TRUE(server(":9877")->RegisterOnApiGateway());
  const auto times = g.times();
  ASSERT_EQ(times.size(), 3u);
  EXPECT_GE(times[1] - times[0], 1s);
  EXPECT_LT(times[1] - times[0], 1500ms);
}

TEST_F(ApiGateway, FailuresOfTheSettingsAndTheAnswers) {
  struct {
    std::string yaml;
    std::vector<gateway::answer> script;
    std::string err;  // empty: success
    std::size_t calls;
    bool published;  // the client is in the environment afterwards
  } cases[] = {
      {std::string(kEnabled) + "delay: 5x\n",
       {},
       R"(registering on api-gateway: parse delay: time: unknown unit "x" in duration "5x")",
       0,
       false},
      {kEnabled,
       {{200, R"({"client_id":"","client_secret":"s"})"}},
       "registering on api-gateway: client id is empty",
       1,
       false},
      {kEnabled,
       {{200, R"({"client_id":"id"})"}},
       "registering on api-gateway: client secret is empty",
       1,
       false},
      {"enabled: true\nservice: agent\npipe: apigw\ndelay: 0s\n",
       {},
       "registering on api-gateway: RegisterServiceClient: the following fields must not be empty: service: "
       ", "
       "backend: ws://127.0.0.1:9877",
       1,
       true},
      {"enabled: false\nservice: agent\npipe: apigw\n", {}, "", 0, false},
      {"service: agent\n", {}, "", 0, false},
  };
  for (const auto& c : cases) {
    clearClient();
    settings(c.yaml);
    gateway g(c.script);
    auto r = server(":9877")->RegisterOnApiGateway();
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.yaml << r.error().Message();
    } else {
      ASSERT_FALSE(r) << c.yaml;
      EXPECT_EQ(r.error().Message(), c.err);
    }
    EXPECT_EQ(g.bodies().size(), c.calls) << c.yaml;
    EXPECT_EQ(env(kIDVar), c.published ? "gw-client" : "<unset>") << c.yaml;
  }
}

TEST_F(ApiGateway, MissingOrUnreadableSettingsAnnounceNothing) {
  gateway g;
  const std::string path = fs::ConfigDir() + "/apigw.yaml";
  EXPECT_TRUE(server(":9877")->RegisterOnApiGateway());  // no file
  for (const auto& line : f_.logger->lines()) EXPECT_NE(line.find(" add rule "), std::string::npos) << line;

  struct {
    std::string yaml;
    std::string warning;
  } cases[] = {
      {"enabled: true\nretries: many\n", "WARN load " + path + ": file storage load '" + path + "': "},
      {"enabled: [true\n", "WARN load " + path + ": file storage load '" + path + "': "},
  };
  for (const auto& c : cases) {
    settings(c.yaml);
    EXPECT_TRUE(server(":9877")->RegisterOnApiGateway()) << c.yaml;
    EXPECT_TRUE(f_.logger->has(c.warning)) << c.yaml;
  }
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // not a file
  auto warnings = [&] {
    const auto lines = f_.logger->lines();
    return std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("WARN load "); });
  };
  const auto before = warnings();
  EXPECT_TRUE(server(":9877")->RegisterOnApiGateway());
  EXPECT_EQ(warnings(), before + 1);
  EXPECT_EQ(g.bodies().size(), 0u);
  EXPECT_EQ(env(kIDVar), "<unset>");
}

}  // namespace
}  // namespace ovmera::comm
