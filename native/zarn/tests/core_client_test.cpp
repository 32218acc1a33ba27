// The agent-core client against the real agent core, started by the Linux peer host.
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_capture.h"
#include "peers.h"
#include "zarn/client.h"
#include "zarn/curl_pool.h"
#include "zarn/direct_connection.h"

namespace zarn {
namespace {

using ::testing::Contains;
using testing::environment_variable;
using ::testing::HasSubstr;

std::string text_of(const std::function<void(char*, uint64_t, uint64_t*)>& getter) {
  char buffer[8192];
  uint64_t length = 0;
  getter(buffer, sizeof buffer, &length);
  return buffer;
}

// The fake management server's answers to the agent core's registration with a token and its forced
// unregistration (control server of the peer host).
void answer_registration(const std::string& agent_id) {
  DirectConnection control(2, true, true);
  auto answer = [&](const std::string& key, int status, const std::string& body) {
    const auto reply = control.send_request("POST",
                                            environment_variable("ZARN_TEST_MGMT_CONTROL") +
                                                "/answer?server=plain&status=" + std::to_string(status) +
                                                "&key=" + escape_url_text(key),
                                            {}, body);
    ASSERT_EQ(reply.status, 204);
  };
  const std::string registrations = "/api/agent_manager/v2/agent_registrations";
  answer("POST /idp/token", 200, R"({"token_type":"Bearer","access_token":"T1"})");
  answer("POST " + registrations, 200,
         R"({"oauth":{"client_id":"client-9","client_secret":"secret-9"},"registration_id":"r-1",)"
         R"("tenant":{"id":"t-1","name":"Tenant"},"services":[]})");
  answer("PUT " + registrations + "/r-1", 204, "");
  answer("GET /api/account_server/v2/roles_config", 200, "roles:\n  admin: [reader]\n");
  answer("DELETE /api/agent_manager/v2/agents/" + agent_id + "?force=true", 200, "{}");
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

TEST_F(RealCore, ClientCredentialsAtAnIdentityProviderAddress) {
  ZarnClient by_address;
  const std::string location = environment_variable("ZARN_TEST_LOCATION");
  by_address.connect_oauth2_client_credentials(
      &location, text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_oauth2_client_id(b, s, l); }),
      text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_oauth2_client_secret(b, s, l); }));
  EXPECT_EQ(by_address.auth_mode(), ZarnClient::kClientCredentials);
  by_address.ping();
}

// The unit of the peer host has a key pair of its own from its start, so the shared key pair no longer signs
// it in; with a key that an administrator stores for it (the shared pair shows no unit's identity) it signs
// in, the record freed by the caller at once, and reports its readiness.
TEST_F(RealCore, KeyPairConnectsAndReadiness) {
  const std::string unit = environment_variable("ZARN_TEST_UNIT");
  ASSERT_FALSE(unit.empty());
  settings().unit_name = unit;
  ZarnClient shared;
  EXPECT_THROW(shared.connect_keypair(nullptr), ZarnErrorException);
  settings().unit_name.clear();  // the administrator speaks for itself, not for the unit
  zarn_env* env = client().get_env(unit);
  EXPECT_STRNE(env->working_directory, "");
  EXPECT_STRNE(env->temp_directory, "");
  zarn_env_free(env);

  zarn_keypair* own = nullptr;
  ASSERT_EQ(zarn_generate_rsa_keypair(&own), nullptr);
  std::vector<char> pem(8192);
  uint64_t length = 0;
  ASSERT_EQ(zarn_keypair_get_public_key(own, pem.data(), pem.size(), &length), nullptr);
  zarn_http_request put;
  put.method = "PUT";
  put.path = "/api/agent/v1/units/" + unit + "/pubkey";
  put.body.assign(pem.data(), length - 1);
  zarn_http_response* response = nullptr;
  client().http_roundtrip(put, &response);
  EXPECT_EQ(response->status_code, 204) << response->body;
  delete response;
  settings().unit_name = unit;

  // Through the exports: the record freed right after the connect still serves a reconnect.
  zarn_client owner = nullptr;
  ASSERT_EQ(zarn_connect_keypair(own, &owner), nullptr);
  zarn_keypair_free(own);
  ASSERT_EQ(zarn_client_reconnect(owner), nullptr);
  ASSERT_EQ(zarn_client_notify_ready(owner, 4321), nullptr);
  zarn_client_destroy(owner);
  zarn_http_request get;
  get.method = "GET";
  get.path = "/api/agent/v1/units/" + unit;
  client().http_roundtrip(get, &response);
  EXPECT_EQ(response->status_code, 200);
  EXPECT_THAT(response->body, HasSubstr(R"("location":"http://localhost:4321")"));
  delete response;
  settings().unit_name.clear();
}

// Registration with a token through the agent core, which registers at the fake management server.
TEST_F(RealCore, RegistrationThroughTheManagementServer) {
  const std::string server = environment_variable("ZARN_TEST_MGMT");
  ASSERT_FALSE(server.empty());
  answer_registration(text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_server_id(b, s, l); }));

  zarn_registration_params params{};
  params.server_address = server.c_str();
  params.server_type = 1;
  params.tenant_id = "t-1";
  client().register_token("abc", params);
  EXPECT_TRUE(client().get_is_registered());
  EXPECT_FALSE(client().registration_is_cloud());
  EXPECT_EQ(
      text_of([&](char* b, uint64_t s, uint64_t* l) { client().registration_get_server_address(b, s, l); }),
      server);
  EXPECT_EQ(text_of([&](char* b, uint64_t s, uint64_t* l) { client().registration_get_tenant_id(b, s, l); }),
            "t-1");
  EXPECT_EQ(text_of([&](char* b, uint64_t s, uint64_t* l) {
              client().registration_get_zmq_gateway_address(b, s, l);
            }),
            "");
  client().unregister_token("abc", true);
  EXPECT_FALSE(client().get_is_registered());
}

// The registration utility's walk through zarn.dll against the real agent core and the fake management
// server: connect, register, read the registration, a global token with the size retry, unregister (the
// force flag given as the byte 2).
TEST_F(RealCore, RegistrationUtilityWalkThroughTheDll) {
  testing::ZarnDll dll;
  ASSERT_TRUE(dll.loaded());
  const auto set_text = [&](const char* name, const std::string& value) {
    return dll.code(dll.get<zarn_error*(const char*)>(name)(value.c_str()));
  };
  ASSERT_EQ(set_text("zarn_set_home", environment_variable("ZARN_TEST_HOME")), 0);
  ASSERT_EQ(set_text("zarn_set_ipc_path", "\\\\.\\pipe\\zarn-core-client-none"), 0);
  zarn_client handle = nullptr;
  ASSERT_EQ(dll.code(dll.get<zarn_error*(const char*, const char*, zarn_client*)>("zarn_connect_basic")(
                environment_variable("ZARN_TEST_ADMIN").c_str(),
                environment_variable("ZARN_TEST_ADMIN_PASSWORD").c_str(), &handle)),
            0);
  const std::string server = environment_variable("ZARN_TEST_MGMT");
  int32_t code = -1;
  answer_registration(dll.text("zarn_client_get_server_id", handle, &code));
  zarn_registration_params params{};
  params.server_address = server.c_str();
  params.server_type = 1;
  params.tenant_id = "t-1";
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client, const char*, const zarn_registration_params*)>(
                "zarn_client_register_token")(handle, "abc", &params)),
            0);
  bool registered = false;
  EXPECT_EQ(dll.is_registered(handle, &registered), 0);
  EXPECT_TRUE(registered);
  EXPECT_EQ(dll.text("zarn_client_registration_get_server_address", handle, &code), server);
  EXPECT_FALSE(dll.global_token(handle).empty());
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client, const char*, uint8_t)>("zarn_client_unregister_token")(
                handle, "abc", 2)),
            0);
  EXPECT_EQ(dll.is_registered(handle, &registered), 0);
  EXPECT_FALSE(registered);
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client)>("zarn_client_destroy")(handle)), 0);
}

// The agent core restarted on another port: the next call reconnects once and succeeds.
TEST_F(RealCore, RestartedCoreIsFoundAgain) {
  client().ping();
  DirectConnection control(1, true, true);
  const auto restarted =
      control.send_request("POST", environment_variable("ZARN_TEST_MGMT_CONTROL") + "/restart-core", {}, "");
  ASSERT_EQ(restarted.status, 204);
  testing::LogCapture log(kLogWarn);
  client().ping();
  const std::vector<std::string> lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "level=warn; message=reconnecting to ovmera and try one more time..."),
            1);
  std::string location =
      text_of([&](char* b, uint64_t s, uint64_t* l) { client().get_server_location(b, s, l); });
  EXPECT_NE(location, environment_variable("ZARN_TEST_LOCATION"));
}

}  // namespace
}  // namespace zarn
