// The agent-core client against the real agent core, started by the Linux peer host.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peers.h"
#include "zarn/client.h"

namespace zarn {
namespace {

using testing::environment_variable;

std::string text_of(const std::function<void(char*, uint64_t, uint64_t*)>& getter) {
  char buffer[8192];
  uint64_t length = 0;
  getter(buffer, sizeof buffer, &length);
  return buffer;
}

class RealCore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(environment_variable("ZARN_TEST_LOCATION").empty()) << "run through the peer host";
    zarn_set_home(environment_variable("ZARN_TEST_HOME").c_str());
    settings().ipc_path = "\\\\.\\pipe\\zarn-core-client-none";
    made_ = std::make_unique<ZarnClient>();
    made_->connect_basic(environment_variable("ZARN_TEST_ADMIN"),
                         environment_variable("ZARN_TEST_ADMIN_PASSWORD"));
  }
  std::unique_ptr<ZarnClient> made_;
  ZarnClient& client() { return *made_; }
};

TEST_F(RealCore, OperationsOfABasicClient) {
  EXPECT_EQ(client().auth_mode(), ZarnClient::kBasic);
  EXPECT_FALSE(client().token().empty());
  client().ping();
  EXPECT_FALSE(text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_server_id(b, s, l); }).empty());
  EXPECT_EQ(text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_server_location(b, s, l); }),
            environment_variable("ZARN_TEST_LOCATION"));
  // A unit name stays a name: the core knows no unit "../x".
  try {
    zarn_env_free(client().get_env("../x"));
    ADD_FAILURE() << "no such unit";
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.http_status(), 404);
    EXPECT_EQ(e.code(), "NOT_FOUND");
  }
  zarn_proxy_free(client().get_proxy_config());
  EXPECT_FALSE(client().get_is_registered());
  uint16_t upstream = 0;
  try {
    client().get_upstream_status(&upstream);
    ADD_FAILURE() << "an unregistered core has no upstream";
  } catch (const ZarnErrorException& e) {
    EXPECT_EQ(e.result_code(), kNotRegistered);
  }
  zarn_http_request request;
  request.method = "GET";
  request.path = "/api/agent/v1/status";
  zarn_http_response* response = nullptr;
  client().http_roundtrip(request, &response);
  EXPECT_EQ(response->status_code, 200);
  delete response;
}

TEST_F(RealCore, TokensAreVerifiedAgainstTheKeySetAndConnectOthers) {
  char token[8192];
  uint64_t length = 0;
  client().get_auth_token(token, nullptr, sizeof token, &length);
  static int entries;
  entries = 0;
  client().verify_auth_token(
      token, length - 1,
      [](const char*, const char*, const char*, const char*, void*) {
        ++entries;
        return true;
      },
      nullptr);
  EXPECT_GT(entries, 0);
  ZarnClient by_token;
  by_token.connect_token(token);
  by_token.ping();
  ZarnClient by_credentials;
  by_credentials.connect_oauth2_client_credentials(
      nullptr, text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_oauth2_client_id(b, s, l); }),
      text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_oauth2_client_secret(b, s, l); }));
  by_credentials.ping();
}

}  // namespace
}  // namespace zarn
