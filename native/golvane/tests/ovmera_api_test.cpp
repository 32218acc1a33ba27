// The agent-core back-end's calls and results, driven through a scripted stand-in of the client library's
// entries (the real agent core is met by the peer host's tests).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "golvane/ovmera_api.h"
#include "testing/override.h"

namespace {

using RegistrationRestApi::OvmeraApi;

struct Failure {
  std::int32_t rc;
  std::int32_t http_status;
  std::string message;
};

// What the stand-in answers and what it was asked.
struct Script {
  std::string address;
  std::string global_token = "G1";
  bool registered = false;
  std::map<std::string, Failure> failures;  // by entry name
  std::vector<std::string> calls;
  int records = 0;
  int freed = 0;
  zarn_log_function log = nullptr;
};
Script* g_script = nullptr;

zarn_error* Record(std::int32_t rc, std::int32_t http_status, const std::string& message) {
  ++g_script->records;
  auto* record = new zarn_error{rc, http_status, new char[message.size() + 1], nullptr, nullptr};
  std::memcpy(record->message, message.c_str(), message.size() + 1);
  return record;
}

zarn_error* Call(const std::string& entry, const std::string& arguments = "") {
  g_script->calls.push_back(arguments.empty() ? entry : entry + " " + arguments);
  const auto failure = g_script->failures.find(entry);
  if (failure == g_script->failures.end()) return nullptr;
  return Record(failure->second.rc, failure->second.http_status, failure->second.message);
}

std::string Text(const char* text) { return text == nullptr ? "null" : "'" + std::string(text) + "'"; }

zarn_error* CopyOut(const std::string& entry, const std::string& text, char* buffer, uint64_t size,
                    uint64_t* length) {
  if (zarn_error* failed = Call(entry, std::to_string(size))) return failed;
  *length = text.size() + 1;
  if (size < text.size() + 1) return Record(11, 0, "Passed buffer is too small");
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return nullptr;
}

const Zarn::Functions kStandIn{
    [](zarn_error* record) {
      if (record == nullptr) return false;
      ++g_script->freed;
      delete[] record->message;
      delete record;
      return true;
    },
    [](zarn_log_function function, void* context) {
      g_script->log = function;
      return Call("set_log_function", context == nullptr ? "null" : "context");
    },
    [](zarn_client* client) {
      *client = reinterpret_cast<zarn_client>(g_script);
      return Call("connect_sso");
    },
    [](zarn_client) { return Call("destroy"); },
    [](zarn_client, bool* registered) {
      *registered = g_script->registered;
      return Call("get_is_registered");
    },
    [](zarn_client) { return Call("refresh_registration"); },
    [](zarn_client, const char* login, const char* password, const zarn_registration_params* p) {
      return Call("register_basic", Text(login) + " " + Text(password) + " " + Text(p->server_address) + " " +
                                        std::to_string(p->server_type) + " " + Text(p->tenant_id) + " " +
                                        Text(p->deployment_tag));
    },
    [](zarn_client, const char* token, const zarn_registration_params* p) {
      const bool others_null = p->zmq_client_public_key == nullptr && p->cluster_id == nullptr &&
                               p->oauth2_client_secret == nullptr && p->clean == 0 && p->origin == nullptr;
      return Call("register_token", Text(token) + " " + Text(p->server_address) + " " +
                                        std::to_string(p->server_type) + " " + Text(p->tenant_id) + " " +
                                        Text(p->deployment_tag) + (others_null ? "" : " others set"));
    },
    [](zarn_client, bool flag) { return Call("unregister", flag ? "true" : "false"); },
    [](zarn_client, const char* login, const char* password, bool flag) {
      return Call("unregister_basic", Text(login) + " " + Text(password) + (flag ? " true" : " false"));
    },
    [](zarn_client, const char* token, bool flag) {
      return Call("unregister_token", Text(token) + (flag ? " true" : " false"));
    },
    [](zarn_client, char* buffer, uint64_t size, uint64_t* length) {
      return CopyOut("get_server_address", g_script->address, buffer, size, length);
    },
    [](zarn_client, const char* scope, char* buffer, uint64_t size, uint64_t* length) {
      if (scope != nullptr) return Record(1, 0, "scope given");
      return CopyOut("get_global_auth_token", g_script->global_token, buffer, size, length);
    },
    [](const char*, const char*) { return Call("config_set_value"); },
};

class OvmeraApiTest : public testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    Zarn::Library() = kStandIn;
  }
  void TearDown() override {
    EXPECT_EQ(script_.freed, script_.records) << "every record freed once";
    g_script = nullptr;
  }
  // The calls after the connection and the log function.
  std::vector<std::string> Asked() const {
    return std::vector<std::string>(script_.calls.begin() + 2, script_.calls.end());
  }

  Script script_;
  native_testing::Override<Zarn::Functions> saved_{Zarn::Library()};
};

using Calls = std::vector<std::string>;

TEST_F(OvmeraApiTest, StatusDocumentAndItsPort) {
  struct Case {
    std::string address;
    unsigned port;
  } cases[] = {{"https://host1", 443}, {"http://host1", 80}, {"host1", 80}, {"https://host1:9877", 9877}};
  for (const Case& c : cases) {
    script_.address = c.address;
    OvmeraApi api;
    const RegistrationResult result = api.QueryRegistration();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, "{\n\t\"address\" : \"" + c.address + "\",\n\t\"port\" : " + std::to_string(c.port) + "\n}\n");
  }
  EXPECT_EQ(script_.calls[0], "connect_sso");
  EXPECT_EQ(script_.calls[1], "set_log_function null");
  EXPECT_EQ(script_.log, &RegistrationRestApi::ZarnLogCallback);
  EXPECT_EQ(script_.calls.back(), "destroy");
}

TEST_F(OvmeraApiTest, LongAddressTakesASecondCall) {
  script_.address = "https://" + std::string(1100, 'h') + ":9877";
  {
    OvmeraApi api;
    const RegistrationResult result = api.QueryRegistration();
    EXPECT_EQ(result.status, 200);
    EXPECT_NE(result.body.find("\"" + script_.address + "\""), std::string::npos);
    EXPECT_NE(result.body.find("\"port\" : 9877"), std::string::npos);
    EXPECT_EQ(result.body.find('\0'), std::string::npos);
  }
  const std::string exact = std::to_string(script_.address.size() + 1);
  EXPECT_EQ(Asked(), (Calls{"get_server_address 1024", "get_server_address " + exact, "get_server_address 1024",
                            "get_server_address " + exact, "destroy"}));
}

TEST_F(OvmeraApiTest, FailuresBecomeTheResult) {
  struct Case {
    Failure failure;
    std::int32_t status;
  } cases[] = {{{14, 404, "The machine is not registered."}, 404},
               {{3, 0, "Cannot connect to the agent core."}, 503},
               {{1, 0, "Null argument."}, 500}};
  for (const Case& c : cases) {
    script_.failures = {{"get_server_address", c.failure}};
    OvmeraApi api;
    const RegistrationResult result = api.QueryRegistration();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.failure.message);
  }
  script_.failures = {{"connect_sso", {3, 0, "no agent core"}}};
  try {
    OvmeraApi api;
    ADD_FAILURE() << "made without the agent core";
  } catch (const Zarn::Error& error) {
    EXPECT_EQ(error.rc, 3);
    EXPECT_STREQ(error.what(), "no agent core");
  }
}

TEST_F(OvmeraApiTest, Register) {
  RegistrationOptions options;
  options.address = "host1:9877";
  options.user = L"adm\u00e9";
  options.password = L"pw";
  options.tenant = "t-1";
  RegistrationOptions with_token = options;
  with_token.token = "tok";
  with_token.deployment_tag = "tag";
  RegistrationOptions nothing;
  struct Case {
    const char* name;
    const RegistrationOptions& options;
    bool cloud;
    bool registered;
    bool update;
    Calls calls;
  } cases[] = {
      {"basic", options, false, false, false, {"register_basic 'adm\xc3\xa9' 'pw' 'host1:9877' 1 't-1' null"}},
      {"token wins", with_token, true, false, false, {"register_token 'tok' 'host1:9877' 0 't-1' 'tag'"}},
      {"empty texts", nothing, false, false, false, {"register_basic '' '' '' 1 null null"}},
      {"update when registered", with_token, false, true, true, {"get_is_registered", "refresh_registration"}},
      {"update when not registered", with_token, false, false, true,
       {"get_is_registered", "register_token 'tok' 'host1:9877' 1 't-1' 'tag'"}},
  };
  for (const Case& c : cases) {
    script_.calls.clear();
    script_.registered = c.registered;
    RegistrationOptions run = c.options;
    run.update = c.update;
    OvmeraApi api;
    const RegistrationResult result = c.cloud ? api.RegisterCloud(run) : api.RegisterOnPremise(run);
    EXPECT_EQ(result.status, 200) << c.name;
    EXPECT_EQ(result.body, "") << c.name;
    EXPECT_EQ(Asked(), c.calls) << c.name;
  }
  script_.failures = {{"register_basic", {5, 401, "Bad credentials."}}};
  OvmeraApi api;
  const RegistrationResult refused = api.RegisterOnPremise(options);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, "Bad credentials.");
}

TEST_F(OvmeraApiTest, Unregister) {
  RegistrationOptions by_token;
  by_token.token = "tok";
  by_token.user = L"admin";
  RegistrationOptions by_user;
  by_user.user = L"admin";
  const RegistrationOptions by_neither;
  const Failure refused{5, 403, "Forbidden."};
  struct Case {
    const char* name;
    const RegistrationOptions& options;
    std::map<std::string, Failure> failures;
    Calls calls;
    std::int32_t status;
  } cases[] = {
      {"token", by_token, {}, {"unregister_token 'tok' false"}, 200},
      {"user with an empty password", by_user, {}, {"unregister_basic 'admin' '' false"}, 200},
      {"global token", by_neither, {}, {"get_global_auth_token 1024", "unregister_token 'G1' false"}, 200},
      {"global token refused",
       by_neither,
       {{"get_global_auth_token", refused}},
       {"get_global_auth_token 1024", "unregister false"},
       200},
      {"unregistration by token refused",
       by_neither,
       {{"unregister_token", refused}},
       {"get_global_auth_token 1024", "unregister_token 'G1' false", "unregister false"},
       200},
      {"both refused",
       by_neither,
       {{"get_global_auth_token", refused}, {"unregister", {15, 502, "Bad gateway."}}},
       {"get_global_auth_token 1024", "unregister false"},
       502},
  };
  for (const Case& c : cases) {
    script_.calls.clear();
    script_.failures = c.failures;
    OvmeraApi api;
    const RegistrationResult result = api.RemoveRegistration(c.options);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(Asked(), c.calls) << c.name;
  }
}

TEST_F(OvmeraApiTest, RecordsAreFreedExactlyOnce) {
  Zarn::ThrowIfZarnError(nullptr);
  Zarn::ThrowIfZarnError(Record(0, 200, "no error"));
  EXPECT_EQ(script_.freed, 1);
  zarn_error* record = Record(7, 500, "internal");
  record->domain = nullptr;
  try {
    Zarn::ThrowIfZarnError(record);
    ADD_FAILURE() << "not thrown";
  } catch (const Zarn::Error& error) {
    EXPECT_EQ(error.rc, 7);
    EXPECT_EQ(error.http_status, 500);
    EXPECT_EQ(error.message, "internal");
    EXPECT_EQ(error.domain, "");
    EXPECT_EQ(error.code, "");
  }
  EXPECT_EQ(script_.freed, 2);
}

}  // namespace
