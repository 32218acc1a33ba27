#include "durnell/discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/os/pipe.h"

namespace durnell {
namespace {

namespace http = platform::http;

TEST(RegisterServiceClient, RepeatsFailedAttemptsOverThePipe) {
  const auto dir = std::filesystem::temp_directory_path() / ("durnell-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("DIRLINK_PIPE_DIR", dir.c_str(), 1);
  std::atomic<int> calls{0};
  http::testing::TestServer server(
      http::ServerConfig{.handler =
                             [&](http::ResponseWriter& w, http::Request& r) {
                               EXPECT_EQ(r.url.path, "/api/gateway/discovery");
                               EXPECT_EQ(r.header.Get("Content-Type"), "application/json");
                               if (++calls < 3) {
                                 w.WriteHeader(503);
                                 return;
                               }
                               (void)w.Write(R"({"client_id":"id","client_secret":"s"})");
                             }},
      http::ListenUnix(platform::os::PipeSocketPath("discovery.sock")).value());
  ProxyConfigMessage message{.Service = "svc", .Backend = "127.0.0.1"};

  auto info = RegisterServiceClient(platform::Context::Background(), "discovery.sock", message, 3, 0);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->ID, "id");
  EXPECT_EQ(calls, 3);

  calls = 0;
  auto failed = RegisterServiceClient(platform::Context::Background(), "discovery.sock", message, 2, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().Message(),
      "RegisterServiceClient: request to discovery endpoint failed: repeatCall: service registry failed: 503 "
      "Service Unavailable");

  auto empty = RegisterServiceClient(platform::Context::Background(), "discovery.sock", {}, 1, 0);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(),
            "RegisterServiceClient: the following fields must not be empty: service: , backend: ");
  unsetenv("DIRLINK_PIPE_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace durnell
