// The direct client against the fake management server of the peer host (plain http and TLS with a test
// authority no Windows store trusts), tinyproxy, and zarn.dll walked through as the registration utility
// walks it.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <picojson.h>

#include "log_capture.h"
#include "peers.h"
#include "zarn/config.h"
#include "zarn/curl_pool.h"
#include "zarn/direct_client.h"

namespace zarn {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::environment_variable;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::Not;
using testing::take;
using testing::TempHome;

struct Seen {
  std::string method, target, authorization, origin, content_type, body;
  std::string line() const { return method + " " + target; }
};

// The peer host's control server: answers of the fakes and what they saw.
class Management {
 public:
  explicit Management(std::string server) : server_(std::move(server)) {}

  void answer(const std::string& key, int status, const std::string& body) {
    const auto reply =
        control_.send_request("POST",
                              base() + "/answer?server=" + server_ + "&status=" + std::to_string(status) +
                                  "&key=" + escape_url_text(key),
                              {}, body);
    ASSERT_EQ(reply.status, 204) << reply.body;
  }
  std::vector<Seen> seen() {
    const auto reply = control_.send_request("GET", base() + "/requests?server=" + server_, {}, "");
    picojson::value value;
    picojson::parse(value, reply.body);
    std::vector<Seen> all;
    for (const auto& entry : value.get<picojson::array>()) {
      auto field = [&](const char* name) { return entry.get(name).get<std::string>(); };
      all.push_back({field("method"), field("target"), field("authorization"), field("origin"),
                     field("contentType"), field("body")});
    }
    return all;
  }
  // What was seen since the mark.
  size_t mark() { return seen().size(); }
  std::vector<Seen> since(size_t mark) {
    auto all = seen();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
  }
  std::string proxy_log() { return control_.send_request("GET", base() + "/proxy-log", {}, "").body; }

 private:
  static std::string base() { return environment_variable("ZARN_TEST_MGMT_CONTROL"); }
  std::string server_;
  DirectConnection control_{4, true, true};
};

std::vector<std::string> lines_of(const std::vector<Seen>& seen) {
  std::vector<std::string> lines;
  for (const auto& s : seen) lines.push_back(s.line());
  return lines;
}

constexpr const char* kRegistrations = "/api/agent_manager/v2/agent_registrations";

std::string registration_reply(const std::string& idp, const std::string& gateway = "") {
  return R"({"oauth":{"client_id":"cid","client_secret":"csecret"},"tenant":{"id":"tenant-9"},)"
         R"("registration_id":"reg-1","idp":{"address":")" +
         idp + R"(/","name":"idp-name"})" + gateway + "}";
}

constexpr const char* kGateway =
    R"(,"zmq_gateway":{"addresses":[1,"tcp://gw:5555","tcp://gw2:5555"],"public_key":"gwkey"})";

std::string text_of(const std::function<void(char*, uint64_t, uint64_t*)>& getter) {
  char buffer[4096];
  uint64_t length = 0;
  getter(buffer, sizeof buffer, &length);
  return buffer;
}

zarn_registration_params params_for(const char* server, int32_t type) {
  zarn_registration_params params{};
  params.server_address = server;
  params.server_type = type;
  return params;
}

// The result code, message and status of what the call raised; code 0 when it returned.
testing::Record raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZarnErrorException& e) {
    return take(to_error_record(e));
  }
  return {};
}

class DirectClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(environment_variable("ZARN_TEST_MGMT").empty()) << "run through the peer host";
    plain_url_ = environment_variable("ZARN_TEST_MGMT");
    tls_url_ = environment_variable("ZARN_TEST_MGMT_TLS");
    settings().unit_name.clear();
  }
  // The agent core's configuration file in the home.
  static void write_configuration(const std::string& yaml) {
    std::filesystem::create_directories(std::filesystem::path(home_folder()) / "etc");
    std::ofstream(std::filesystem::path(home_folder()) / "etc" / "ovmera.yaml") << yaml;
  }
  static std::string read_home_file(const char* relative) {
    std::ifstream in(std::filesystem::path(home_folder()) / relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // An on-premises registration at the plain fake, its tokens answered.
  void answer_plain_registration(Management& fake, const std::string& gateway = kGateway) {
    fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"agent-token"})");
    fake.answer(std::string("POST ") + kRegistrations, 200, registration_reply(plain_url_, gateway));
    fake.answer(std::string("PUT ") + kRegistrations + "/reg-1", 200, "{}");
  }

  // zarn.dll's direct client on the test's home, connected as the registration utility connects it; null
  // (a test failure) when it cannot be.
  static zarn_client connect_through(const testing::ZarnDll& dll) {
    EXPECT_EQ(dll.code(dll.get<zarn_error*(const char*)>("zarn_set_home")(home_folder().c_str())), 0);
    _putenv_s("VELMO_SERVERLESS", "1");
    zarn_client handle = nullptr;
    EXPECT_EQ(dll.code(dll.get<zarn_error*(const char*, const char*, zarn_client*)>("zarn_connect_basic")(
                  "a", "b", &handle)),
              0);
    _putenv_s("VELMO_SERVERLESS", "");
    return handle;
  }

  TempHome home_;
  std::string plain_url_, tls_url_;
};

TEST(DirectAddresses, NormalisedAndPorted) {
  struct Case {
    const char* given;
    const char* normalised;
    const char* on_premises;
  };
  const Case cases[] = {
      {"", "", ""},
      {"mgmt.example", "https://mgmt.example", "https://mgmt.example:9877"},
      {"http://mgmt.example:8080/", "http://mgmt.example:8080", "http://mgmt.example:8080"},
      {"https://mgmt.example/base//", "https://mgmt.example/base/", "https://mgmt.example/base/:9877"},
      {"https://mgmt.example:1/api", "https://mgmt.example:1/api", "https://mgmt.example:1/api:9877"},
      {"HTTP://upper", "https://HTTP://upper", "https://HTTP://upper:9877"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_server_url(c.given), c.normalised) << c.given;
    if (*c.given != '\0') {
      EXPECT_EQ(add_default_port(normalize_server_url(c.given)), c.on_premises) << c.given;
    }
  }
  const std::string id = make_agent_id("HOST");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  EXPECT_NE(make_agent_id("HOST"), make_agent_id("OTHER"));
}

TEST_F(DirectClientTest, OnPremisesRegistrationSequenceBodyAndFile) {
  Management fake("plain");
  answer_plain_registration(fake);
  settings().unit_name = "morlent";
  ZarnClientDirect client;
  const std::string id = text_of([&](char* b, uint64_t s, uint64_t* l) { client.get_server_id(b, s, l); });
  const size_t mark = fake.mark();
  zarn_registration_params params = params_for(plain_url_.c_str(), 1);
  params.cluster_id = "cluster-1";
  params.tenant_id = "tenant-given";
  params.deployment_tag = "tag/1";
  params.zmq_client_public_key = "zk";
  params.oauth2_client_secret = "own-secret";
  client.register_basic("alice", "p&w=1", params);

  const auto seen = fake.since(mark);
  ASSERT_THAT(lines_of(seen),
              ElementsAre("POST /idp/token", std::string("POST ") + kRegistrations, "POST /idp/token",
                          std::string("PUT ") + kRegistrations + "/reg-1"));
  EXPECT_EQ(seen[0].body, "grant_type=password&username=alice&password=p%26w%3D1");
  EXPECT_EQ(seen[0].content_type, "application/x-www-form-urlencoded");
  char name[16] = {};
  DWORD size = sizeof name;
  ASSERT_TRUE(::GetComputerNameA(name, &size));
  EXPECT_EQ(seen[1].body,
            R"({"cluster_id":"cluster-1","core_version":{"current":{"build":"326","release_id":"1.0.1"}},)"
            R"("deployment_tag":"tag\/1","hostname":")" +
                std::string(name) + R"(","id":")" + id +
                R"(","oauth_client_secret":"own-secret","platform":{"arch":"X64","family":"WINDOWS",)"
                R"("name":"windows"},"tenant_id":"tenant-given","units":[{"name":"morlent","version":)"
                R"({"current":{"build":"1","release_id":"0.0.0"}}}],"zmq_agent_public_key":"zk"})");
  EXPECT_EQ(seen[1].authorization, "bearer agent-token");
  EXPECT_EQ(seen[1].content_type, "application/json");
  EXPECT_EQ(seen[2].body, "grant_type=client_credentials&client_id=cid&client_secret=csecret");
  EXPECT_EQ(seen[3].authorization, "bearer agent-token");
  EXPECT_EQ(seen[3].body, "");
  EXPECT_EQ(client.token(), "bearer agent-token");

  // What the getters and a fresh read of the registration file give.
  EXPECT_TRUE(client.get_is_registered());
  EXPECT_FALSE(client.registration_is_cloud());
  auto get = [&](void (ZarnClientDirect::*getter)(char*, uint64_t, uint64_t*)) {
    return text_of([&](char* b, uint64_t s, uint64_t* l) { (client.*getter)(b, s, l); });
  };
  EXPECT_EQ(get(&ZarnClientDirect::registration_get_server_address), plain_url_);
  EXPECT_EQ(get(&ZarnClientDirect::registration_get_cluster_id), "cluster-1");
  EXPECT_EQ(get(&ZarnClientDirect::registration_get_tenant_id), "tenant-9");
  EXPECT_EQ(get(&ZarnClientDirect::registration_get_zmq_gateway_address), "tcp://gw:5555");
  EXPECT_EQ(get(&ZarnClientDirect::registration_get_zmq_gateway_public_key), "gwkey");
  EXPECT_EQ(get(&ZarnClientDirect::get_oauth2_client_id), "cid");
  EXPECT_EQ(get(&ZarnClientDirect::get_oauth2_client_secret), "csecret");
  EXPECT_EQ(get(&ZarnClientDirect::get_server_location), "");
  RegConfig stored;
  stored.load();
  EXPECT_FALSE(stored.is_cloud);
  EXPECT_EQ(stored.server, plain_url_);
  EXPECT_EQ(stored.idp_address, plain_url_);
  EXPECT_EQ(stored.idp_name, "idp-name");
  EXPECT_THAT(stored.gateway_addresses, ElementsAre("tcp://gw:5555", "tcp://gw2:5555"));
  EXPECT_EQ(stored.client_public_key, "zk");
  EXPECT_EQ(stored.deployment_tag, "tag/1");
  EXPECT_EQ(stored.oauth_client_secret, "csecret");
  EXPECT_EQ(stored.agent_id, id);

  // A copy-out into a buffer as long as the text: 11 and the needed length; a missing buffer that would
  // do: 1.
  char exact[9];
  uint64_t length = 0;
  EXPECT_EQ(raised([&] { client.registration_get_tenant_id(exact, 8, &length); }).result_code,
            kBufferTooSmall);
  EXPECT_EQ(length, 9u);
  EXPECT_EQ(raised([&] { client.registration_get_tenant_id(nullptr, 9, &length); }).result_code,
            kNullPointer);
  EXPECT_EQ(raised([&] { client.registration_get_tenant_id(exact, 9, &length); }).result_code, 0);
  EXPECT_STREQ(exact, "tenant-9");
  settings().unit_name.clear();
}

TEST_F(DirectClientTest, CloudRegistrationLooksUpTheAccountOverTls) {
  write_configuration("tls:\n  insecure-skip-verify: true\n");
  Management fake("tls");
  fake.answer("GET /api/1/accounts?login=alice%40example", 200, R"({"server_url":")" + tls_url_ + R"(/"})");
  fake.answer("POST /api/2/idp/token", 200, R"({"token_type":"bearer","access_token":"user-token"})");
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"agent-token"})");
  fake.answer(std::string("POST ") + kRegistrations, 200, registration_reply(tls_url_));
  fake.answer(std::string("PUT ") + kRegistrations + "/reg-1", 200, "{}");
  ZarnClientDirect client;
  const size_t mark = fake.mark();
  zarn_registration_params params = params_for(tls_url_.c_str(), 0);
  params.origin = "https://portal.example";
  client.register_basic("alice@example", "pw", params);
  const auto seen = fake.since(mark);
  ASSERT_THAT(lines_of(seen),
              ElementsAre("GET /api/1/accounts?login=alice%40example", "POST /api/2/idp/token",
                          std::string("POST ") + kRegistrations, "POST /idp/token",
                          std::string("PUT ") + kRegistrations + "/reg-1"));
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[1].origin, "https://portal.example");
  EXPECT_EQ(seen[2].authorization, "bearer user-token");
  EXPECT_EQ(seen[4].authorization, "bearer agent-token");
  EXPECT_TRUE(client.registration_is_cloud());
  // No "zmq_gateway": an empty list, and an empty text of length 1.
  char buffer[4];
  uint64_t length = 0;
  client.registration_get_zmq_gateway_address(buffer, sizeof buffer, &length);
  EXPECT_EQ(length, 1u);
  EXPECT_STREQ(buffer, "");

  // The account's server gets the password only at https in the given address's domain.
  for (const std::string& account :
       {std::string("http://localhost:1"), std::string("https://elsewhere.test:1"),
        std::string("https://127.0.0.1:1")}) {
    fake.answer("GET /api/1/accounts?login=bob", 200, R"({"server_url":")" + account + R"("})");
    const size_t before = fake.mark();
    const auto refused = raised([&] { client.register_basic("bob", "pw", params_for(tls_url_.c_str(), 0)); });
    EXPECT_EQ(refused.result_code, kBadResponse) << account;
    EXPECT_THAT(refused.text, HasSubstr(account));
    EXPECT_THAT(lines_of(fake.since(before)), ElementsAre("GET /api/1/accounts?login=bob")) << account;
  }
  // With the peer check on, the test authority's server fails in the transport.
  write_configuration("tls:\n  insecure-skip-verify: false\n");
  ZarnClientDirect checking;
  const auto failed = raised([&] { checking.register_token("t", params_for(tls_url_.c_str(), 0)); });
  EXPECT_EQ(failed.result_code, kConnectionError);
  EXPECT_THAT(failed.text, HasSubstr("can't register a new agent: Perform::perform: "));
  EXPECT_TRUE(client.get_is_registered());
}

TEST_F(DirectClientTest, TokenRegistrationThenUnregistrationKeepsTheId) {
  Management fake("plain");
  answer_plain_registration(fake, "");
  ZarnClientDirect client;
  const std::string id = text_of([&](char* b, uint64_t s, uint64_t* l) { client.get_server_id(b, s, l); });
  EXPECT_EQ(raised([&] { client.unregister_token("t", false); }).text, "Server URL is empty");
  size_t mark = fake.mark();
  client.register_token("user-token", params_for(plain_url_.c_str(), 0));
  auto seen = fake.since(mark);
  ASSERT_THAT(lines_of(seen), ElementsAre(std::string("POST ") + kRegistrations, "POST /idp/token",
                                          std::string("PUT ") + kRegistrations + "/reg-1"));
  EXPECT_EQ(seen[0].authorization, "bearer user-token");
  EXPECT_THAT(seen[0].body, Not(HasSubstr("cluster_id")));

  fake.answer("DELETE /api/agent_manager/v2/agents/" + id, 204, "");
  mark = fake.mark();
  client.unregister_token("user-token", true);
  seen = fake.since(mark);
  ASSERT_THAT(lines_of(seen), ElementsAre("DELETE /api/agent_manager/v2/agents/" + id));
  EXPECT_EQ(seen[0].authorization, "bearer user-token");
  EXPECT_FALSE(client.get_is_registered());
  EXPECT_EQ(client.token(), "bearer agent-token");  // unregistration leaves the token
  RegConfig stored;
  stored.load();
  EXPECT_EQ(stored.server, "");
  EXPECT_EQ(stored.oauth_client_secret, "");
  EXPECT_EQ(stored.agent_id, id);

  // The next registration, by a new client on the same file, sends the same "id".
  ZarnClientDirect again;
  mark = fake.mark();
  again.register_token("user-token", params_for(plain_url_.c_str(), 1));
  EXPECT_THAT(fake.since(mark).at(0).body, HasSubstr(R"("id":")" + id + "\""));
  // A CR in the caller's token is refused before anything is sent.
  mark = fake.mark();
  EXPECT_EQ(raised([&] { again.unregister_token("a\r\nX-Injected: 1", false); }).result_code,
            kInvalidArgument);
  EXPECT_TRUE(fake.since(mark).empty());
}

TEST_F(DirectClientTest, ReplyStatusesAndReplyRules) {
  Management fake("plain");
  ZarnClientDirect client;
  struct Status {
    int status;
    int32_t code;
  };
  for (const Status s :
       {Status{401, kBadCredentials}, Status{503, kServerError}, Status{302, kBadResponse}}) {
    fake.answer("POST /idp/token", s.status, R"({"error":"nope"})");
    const auto failed =
        raised([&] { client.register_basic("alice", "pw", params_for(plain_url_.c_str(), 1)); });
    EXPECT_EQ(failed.result_code, s.code) << s.status;
    EXPECT_EQ(failed.http_status, s.status);
    EXPECT_EQ(failed.text, R"({"error":"nope"})");
  }
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"agent-token"})");
  struct Rule {
    std::string reply;
    int32_t code;
    std::string message;  // before "<reply of N bytes>'"
  };
  const std::string oauth = R"("oauth":{"client_id":"cid","client_secret":"csecret"})";
  const std::string tenant = R"("tenant":{"id":"t"})";
  const Rule rules[] = {
      {"not json", kBadResponse, "can't parse json '"},
      {"{}", kBadResponse, "can't find 'oauth' object in json '"},
      {R"({"oauth":{"client_secret":"csecret"}})", kBadResponse,
       "can't find 'client_id' field in 'oauth' json '"},
      {R"({"oauth":{"client_id":"cid"}})", kBadResponse,
       "can't find 'client_secret' field in 'oauth' json '"},
      {"{" + oauth + "}", kInternalError, ""},
      {"{" + oauth + R"(,"tenant":{}})", kBadResponse, "can't find 'id' field in 'tenant' json '"},
      {"{" + oauth + "," + tenant + "}", kBadResponse, "can't find 'registration_id' field in json '"},
      {"{" + oauth + "," + tenant + R"(,"registration_id":"r"})", kBadResponse,
       "can't find 'idp' object in json '"},
      {"{" + oauth + "," + tenant + R"(,"registration_id":"r","idp":{"name":"n"}})", kBadResponse,
       "can't find 'address' field in 'idp' json '"},
      {"{" + oauth + "," + tenant + R"(,"registration_id":"r","idp":{"address":"a"}})", kBadResponse,
       "can't find 'name' field in 'idp' json '"},
      {"{" + oauth + "," + tenant +
           R"(,"registration_id":"r","idp":{"address":"a","name":"n"},"zmq_gateway":{}})",
       kBadResponse, "can't find 'addresses' array in 'zmq_gateway' json '"},
      {"{" + oauth + "," + tenant +
           R"(,"registration_id":"r","idp":{"address":"a","name":"n"},"zmq_gateway":{"addresses":[]}})",
       kBadResponse, "can't find 'public_key' field in 'zmq_gateway' json '"},
  };
  LogCapture log(kLogErr);
  for (const auto& rule : rules) {
    fake.answer(std::string("POST ") + kRegistrations, 200, rule.reply);
    const auto failed =
        raised([&] { client.register_basic("alice", "pw", params_for(plain_url_.c_str(), 1)); });
    EXPECT_EQ(failed.result_code, rule.code) << rule.reply;
    if (rule.code == kBadResponse) {
      EXPECT_THAT(failed.text, ::testing::StartsWith(rule.message + "<reply of " +
                                                     std::to_string(rule.reply.size()) + " bytes>'"))
          << rule.reply;
    } else {
      EXPECT_THAT(failed.text, ::testing::StartsWith("internal error has occured: "));
    }
    EXPECT_FALSE(client.get_is_registered());
  }
  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr("csecret")));
  EXPECT_EQ(read_home_file("var/ovmera/reg.yml").find("csecret"), std::string::npos);
}

TEST_F(DirectClientTest, UpstreamProbeAndPassThrough) {
  Management fake("plain");
  {
    ZarnClientDirect unregistered;
    uint16_t status = 7;
    const auto failed = raised([&] { unregistered.get_upstream_status(&status); });
    EXPECT_EQ(failed.result_code, kNotRegistered);
    EXPECT_EQ(failed.text, "ovmera is not registered");
  }
  RegConfig registration;
  registration.load();
  registration.server = "http://127.0.0.1:1";
  registration.save();
  {
    ZarnClientDirect unreachable;
    uint16_t status = 7;
    EXPECT_EQ(*unreachable.get_upstream_status(&status), 0);
  }
  registration.server = plain_url_;
  registration.idp_address = plain_url_;
  registration.oauth_client_id = "cid";
  registration.oauth_client_secret = "cs&=";
  registration.save();
  ZarnClientDirect client;
  uint16_t status = 7;
  fake.answer("HEAD /idp/authorize", 200, "");
  EXPECT_EQ(*client.get_upstream_status(&status), 1);
  fake.answer("HEAD /idp/authorize", 204, "");
  EXPECT_EQ(*client.get_upstream_status(&status), 0);

  // The agent token added, fetched first when there is none.
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"agent-token"})");
  fake.answer("GET /things?x=1", 200, "[1]");
  size_t mark = fake.mark();
  zarn_http_request request;
  request.method = "GET";
  request.path = "things?x=1";
  zarn_http_response* response = nullptr;
  client.http_roundtrip(request, &response);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->status_code, 200);
  EXPECT_EQ(response->body, "[1]");
  EXPECT_EQ(response->header_lines.front(), "HTTP/1.1 200 OK");
  zarn_http_response_free(response);
  auto seen = fake.since(mark);
  ASSERT_THAT(lines_of(seen), ElementsAre("POST /idp/token", "GET /things?x=1"));
  EXPECT_EQ(seen[0].body, "grant_type=client_credentials&client_id=cid&client_secret=cs%26%3D");
  EXPECT_EQ(seen[1].authorization, "bearer agent-token");

  // 401 twice: the second 401 is the response; a 404 is returned at once.
  fake.answer("POST /secret", 401, R"({"domain":"D","code":"C"})");
  request.method = "POST";
  request.path = "/secret";
  mark = fake.mark();
  {
    LogCapture log(kLogWarn);
    client.http_roundtrip(request, &response);
    EXPECT_THAT(log.lines(), Contains("level=warn; message=refreshing token and try one more time..."));
  }
  EXPECT_EQ(response->status_code, 401);
  zarn_http_response_free(response);
  EXPECT_THAT(lines_of(fake.since(mark)), ElementsAre("POST /secret", "POST /idp/token", "POST /secret"));
  request.path = "/missing";
  mark = fake.mark();
  client.http_roundtrip(request, &response);
  EXPECT_EQ(response->status_code, 404);
  zarn_http_response_free(response);
  EXPECT_THAT(lines_of(fake.since(mark)), ElementsAre("POST /missing"));

  // Tokens by scope, without their type.
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"scoped"})");
  mark = fake.mark();
  EXPECT_EQ(text_of([&](char* b, uint64_t s, uint64_t* l) { client.get_auth_token(b, "a b", s, l); }),
            "scoped");
  EXPECT_THAT(fake.since(mark).at(0).body, HasSubstr("&scope=a%20b"));
}

TEST_F(DirectClientTest, ProxySetThroughTheExportIsUsed) {
  write_configuration("tls:\n  insecure-skip-verify: true\n  insecure-skip-verify-host: false\n");
  const std::string proxy = environment_variable("ZARN_TEST_PROXY");
  ASSERT_FALSE(proxy.empty());
  Management fake("plain");
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"via-proxy"})");
  RegConfig registration;
  registration.idp_address = plain_url_;
  registration.agent_id = "agent-1";
  registration.save();
  _putenv_s("VELMO_SERVERLESS", "1");
  zarn_client handle = nullptr;
  ASSERT_EQ(zarn_connect_sso(&handle), nullptr);
  _putenv_s("VELMO_SERVERLESS", "");
  zarn_proxy wanted{const_cast<char*>(proxy.c_str()), nullptr, nullptr};
  ASSERT_EQ(zarn_client_set_proxy_config(handle, &wanted), nullptr);
  zarn_proxy* read = nullptr;
  ASSERT_EQ(zarn_client_get_proxy_config(handle, &read), nullptr);
  EXPECT_STREQ(read->http_proxy, proxy.c_str());
  EXPECT_STREQ(read->https_proxy, "");
  EXPECT_STREQ(read->no_proxy, "");
  zarn_proxy_free(read);
  // The TLS keys keep the values read at construction.
  OvmeraConfig stored;
  stored.load();
  EXPECT_EQ(stored.http_proxy, proxy);
  EXPECT_FALSE(stored.verify);
  EXPECT_TRUE(stored.verify_host);
  EXPECT_TRUE(stored.verify_peer);

  char buffer[64];
  uint64_t length = 0;
  ASSERT_EQ(zarn_client_get_auth_token(handle, nullptr, buffer, sizeof buffer, &length), nullptr);
  EXPECT_STREQ(buffer, "via-proxy");
  EXPECT_THAT(fake.proxy_log(), HasSubstr(plain_url_ + "/idp/token"));
  EXPECT_EQ(zarn_client_destroy(handle), nullptr);
}

TEST_F(DirectClientTest, HandlesInDirectMode) {
  struct Choice {
    const char* value;
    bool direct;
  };
  zarn_set_reconnection_policy(1, nullptr, nullptr);
  zarn_set_ipc_path("\\\\.\\pipe\\zarn-direct-none");
  for (const Choice c : {Choice{nullptr, false}, Choice{"", false}, Choice{"0", false}, Choice{"yes", false},
                         Choice{"1", true}, Choice{"-1", true}, Choice{" 7x", true}}) {
    _putenv_s("VELMO_SERVERLESS", c.value == nullptr ? "" : c.value);
    zarn_client handle = reinterpret_cast<zarn_client>(&handle);
    LogCapture log(kLogInf);
    const auto made = take(zarn_connect_basic("anyone", "", &handle));
    if (c.direct) {
      EXPECT_EQ(made.result_code, 0) << c.value;
      EXPECT_THAT(log.lines(), ElementsAre("level=inf; message=trying to connect using username 'anyone'",
                                           "level=inf; message=connection succeeded"));
      EXPECT_EQ(zarn_client_destroy(handle), nullptr);
    } else {
      EXPECT_EQ(made.result_code, kConnectionError) << (c.value ? c.value : "unset");
      EXPECT_EQ(handle, reinterpret_cast<zarn_client>(&handle));  // left as it was
      EXPECT_THAT(log.lines().back(), HasSubstr("level=err; message=zarn error: "));
    }
  }
  zarn_set_reconnection_policy(15000, nullptr, nullptr);
  _putenv_s("VELMO_SERVERLESS", "1");
  zarn_client handle = nullptr;
  {
    LogCapture silent(kLogErr);  // level 0
    ASSERT_EQ(zarn_connect_token("t", &handle), nullptr);
    EXPECT_TRUE(silent.lines().empty());
  }
  _putenv_s("VELMO_SERVERLESS", "");
  EXPECT_EQ(take(zarn_client_destroy(nullptr)).result_code, kNullPointer);
  {
    LogCapture log(kLogDbg);
    const auto pubkey = take(zarn_client_send_pubkey(handle, 1, 2));
    EXPECT_EQ(pubkey.result_code, kNotImplemented);
    EXPECT_EQ(pubkey.text, "Methos is not implemented yet");
    EXPECT_TRUE(log.lines().empty());
    const auto aborted = take(zarn_client_abort_all(handle));
    EXPECT_EQ(aborted.result_code, kNotImplemented);
    EXPECT_FALSE(aborted.has_message);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr("level=err"));
  }
  for (auto* operation : {&zarn_client_ping, &zarn_client_reconnect, &zarn_client_refresh_registration}) {
    const auto result = take(operation(handle));
    EXPECT_EQ(result.result_code, operation == &zarn_client_ping ? kNotImplemented : 0);
  }
  EXPECT_EQ(take(zarn_client_unregister(handle, true)).result_code, kNotImplemented);
  settings().unit_name = "morlent";
  zarn_env* env = reinterpret_cast<zarn_env*>(&handle);
  EXPECT_EQ(zarn_client_get_env(handle, &env), nullptr);
  EXPECT_EQ(env, nullptr);
  settings().unit_name.clear();
  EXPECT_EQ(zarn_client_destroy(handle), nullptr);

  // The server type from the registration file.
  for (const bool cloud : {true, false}) {
    RegConfig registration;
    registration.load();
    registration.is_cloud = cloud;
    registration.save();
    _putenv_s("VELMO_SERVERLESS", "1");
    ASSERT_EQ(zarn_connect_sso(&handle), nullptr);
    _putenv_s("VELMO_SERVERLESS", "");
    int32_t type = 7;
    EXPECT_EQ(zarn_client_registration_get_server_type(handle, &type), nullptr);
    EXPECT_EQ(type, cloud ? 0 : 1);
    EXPECT_EQ(zarn_client_destroy(handle), nullptr);
  }
}

// Left in the real agent core's home for the check after its restart.
TEST_F(DirectClientTest, RegistrationLeftForTheAgentCore) {
  Management fake("plain");
  answer_plain_registration(fake);
  zarn_set_home(environment_variable("ZARN_TEST_HOME").c_str());
  ZarnClientDirect client;
  client.register_token("user-token", params_for(plain_url_.c_str(), 1));
  EXPECT_TRUE(client.get_is_registered());
}

// The registration utility's walk: zarn.dll loaded by name, its exports, every record freed.
TEST_F(DirectClientTest, RegistrationUtilityWalkThroughTheDll) {
  testing::ZarnDll dll;
  ASSERT_TRUE(dll.loaded());
  Management fake("plain");
  answer_plain_registration(fake);
  const zarn_client handle = connect_through(dll);
  ASSERT_NE(handle, nullptr);
  zarn_registration_params params = params_for(plain_url_.c_str(), 1);
  params.cluster_id = "cluster-1";
  EXPECT_EQ(
      dll.code(dll.get<zarn_error*(zarn_client, const char*, const char*, const zarn_registration_params*)>(
          "zarn_client_register_basic")(handle, "alice", "pw", &params)),
      0);
  bool registered = false;
  EXPECT_EQ(dll.is_registered(handle, &registered), 0);
  EXPECT_TRUE(registered);
  int32_t code = -1;
  EXPECT_EQ(dll.text("zarn_client_registration_get_server_address", handle, &code), plain_url_);
  EXPECT_EQ(dll.text("zarn_client_registration_get_cluster_id", handle, &code), "cluster-1");
  fake.answer("POST /idp/token", 200, R"({"token_type":"bearer","access_token":"global-token"})");
  EXPECT_EQ(dll.global_token(handle), "global-token");
  const std::string id = dll.text("zarn_client_get_server_id", handle, &code);
  fake.answer("DELETE /api/agent_manager/v2/agents/" + id, 200, "");
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client, const char*, const char*, bool)>(
                "zarn_client_unregister_basic")(handle, "alice", "pw", false)),
            0);
  EXPECT_EQ(dll.is_registered(handle, &registered), 0);
  EXPECT_FALSE(registered);
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client)>("zarn_client_destroy")(handle)), 0);
  EXPECT_EQ(dll.code(dll.get<zarn_error*(const char*)>("zarn_set_home")("")), 0);
}

// The direct requests' callbacks through zarn.dll: an allocation that fails in the body callback ends the
// transfer there, comes back as the export's record, and the next registration goes through.
TEST_F(DirectClientTest, ABodyCallbackAllocationThatFailsComesBackAsARecordThroughTheDll) {
  testing::ZarnDll dll;
  ASSERT_TRUE(dll.loaded());
  testing::FailingAllocation allocation;
  ASSERT_TRUE(allocation.installed());
  Management fake("plain");
  answer_plain_registration(fake);
  // A token reply of a size of its own: the body callback's copy is the allocation that fails.
  const std::string token =
      R"({"token_type":"bearer","access_token":"agent-token","padding":")" + std::string(4321, 'p') + "\"}";
  fake.answer("POST /idp/token", 200, token);
  const zarn_client handle = connect_through(dll);
  ASSERT_NE(handle, nullptr);
  const auto register_basic =
      dll.get<zarn_error*(zarn_client, const char*, const char*, const zarn_registration_params*)>(
          "zarn_client_register_basic");
  const zarn_registration_params params = params_for(plain_url_.c_str(), 1);
  allocation.arm(token.size() + 1);
  EXPECT_EQ(dll.code(register_basic(handle, "alice", "pw", &params)), kNoMemory);
  EXPECT_TRUE(allocation.disarm()) << "the armed allocation was not made";
  EXPECT_EQ(dll.code(register_basic(handle, "alice", "pw", &params)), 0);
  bool registered = false;
  EXPECT_EQ(dll.is_registered(handle, &registered), 0);
  EXPECT_TRUE(registered);
  EXPECT_EQ(dll.code(dll.get<zarn_error*(zarn_client)>("zarn_client_destroy")(handle)), 0);
  EXPECT_EQ(dll.code(dll.get<zarn_error*(const char*)>("zarn_set_home")("")), 0);
}

}  // namespace
}  // namespace zarn
