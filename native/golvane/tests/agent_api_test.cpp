// The product agents' REST back-end and the management-server check against the loopback peer.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend_peer.h"
#include "golvane/agent_api.h"
#include "golvane/management_server.h"

namespace {

using RegistrationRestApi::AgentApi;

std::string BodyOf(const Http::TransportRequest& request) {
  return std::string(request.body.begin(), request.body.end());
}

RegistrationOptions WithAddress(const std::string& address) {
  RegistrationOptions options;
  options.address = address;
  return options;
}

TEST(RegistrationBodies, ExactBytes) {
  RegistrationOptions full = WithAddress("host1:9877");
  full.user = L"adm\u00e9";
  full.password = L"pw\"1";
  full.token = "tok";
  full.tenant = "t-1";
  full.deployment_tag = "tag";
  full.update = true;
  full.transient = true;
  full.skip_vexmor_registration = true;
  RegistrationOptions user_only = WithAddress("");
  user_only.user = L"admin";
  RegistrationOptions ca_bundle = WithAddress("https://h");
  ca_bundle.verify_mode = 4;
  RegistrationOptions pinned = WithAddress("h");
  pinned.verify_mode = 5;
  pinned.pinned_public_key = "sha256//AAA=";
  RegistrationOptions ca_sys = WithAddress("h");
  ca_sys.verify_mode = 3;
  const std::string flags = R"("skip_vexmor_registration":false,"transient":false,"update":false})";
  struct Case {
    const char* name;
    Json::Value body;
    std::string expected;
  } cases[] = {
      {"cloud without address", RegistrationRestApi::CloudBody({}),
       R"({"deployment_tag":"","environment":"cloud",)" + flags},
      {"cloud host and port", RegistrationRestApi::CloudBody(WithAddress("host1:9877")),
       R"({"address":"https://host1","deployment_tag":"","environment":"cloud","port":9877,)" + flags},
      {"on-premise host and port", RegistrationRestApi::OnPremiseBody(WithAddress("host1:9877")),
       R"({"address":"host1","environment":"onpremise","port":9877,)" + flags},
      {"port read up to the path", RegistrationRestApi::CloudBody(WithAddress("http://host:80/x")),
       R"({"address":"http://host","deployment_tag":"","environment":"cloud","port":80,)" + flags},
      {"port without digits", RegistrationRestApi::OnPremiseBody(WithAddress("host:abc")),
       R"({"address":"host","environment":"onpremise","port":0,)" + flags},
      {"bracketed address split at its first colon", RegistrationRestApi::OnPremiseBody(WithAddress("[::1]:9877")),
       R"({"address":"[","environment":"onpremise","port":0,)" + flags},
      {"path kept in the host", RegistrationRestApi::OnPremiseBody(WithAddress("https://host/api")),
       R"({"address":"host/api","environment":"onpremise",)" + flags},
      {"user without password", RegistrationRestApi::OnPremiseBody(user_only), R"({"environment":"onpremise",)" + flags},
      {"everything, cloud", RegistrationRestApi::CloudBody(full),
       "{\"address\":\"https://host1\",\"deployment_tag\":\"tag\",\"environment\":\"cloud\",\"login\":\"adm\\u00e9\","
       "\"password\":\"pw\\\"1\",\"port\":9877,\"skip_vexmor_registration\":true,\"tenant_id\":\"t-1\","
       "\"token\":\"tok\",\"transient\":true,\"update\":true}"},
      {"everything, on-premise", RegistrationRestApi::OnPremiseBody(full),
       "{\"address\":\"host1\",\"deployment_tag\":\"tag\",\"environment\":\"onpremise\",\"login\":\"adm\\u00e9\","
       "\"password\":\"pw\\\"1\",\"port\":9877,\"skip_vexmor_registration\":true,\"tenant_id\":\"t-1\","
       "\"token\":\"tok\",\"transient\":true,\"update\":true}"},
      {"CA bundle", RegistrationRestApi::OnPremiseBody(ca_bundle),
       R"({"address":"h","apigw_verify_ca_bundle":true,"environment":"onpremise",)" + flags},
      {"system CAs", RegistrationRestApi::OnPremiseBody(ca_sys),
       R"({"address":"h","apigw_verify_ca_sys":true,"environment":"onpremise",)" + flags},
      {"pinned key", RegistrationRestApi::OnPremiseBody(pinned),
       R"({"address":"h","apigw_pinnedpubkey":"sha256//AAA=","environment":"onpremise",)" + flags},
      {"unregistration", RegistrationRestApi::UnregistrationBody({}), R"({"skip_vexmor_registration":false})"},
  };
  for (const Case& c : cases) {
    const Http::TransportRequest request = RegistrationRestApi::BuildRegistrationRequest("brimwald", c.body);
    EXPECT_EQ(BodyOf(request), c.expected + "\n") << c.name;
    EXPECT_EQ(request.path, "/api/brimwald/registration");
    EXPECT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
  }
  EXPECT_TRUE(RegistrationRestApi::BuildRegistrationRequest("prell", Json::Value()).headers.empty());
}

class AgentApiTest : public testing::Test {
 protected:
  AgentApi api_{{"127.0.0.1", BackendPeer::PlainPort(), false}, "prell"};
  const std::string path_ = "/api/prell/registration";
};

TEST_F(AgentApiTest, EachOperationOnTheWire) {
  BackendPeer::Answer({{"GET " + path_, {200, R"({"registered":true})"}},
                       {"POST " + path_, {201, "made"}},
                       {"DELETE " + path_, {409, R"({"error":"busy"})"}}});
  RegistrationResult status = api_.QueryRegistration();
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, R"({"registered":true})");
  RegistrationOptions options = WithAddress("host1:9877");
  options.token = "tok";
  RegistrationResult made = api_.RegisterOnPremise(options);
  EXPECT_EQ(made.status, 201);
  EXPECT_EQ(made.body, "made");
  made = api_.RegisterCloud(options);
  EXPECT_EQ(made.status, 201);
  RegistrationResult removed = api_.RemoveRegistration(options);
  EXPECT_EQ(removed.status, 409);
  EXPECT_EQ(removed.body, R"({"error":"busy"})");

  const auto requests = BackendPeer::Requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* methods[] = {"GET", "POST", "POST", "DELETE"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i]["method"].asString(), methods[i]);
    EXPECT_EQ(requests[i]["target"].asString(), path_);
    EXPECT_EQ(BackendPeer::Header(requests[i], "Content-Type"), "application/json");
    EXPECT_EQ(BackendPeer::Header(requests[i], "Authorization"), "<none>");
  }
  EXPECT_EQ(requests[0]["body"].asString(), "");
  EXPECT_EQ(BackendPeer::Header(requests[0], "Content-Length"), "<none>");
  EXPECT_EQ(requests[1]["body"].asString(),
            R"({"address":"host1","environment":"onpremise","port":9877,"skip_vexmor_registration":false,)"
            R"("token":"tok","transient":false,"update":false})"
            "\n");
  EXPECT_EQ(requests[3]["body"].asString(), "{\"skip_vexmor_registration\":false}\n");
}

TEST_F(AgentApiTest, TransferFailuresAndCredentialsOffTheMachine) {
  AgentApi refused({"127.0.0.1", 1, false}, "prell");
  EXPECT_THROW(refused.QueryRegistration(), Common::Error);

  // 127.0.0.2 is a loopback address but no address of this machine's interfaces.
  AgentApi remote({"127.0.0.2", BackendPeer::PlainPort(), false}, "prell");
  RegistrationOptions with_token;
  with_token.token = "tok";
  RegistrationOptions with_login;
  with_login.user = L"admin";
  with_login.password = L"pw";
  for (const RegistrationOptions* options : {&with_token, &with_login}) {
    for (int operation = 0; operation < 3; ++operation) {
      try {
        if (operation == 0) remote.RegisterCloud(*options);
        if (operation == 1) remote.RegisterOnPremise(*options);
        if (operation == 2) remote.RemoveRegistration(*options);
        ADD_FAILURE() << "credentials sent off the machine, operation " << operation;
      } catch (const Common::Error& error) {
        EXPECT_EQ(Common::Error::GetCode(error), RegistrationRestApi::kCredentialsNotLocalCode);
      }
    }
  }
  // Without credentials the request goes out (and meets no server there).
  try {
    remote.RegisterOnPremise({});
    ADD_FAILURE() << "no server at 127.0.0.2";
  } catch (const Common::Error& error) {
    EXPECT_NE(Common::Error::GetCode(error), RegistrationRestApi::kCredentialsNotLocalCode);
  }
}

class CheckTest : public testing::Test {
 protected:
  static constexpr wchar_t kOptionsKey[] = L"SOFTWARE\\Quenlor\\Tollvanis\\Settings\\CurlOptions";
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, kOptionsKey); }
};

TEST_F(CheckTest, LoginThenStatusWithTheToken) {
  struct Case {
    const char* name;
    std::pair<int, std::string> login;
    std::string token;
  } cases[] = {
      {"token", {200, R"({"access_token":"T1","token_type":"Bearer"})"}, "T1"},
      {"empty body", {200, ""}, ""},
      {"not JSON", {200, "<html>"}, ""},
      {"number as text", {200, R"({"access_token":42})"}, "42"},
      {"refused login", {400, R"({"error":"invalid_grant"})"}, ""},
  };
  for (const Case& c : cases) {
    BackendPeer::Answer({{"POST /idp/token", c.login}, {"GET /api/vexmor/status", {200, R"({"status":"ok"})"}}});
    ManagementServerClient client({"127.0.0.1", BackendPeer::PlainPort(), false});
    std::string token;
    const RegistrationResult login = client.Login(token);
    EXPECT_EQ(login.status, c.login.first) << c.name;
    EXPECT_EQ(login.body, c.login.second) << c.name;
    EXPECT_EQ(token, c.token) << c.name;
    const RegistrationResult status = client.QueryServerStatus(token);
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, R"({"status":"ok"})");

    const auto requests = BackendPeer::Requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0]["method"].asString() + " " + requests[0]["target"].asString(), "POST /idp/token");
    EXPECT_EQ(requests[0]["body"].asString(), "grant_type=password");
    EXPECT_EQ(BackendPeer::Header(requests[0], "Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(BackendPeer::Header(requests[0], "Authorization"), "<none>");
    EXPECT_EQ(requests[1]["method"].asString() + " " + requests[1]["target"].asString(), "GET /api/vexmor/status");
    EXPECT_EQ(BackendPeer::Header(requests[1], "Authorization"), "Bearer " + c.token) << c.name;
    EXPECT_EQ(requests[1]["body"].asString(), "");
  }
}

TEST_F(CheckTest, LoginReplyOfAnotherShapeThrows) {
  BackendPeer::Answer({{"POST /idp/token", {200, "[1]"}}});
  ManagementServerClient client({"127.0.0.1", BackendPeer::PlainPort(), false});
  std::string token;
  EXPECT_THROW(client.Login(token), Json::LogicError);
}

TEST_F(CheckTest, SecureAddressIsVerified) {
  BackendPeer::Answer({{"POST /idp/token", {200, R"({"access_token":"T2"})"}}});
  {
    ManagementServerClient unknown_ca({"localhost", BackendPeer::TlsPort(), true});
    std::string token;
    EXPECT_THROW(unknown_ca.Login(token), Common::Error);
  }
  const std::string ca_path = BackendPeer::WinePath(BackendPeer::Folder() + "/ca.pem");
  const std::wstring ca(ca_path.begin(), ca_path.end());
  BackendPeer::WriteRegistryText(kOptionsKey, L"CACertificatesLocation", ca);
  ManagementServerClient trusted({"localhost", BackendPeer::TlsPort(), true});
  std::string token;
  EXPECT_EQ(trusted.Login(token).status, 200);
  EXPECT_EQ(token, "T2");
}

}  // namespace
