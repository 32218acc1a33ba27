#include <gtest/gtest.h>

#include <functional>

#include "ovmera/internal/kit/kit.h"
#include "ovmera/internal/reg/detail/request.h"
#include "ovmera/internal/reg/reg.h"
#include "platform/record.h"
#include "platform/yaml.h"

namespace ovmera::reg {
namespace {

using nlohmann::json;

State BaseState() {
  State s;
  s.regData.ID = "9b2f7c1e-0d3a-4b6e-8f7a-2c5d1e9b3a40";
  s.regData.Registration.Server = "https://cloud.example";
  return s;
}

// The request body as text, with the host name (the machine's) checked and replaced.
std::string Body(const State& state) {
  auto body = prepareRegistrationRequest(state, "1.12.0", "1624");
  EXPECT_TRUE(body) << body.error().Message();
  if (!body) return {};
  EXPECT_FALSE((*body)["hostname"].get<std::string>().empty());
  (*body)["hostname"] = "HOST";
  return platform::DumpJson(*body);
}

const std::string kCommon =
    R"("auto_update":false,"core_version":{"current":{"build":"1624","release_id":"1.12.0"}},)"
    R"("hostname":"HOST","id":"9b2f7c1e-0d3a-4b6e-8f7a-2c5d1e9b3a40",)";
const std::string kPlatform =
    R"("platform":{"arch":"X64","family":"WINDOWS","name":"windows","version_major":0,"version_minor":0},)";

TEST(RegistrationRequest, Body) {
  struct Case {
    std::string name;
    std::function<void(State&)> change;
    std::string body;
  };
  const Case cases[] = {
      {"no units, no installer version, empty time zone", [](State&) {},
       "{" + kCommon + R"("installer_version":null,"meta":{},)" + kPlatform + R"("timezone":""})"},
      {"two units and an installer version",
       [](State& s) {
         s.regData.Registration.Units = {{"a"}, {"b"}};
         s.regData.Registration.InstallerVersion = kit::Version{1, 12, 0, "1624", ""};
         s.regData.Registration.Timezone = "+0300";
         s.regData.Registration.TenantID = "tenant";
         s.regData.Registration.ClusterID = "cluster";
         s.regData.Registration.DeploymentTag = "tag";
       },
       R"({"auto_update":false,"cluster_id":"cluster","core_version":{"current":{"build":"1624","release_id":"1.12.0"}},)"
       R"("deployment_tag":"tag","hostname":"HOST","id":"9b2f7c1e-0d3a-4b6e-8f7a-2c5d1e9b3a40",)"
       R"("installer_version":{"build":"1624","release_id":"1.12.0"},"meta":{},)" +
           kPlatform +
           R"("tenant_id":"tenant","timezone":"+0300","units":[)"
           R"({"name":"a","version":{"current":{"build":"1","release_id":"0.0.0"}}},)"
           R"({"name":"b","version":{"current":{"build":"1","release_id":"0.0.0"}}}]})"},
      {"an installer release name",
       [](State& s) {
         s.regData.Registration.InstallerVersion = kit::Version{2, 0, 1, "7", "rc1"};
       },
       "{" + kCommon +
           R"("installer_version":{"build":"7","release_id":"2.0.1","release_name":"rc1"},"meta":{},)" +
           kPlatform + R"("timezone":""})"},
      {"the stored secret", [](State& s) { s.regData.Oauth.Client.Secret = "stored"; },
       "{" + kCommon + R"("installer_version":null,"meta":{},"oauth_client_secret":"stored",)" + kPlatform +
           R"("timezone":""})"},
      {"a proposed secret wins",
       [](State& s) {
         s.regData.Oauth.Client.Secret = "stored";
         s.regData.Registration.OauthClientSecret = "proposed";
       },
       "{" + kCommon + R"("installer_version":null,"meta":{},"oauth_client_secret":"proposed",)" + kPlatform +
           R"("timezone":""})"},
      // Merged with metadata, the body is in raw form: nulls are dropped.
      {"metadata into meta and a key the request leaves out",
       [](State& s) {
         s.metadata = json::parse(
             R"({"meta":{"backup":{"inside_vm":true}},"zmq_agent_public_key":"K","auto_update":false})");
       },
       "{" + kCommon + R"("meta":{"backup":{"inside_vm":true}},)" + kPlatform +
           R"("timezone":"","zmq_agent_public_key":"K"})"},
  };
  for (const auto& c : cases) {
    State s = BaseState();
    c.change(s);
    if (s.metadata.is_null()) {
      EXPECT_EQ(Body(s), c.body) << c.name;
    } else {
      EXPECT_EQ(json::parse(Body(s)), json::parse(c.body)) << c.name;
    }
  }
}

TEST(RegistrationRequest, MetadataConflicts) {
  for (const char* metadata :
       {R"({"meta": 5})", R"({"auto_update": true})", R"({"core_version": {"current": 1}})"}) {
    State s = BaseState();
    s.metadata = json::parse(metadata);
    auto body = prepareRegistrationRequest(s, "1.12.0", "1624");
    ASSERT_FALSE(body) << metadata;
    EXPECT_TRUE(body.error().Message().starts_with("merging raw jsons: conflict on "))
        << body.error().Message();
    EXPECT_NE(platform::As<kit::ConflictError>(body.error()), nullptr);
  }
  State s = BaseState();
  s.metadata = json::parse(R"({"meta": 5})");
  EXPECT_EQ(prepareRegistrationRequest(s, "1", "1").error().Message(), "merging raw jsons: conflict on meta");
}

AgentRegistrationResult ReadResult(const std::string& text, kit::RawJson& extras) {
  AgentRegistrationResult result;
  auto r = kit::UnmarshalJson(text, result, &extras);
  EXPECT_TRUE(r) << r.error().Message();
  return result;
}

TEST(FillRegData, WritesTheResult) {
  State s = BaseState();
  s.regData.Registration.Apn = "apn://old/.apn";
  s.regData.Registration.Units = {{"u"}};
  s.regData.Registration.Timezone = "UTC";
  kit::RawJson extras;
  const auto result = ReadResult(
      R"({"oauth":{"client_id":"cid","client_secret":"cs"},"tenant":{"id":"t","name":"Tn","locator":"/t"},)"
      R"("services":[{"name":"s","api":["a"]}],"registration_id":"/ack/1",)"
      R"("gateway":{"address":"gw.example:443","secure":true,"transports":["ws"]},)"
      R"("idp":{"address":"https://idp.example","name":"cloud"},"emergency_update_url":"https://upd",)"
      R"("zmq_gateway":{"addresses":["tcp://z:1"],"public_key":"P"}})",
      extras);
  fillRegData(extras, s, result);
  const Data& d = s.regData;
  EXPECT_EQ(d.Oauth.Idp.Addr, "https://idp.example");
  EXPECT_EQ(d.Oauth.Idp.Name, "cloud");
  EXPECT_EQ(d.Oauth.Client.ID, "cid");
  EXPECT_EQ(d.Oauth.Client.Secret, "cs");
  EXPECT_EQ(d.Registration.Apn, "apns://gw.example:443/.apn");
  EXPECT_EQ(d.Registration.TenantID, "t");
  EXPECT_EQ(d.Registration.TenantName, "Tn");
  EXPECT_EQ(d.Registration.TenantLocator, "/t");
  EXPECT_EQ(d.Registration.EmergencyUpdateURL, "https://upd");
  EXPECT_EQ(d.Registration.Server, "https://cloud.example");
  EXPECT_EQ(d.Registration.Timezone, "UTC");
  ASSERT_EQ(d.Registration.Units.size(), 1u);

  ZeroMQGatewayMetadata zmq;
  ASSERT_TRUE(platform::FromJson(d.Registration.Metadata, zmq));
  ASSERT_TRUE(zmq.ZeroMQGateway);
  EXPECT_EQ(zmq.ZeroMQGateway->Addresses, std::vector<std::string>{"tcp://z:1"});
  EXPECT_EQ(zmq.ZeroMQGateway->PublicKey, "P");
}

TEST(FillRegData, EmptyParts) {
  struct Case {
    std::string result;
    std::string apn, idp, client;
  };
  const Case cases[] = {
      {R"({"gateway":{"address":"gw","secure":false}})", "apn://gw/.apn", "https://cloud.example",
       "9b2f7c1e-0d3a-4b6e-8f7a-2c5d1e9b3a40"},
      {R"({"oauth":{"client_secret":""}})", "apn://old/.apn", "https://cloud.example",
       "9b2f7c1e-0d3a-4b6e-8f7a-2c5d1e9b3a40"},
  };
  for (const auto& c : cases) {
    State s = BaseState();
    s.regData.Registration.Apn = "apn://old/.apn";
    s.regData.Oauth.Client.Secret = "old secret";
    kit::RawJson extras;
    fillRegData(extras, s, ReadResult(c.result, extras));
    EXPECT_EQ(s.regData.Registration.Apn, c.apn) << c.result;
    EXPECT_EQ(s.regData.Oauth.Idp.Addr, c.idp) << c.result;
    EXPECT_EQ(s.regData.Oauth.Client.ID, c.client) << c.result;
    EXPECT_EQ(s.regData.Oauth.Client.Secret, "") << c.result;
  }
  // Nothing unknown in the answer: no metadata key in reg.yml.
  State s = BaseState();
  kit::RawJson extras;
  fillRegData(extras, s, ReadResult("{}", extras));
  EXPECT_TRUE(s.regData.Registration.Metadata.is_null());
}

TEST(Clone, SharesNothingChangeable) {
  Data source;
  source.ID = "id";
  source.Registration.Units = {{"a"}};
  source.Registration.Metadata = json::parse(R"({"zmq_gateway":{"addresses":["x"]}})");
  source.Registration.ClientMetadata = json::parse(R"({"k":"v"})");
  source.Registration.InstallerVersion = kit::Version{1, 2, 3, "4", ""};
  Data copy = source.Clone();
  copy.Registration.Units.push_back({"b"});
  copy.Registration.Metadata["zmq_gateway"]["addresses"].push_back("y");
  copy.Registration.ClientMetadata["k"] = "changed";
  copy.Registration.InstallerVersion->Major = 9;
  EXPECT_EQ(source.Registration.Units.size(), 1u);
  EXPECT_EQ(source.Registration.Metadata["zmq_gateway"]["addresses"].size(), 1u);
  EXPECT_EQ(source.Registration.ClientMetadata["k"], "v");
  EXPECT_EQ(source.Registration.InstallerVersion->Major, 1);
  Registration absent;
  EXPECT_TRUE(absent.Clone().Metadata.is_null());
  EXPECT_FALSE(absent.Clone().InstallerVersion);
}

TEST(RestrictedFields, Keys) {
  AgentRegistrationRequest r;
  r.AgentID = "a";
  EXPECT_EQ(
      platform::ToJsonText(r),
      R"({"id":"a","hostname":"","core_version":{"current":{"release_id":"","build":""}},)"
      R"("installer_version":null,"platform":{"family":"","arch":"","name":"","version_major":0,"version_minor":0}})");
}

TEST(Data, YamlRoundTripKeepsTextsThatLookLikeOtherTypes) {
  Data data;
  data.ID = "0123";
  data.Resource = "true";
  data.Registration.Timezone = "+0300";
  data.Registration.Origin = "1e5";
  data.Registration.TenantID = "null";
  data.Registration.Server = "!k: #v";
  data.Registration.InstallerVersion = kit::Version{1, 12, 0, "1624", ""};
  data.Oauth.Client.Secret = "-0530";
  const std::string yaml = platform::ToYaml(data);
  auto back = platform::FromYaml<Data>(yaml);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << yaml;
  EXPECT_EQ(platform::ToYaml(*back), yaml);
  EXPECT_EQ(back->Registration.Timezone, "+0300");
  EXPECT_EQ(back->Registration.Server, "!k: #v");
  EXPECT_EQ(back->Oauth.Client.Secret, "-0530");
  // Every key is written; the metadata objects only when they hold something.
  for (const char* key : {"version:", "iscloud:", "clusterid:", "tenant_locator:", "apn:", "units:",
                          "emergencyupdateurl:", "installer_version:", "addr:", "secret:", "resource:"}) {
    EXPECT_NE(yaml.find(key), std::string::npos) << key << "\n" << yaml;
  }
  EXPECT_EQ(yaml.find("metadata"), std::string::npos) << yaml;
}

TEST(Data, AnUnquotedBangValueIsRefused) {
  // Files of the older layout may hold such values; the reader must refuse them so that the repair runs.
  auto data =
      platform::FromYaml<Data>("registration:\n  zeromqgateway:\n    publickey: !x9Q+4v&a/Lk#gT0\nid: a\n");
  EXPECT_FALSE(data);
}

}  // namespace
}  // namespace ovmera::reg
