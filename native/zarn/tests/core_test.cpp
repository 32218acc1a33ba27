// The library's files as the real agent core writes and reads them; run by the Linux peer host, which
// starts the core and restarts it afterwards on the registration file changed here.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zarn/config.h"
#include "zarn/zarn.h"

namespace zarn {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : value;
}

std::string get(const char* name) {
  char buffer[1024];
  uint64_t length = 0;
  if (zarn_error* e = zarn_config_get_value(name, buffer, sizeof buffer, &length)) {
    std::string failure = "error " + std::to_string(e->result_code) + ": " + (e->message ? e->message : "");
    zarn_error_free(e);
    return failure;
  }
  return buffer;
}

class AgentCoreFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(env("ZARN_TEST_HOME").empty()) << "run through the peer host";
    // The home as the agent core's installation gives it to the library.
    ::SetEnvironmentVariableA("OVMERA_HOME", env("ZARN_TEST_HOME").c_str());
  }
};

TEST_F(AgentCoreFiles, InformationFileOfTheRunningCore) {
  const std::string location = env("ZARN_TEST_LOCATION");
  ASSERT_THAT(location, ::testing::StartsWith("http://127.0.0.1:"));
  EXPECT_EQ(get("info/location"), location);
  EXPECT_EQ(read_location(), location);
  EXPECT_THAT(get("info/ipcPath"), ::testing::StartsWith("\\\\.\\pipe\\"));
  EXPECT_NE(get("info/pid"), "0");
}

TEST_F(AgentCoreFiles, RegistrationFileForTheNextStart) {
  RegConfig reg;
  reg.load();
  reg.agent_id = "zarn-agent-1";
  reg.oauth_client_id = "zarn-client";
  reg.oauth_client_secret = "zarn-secret";
  reg.save();
  EXPECT_EQ(zarn_config_set_value("reg/resource", "zarn-resource"), nullptr);
  EXPECT_EQ(get("reg/id"), "zarn-agent-1");
  EXPECT_EQ(get("reg/oauth/client/id"), "zarn-client");
  EXPECT_EQ(get("reg/resource"), "zarn-resource");
  OvmeraConfig config;
  config.load();
  EXPECT_TRUE(config.verify && config.verify_host && config.verify_peer);
}

}  // namespace
}  // namespace zarn
