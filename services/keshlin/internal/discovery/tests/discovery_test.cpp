/*
 * Runs the discovery client against a fake service with scripted replies, then checks the result,
 * the recorded request and the log lines together. Message supplies one valid registration that
 * the tests send or alter, and Lines flattens the captured log for comparison. The cases go from a
 * successful registration through failed replies and an unreachable address to refused settings
 * and arguments. Log counts are part of the contract: one request line, then two lines per failed
 * attempt.
 */
#include "keshlin/internal/discovery/discovery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "keshlin/internal/http/transport/tests/fake_discovery.h"
#include "keshlin/internal/monitoring/tests/log_records.h"

namespace keshlin::discovery {
namespace {

using transport::testing::FakeDiscovery;

// Leaves the other fields at their defaults, so the first test can see how unset lists, texts and
// flags are written. Service and Backend must both be set, or RegisterService refuses the message.
RegistrationMessage Message() {
  return RegistrationMessage{
      .Service = "credentials_store",
      .Frontend = {"/api/credentials_store/v3", "/api/credentials_store/v2", "/api/v1/credentials"},
      .Backend = "http://127.0.0.1:8080",
      .RegisterOAuth2Client = true};
}

std::vector<std::string> Lines(const monitoring::testing::LogRecords& log) {
  std::vector<std::string> out;
  for (const auto& r : log.Records())
    out.push_back(r["level"].get<std::string>() + " " + r["msg"].get<std::string>());
  return out;
}

TEST(Discovery, RegistersOverTCPAndOverThePipe) {
  for (const std::string pipe : {"", "apigw"}) {
    SCOPED_TRACE(pipe);
    FakeDiscovery fake(pipe);
    fake.SetPostReplies({{200, R"({"client_id":"cid-1","client_secret":"top-secret"})"}});
    monitoring::testing::LogRecords log;
    auto client = NewDiscoveryClient({.Provider = "apigw", .Address = fake.Address()}, log.Logger());
    ASSERT_TRUE(client) << client.error().Message();
    auto info = (*client)->RegisterService(platform::Context::Background(), Message());
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->ClientID, "cid-1");
    EXPECT_EQ(info->ClientSecret, "top-secret");
    ASSERT_EQ(fake.Posts().size(), 1u);
    // The path depends on the transport: over the pipe it gains the prefix "/api".
    EXPECT_EQ(fake.PostTargets()[0], pipe.empty() ? "/gateway/discovery" : "/api/gateway/discovery");
    // Both sides are parsed, so key order and spacing do not matter, but an unset list must arrive
    // as null, neither missing nor [].
    EXPECT_EQ(nlohmann::json::parse(fake.Posts()[0]), nlohmann::json::parse(R"({"service":"credentials_store",
                "frontend":["/api/credentials_store/v3","/api/credentials_store/v2","/api/v1/credentials"],
                "backend":"http://127.0.0.1:8080","pass_through":null,"disable_cache_control":null,
                "trim_prefix":"","hmac_supported":false,"register_oauth2_client":true})"));
    auto lines = Lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("DEBUG Register request: '" + fake.Address() +
                                     "', {Service:credentials_store "));
    EXPECT_EQ(lines[1], "DEBUG Register succeeded: cid-1");
    // The secret is returned to the caller but must not reach a log line.
    for (const auto& l : lines) EXPECT_EQ(l.find("top-secret"), std::string::npos);
  }
}

TEST(Discovery, EveryFailedAttemptIsLoggedAndPausedAfter) {
  struct Case {
    std::pair<int, std::string> reply;
    std::string error;
  };
  const Case cases[] = {
      {{204, ""}, "Failed to register service: invalid status code, response body required: 204"},
      {{200, "not json"}, "Failed to register service: failed to decode response: invalid JSON"},
      {{500, R"({"x":1})"}, "Failed to register service: failed status code: 500"},
  };
  for (const auto& c : cases) {
    FakeDiscovery fake;
    // The good second reply is bait: a client without retries must return the first error and
    // never get to "late".
    fake.SetPostReplies({c.reply, {200, R"({"client_id":"late"})"}});
    monitoring::testing::LogRecords log;
    auto once = NewDiscoveryClient({.Provider = "apigw", .Address = fake.Address()}, log.Logger()).value();
    auto r = once->RegisterService(platform::Context::Background(), Message());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    auto lines = Lines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "WARN Retrying in 0 sec (0 attempts left)");  // 1 ms, also after the last attempt

    // One retry means two attempts, so the failure is followed by "late". This also covers a null
    // logger and a reply without "client_secret".
    auto twice =
        NewDiscoveryClient({.Provider = "apigw", .Address = fake.Address(), .Retries = 1}, nullptr).value();
    fake.SetPostReplies({c.reply, {200, R"({"client_id":"late"})"}});
    EXPECT_EQ(twice->RegisterService(platform::Context::Background(), Message()).value().ClientID, "late");
  }
}

TEST(Discovery, ADownServiceIsTriedRetriesPlusOneTimes) {
  monitoring::testing::LogRecords log;
  auto client =
      NewDiscoveryClient(
          {.Provider = "apigw", .Address = "http://127.0.0.1:1", .Retries = 2, .Timeout = "1s"}, log.Logger())
          .value();
  const auto start = std::chrono::steady_clock::now();
  auto r = client->RegisterService(platform::Context::Background(), Message());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Failed to register service: roundtrip failed: "))
      << r.error().Message();
  // Three attempts with a pause of 1 s after each, the last included, take at least 3 s; pausing
  // only between attempts would take 2 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  std::vector<std::string> warns;
  for (const auto& l : Lines(log)) {
    if (l.starts_with("WARN")) warns.push_back(l);
  }
  EXPECT_EQ(warns, (std::vector<std::string>{"WARN Retrying in 1 sec (2 attempts left)",
                                             "WARN Retrying in 1 sec (1 attempts left)",
                                             "WARN Retrying in 1 sec (0 attempts left)"}));
  EXPECT_EQ(Lines(log).size(), 7u);  // the request line, then an ERROR and a WARN per attempt
}

TEST(Discovery, SettingsAndArgumentsThatAreRefused) {
  // The provider name is matched with its case, so upper case is refused.
  EXPECT_EQ(NewDiscoveryClient({.Provider = "APIGW"}, nullptr).error().Message(),
            "invalid discovery provider APIGW");
  EXPECT_EQ(NewDiscoveryClient({}, nullptr).error().Message(), "invalid discovery provider ");
  // A bad duration fails when the client is built, not at the first registration; the error quotes
  // a sample of the format.
  auto bad = NewDiscoveryClient({.Provider = "apigw", .Timeout = "5 parsecs"}, nullptr);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("1h30m30s"), std::string::npos);

  // Retries of -1 gives -1 + 1 = 0 attempts: the call succeeds with an empty ClientInfo and posts
  // nothing.
  FakeDiscovery fake;
  auto none =
      NewDiscoveryClient({.Provider = "apigw", .Address = fake.Address(), .Retries = -1}, nullptr).value();
  auto info = none->RegisterService(platform::Context::Background(), Message());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->ClientID + info->ClientSecret, "");
  // The arguments are checked before the attempts, so a missing backend fails even when no attempt
  // would be made.
  auto no_backend = Message();
  no_backend.Backend.clear();
  EXPECT_EQ(none->RegisterService(platform::Context::Background(), no_backend).error().Message(),
            "Invalid service registration args: service: credentials_store, backend: ");
  EXPECT_TRUE(fake.Posts().empty());
}

}  // namespace
}  // namespace keshlin::discovery
