/*
 * Runs RegisterServiceClient against a scripted gateway inside the test process, mostly over a
 * Unix socket that plays the named pipe and once over TCP. The fixture points the pipe folder to a
 * directory of its own and clears DEVEL_ENV, so the caller's environment does not choose the
 * transport. The gateway checks method, path and content type of each request and records the
 * number of calls and the last body. The tests compare these with the returned result or error
 * text.
 */
#include "durnell/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/io.h"
#include "platform/os/pipe.h"

namespace durnell {
namespace {

namespace http = platform::http;

constexpr const char* kReply =
    R"({"client_id":"id","client_secret":"s","redirect_uris":["u"],"hmac_secret":"h"})";

// A gateway that answers the discovery requests with the scripted statuses and bodies, then 200 kReply.
struct gateway {
  struct answer {
    int status;
    std::string body;
  };
  std::vector<answer> script;
  // Guards calls and lastBody between handler threads; the tests read them without it, once the
  // client call has returned.
  std::mutex mu;
  int calls = 0;
  std::string lastBody;
  // The handler captures this, so a gateway must be declared before its server and thereby outlive
  // it.
  http::ServerConfig config() {
    return {.handler = [this](http::ResponseWriter& w, http::Request& r) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.url.path, "/api/gateway/discovery");
      EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
      std::lock_guard lock(mu);
      lastBody = platform::io::ReadAll(*r.body).value_or("");
      // With three scripted answers, calls 0 to 2 take them in order and call 3 gets the 200 with
      // kReply.
      answer a = calls < static_cast<int>(script.size()) ? script[calls] : answer{200, kReply};
      ++calls;
      w.WriteHeader(a.status);
      if (!a.body.empty()) (void)w.Write(a.body);
    }};
  }
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("durnell-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("DIRLINK_PIPE_DIR", dir_.c_str(), 1);
    unsetenv("DEVEL_ENV");
  }
  void TearDown() override {
    unsetenv("DIRLINK_PIPE_DIR");
    unsetenv("DEVEL_ENV");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  const ProxyConfigMessage message_{.Service = "svc", .Backend = "http://127.0.0.1:9877"};
};

TEST_F(Discovery, FailedAttemptsAreRepeatedOverThePipe) {
  // Three 500s need a fourth attempt to succeed, and a 200 with an unreadable body is repeated
  // too. A 204 fails although it is a success status, since only 200 is accepted. In the last case
  // the error names the 503 and not the decoding failure before it.
  struct {
    std::vector<gateway::answer> script;
    int attempts;
    int calls;
    std::string error;  // empty: success
  } cases[] = {
      {{{500, ""}, {500, ""}, {500, ""}}, 4, 4, ""},
      {{{200, "not json"}}, 2, 2, ""},
      {{{204, ""}},
       1,
       1,
       "RegisterServiceClient: request to discovery endpoint failed: repeatCall: request: repeatCall: "
       "service "
       "registry failed: 204 No Content"},
      {{{200, "{"}, {503, ""}},
       2,
       2,
       "RegisterServiceClient: request to discovery endpoint failed: repeatCall: request: repeatCall: "
       "service "
       "registry failed: 503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    gateway g;
    g.script = c.script;
    http::testing::TestServer server(g.config(),
                                     http::ListenUnix(platform::os::PipeSocketPath("apigw.sock")).value());
    auto info = RegisterServiceClient(platform::Context::Background(), "apigw.sock", message_, c.attempts, 0);
    EXPECT_EQ(g.calls, c.calls);
    if (c.error.empty()) {
      ASSERT_TRUE(info) << info.error().Message();
      EXPECT_EQ(info->ID, "id");
      EXPECT_EQ(info->Secret, "s");
      EXPECT_EQ(info->RedirectURIs, std::vector<std::string>{"u"});
      EXPECT_EQ(info->HMACSecret, "h");
    } else {
      ASSERT_FALSE(info);
      EXPECT_EQ(info.error().Message(), c.error);
    }
    // The next case binds the same path, which fails while a socket file is still there.
    std::filesystem::remove(platform::os::PipeSocketPath("apigw.sock"));
  }
}

// The delay lies between attempts only: a failed last attempt returns at once, not an hour later.
TEST_F(Discovery, NoDelayAfterTheLastAttempt) {
  gateway g;
  g.script = {{500, ""}};
  http::testing::TestServer server(g.config(),
                                   http::ListenUnix(platform::os::PipeSocketPath("apigw.sock")).value());
  // Cancellable, so that a call caught in the hour-long delay can be ended and the test fails
  // instead of hanging.
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  // Runs on its own thread to let the test time it; ctx = ctx gives the lambda its own copy of the
  // structured binding.
  auto call = std::async(std::launch::async, [&, ctx = ctx] {
    return RegisterServiceClient(ctx, "apigw.sock", message_, 1, 3600);
  });
  const bool returned = call.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  cancel();
  EXPECT_TRUE(returned);
  // get() waits for the thread to finish, so the call count is read after the last request.
  EXPECT_FALSE(call.get());
  EXPECT_EQ(g.calls, 1);
}

TEST_F(Discovery, UnsetListsAndFlagsTravelAsNull) {
  gateway g;
  http::testing::TestServer server(g.config(),
                                   http::ListenUnix(platform::os::PipeSocketPath("apigw.sock")).value());
  ASSERT_TRUE(RegisterServiceClient(platform::Context::Background(), "apigw.sock", message_, 1, 0));
  // The exact text fixes the order of the members as well as their presence.
  EXPECT_EQ(g.lastBody,
            R"({"service":"svc","frontend":null,"backend":"http://127.0.0.1:9877","pass_through":null,)"
            R"("disable_cache_control":null,"trim_prefix":"","hmac_supported":false,)"
            R"("register_oauth2_client":false,"rewrite_rules":null,"proxy_buffering":null})");
  ProxyConfigMessage set = message_;
  set.Frontend = std::vector<std::string>{"/api/logger"};
  // An explicit false must travel as false, distinct from the null of an unset flag.
  set.ProxyBuffering = false;
  ASSERT_TRUE(RegisterServiceClient(platform::Context::Background(), "apigw.sock", set, 1, 0));
  EXPECT_NE(g.lastBody.find(R"("frontend":["/api/logger"])"), std::string::npos) << g.lastBody;
  EXPECT_NE(g.lastBody.find(R"("proxy_buffering":false)"), std::string::npos) << g.lastBody;
}

TEST_F(Discovery, NoConnectionForEmptyFieldsAndFailureWithoutAPipe) {
  // No server runs in this test, so the message about the fields shows that they are checked
  // before any connection is tried.
  auto empty = RegisterServiceClient(platform::Context::Background(), "apigw.sock", {.Service = "svc"}, 3, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(),
            "RegisterServiceClient: the following fields must not be empty: service: svc, backend: ");

  // Eleven attempts cost little here because the delay is 0; only the prefix is compared, as the
  // rest is the connection error.
  auto missing = RegisterServiceClient(platform::Context::Background(), "absent.sock", message_, 11, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with(
      "RegisterServiceClient: request to discovery endpoint failed: repeatCall: request: "))
      << missing.error().Message();
}

TEST_F(Discovery, DevelopmentSetUpsReachTheGatewayOverTCP) {
  gateway g;
  // Without a listener argument the server is reached over TCP at server.addr.
  http::testing::TestServer server(g.config());
  const std::string address = "http://" + server.addr;
  // Without DEVEL_ENV the address names a pipe.
  EXPECT_FALSE(RegisterServiceClient(platform::Context::Background(), address, message_, 1, 0));
  EXPECT_EQ(g.calls, 0);
  // Takes effect on the next call, since each registration reads the variable anew.
  setenv("DEVEL_ENV", "1", 1);
  auto info = RegisterServiceClient(platform::Context::Background(), address, message_, 1, 0);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(g.calls, 1);
}

}  // namespace
}  // namespace durnell
