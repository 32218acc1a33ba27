#include <gtest/gtest.h>

#include "ovmera/internal/units/unit.h"
#include "ovmera/records.h"

namespace ovmera {
namespace {

using namespace std::chrono_literals;
using platform::ParseJson;
using platform::ToJsonText;

TEST(Records, UptimeText) {
  struct Case {
    std::chrono::nanoseconds uptime;
    std::string text;
  };
  const Case cases[] = {{0s, "0s"},        {59s, "59s"},       {59s + 999ms, "59s"},
                        {3min, "3m0s"},    {90min, "1h30m0s"}, {26h + 3min + 4s, "26h3m4s"},
                        {100h, "100h0m0s"}};
  for (const auto& c : cases) EXPECT_EQ(UptimeText(c.uptime), c.text) << c.text;
}

TEST(Records, StatusKeepsEveryMember) {
  Status status{"0.0.0", "dev", "gcc 12", "0s", "", "http://127.0.0.1:9877", 42, kStateReady};
  EXPECT_EQ(ToJsonText(status),
            R"({"version":"0.0.0","build":"dev","runtime":"gcc 12","uptime":"0s","startTime":"",)"
            R"("location":"http://127.0.0.1:9877","pid":42,"state":"ready"})");
  // RFC 1123 with a numeric zone, in local time.
  const std::string start = StartTimeText(platform::Time(1709647629s));
  EXPECT_EQ(start.size(), std::string("Tue, 05 Mar 2024 14:07:09 +0100").size()) << start;
  auto back = api::ParseRFC1123Z(start);
  ASSERT_TRUE(back) << start;
  EXPECT_EQ(back->Time(), platform::Time(1709647629s));
}

TEST(Records, UnitGoldenForms) {
  Unit bare;
  bare.name = "u";
  bare.state = UnitState{"stopped"};
  EXPECT_EQ(
      ToJsonText(bare),
      R"({"name":"u","external":false,"onDemandStart":false,"disabled":false,"state":"stopped","standby":false,)"
      R"("registration":"","routes":null,"healthcheck":{"timeout":0,"interval":0,"maxFailures":0,"endpoint":""},)"
      R"("uptime":0})");
  Unit full = bare;
  full.location = "http://127.0.0.1:8080";
  full.pid = 77;
  full.routes = std::vector<std::string>{};
  full.healthcheck = {5s, 30s, 3, "/healthz"};
  full.uptime = 12s;
  EXPECT_EQ(
      ToJsonText(full),
      R"({"name":"u","external":false,"onDemandStart":false,"disabled":false,"state":"stopped","standby":false,)"
      R"("location":"http://127.0.0.1:8080","registration":"","pid":77,"routes":[],)"
      R"("healthcheck":{"timeout":5000000000,"interval":30000000000,"maxFailures":3,"endpoint":"/healthz"},)"
      R"("uptime":12000000000})");
  auto back = ParseJson<Unit>(ToJsonText(full));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->healthcheck.interval, 30s);
  EXPECT_EQ(back->pid, 77);
}

TEST(Records, UnitListElementReadsAsUnit) {
  auto unit = ParseJson<Unit>(
      R"({"Name":"x","External":false,"Cmd":"/bin/x","OnDemandStart":true,"Pid":5,"State":"running",)"
      R"("Healthcheck":{"Timeout":5000000000,"Interval":0,"MaxFailures":2,"Endpoint":"/h"},"Routes":["/x"],)"
      R"("StartTime":"2024-03-05T14:07:09Z"})");
  ASSERT_TRUE(unit) << unit.error().Message();
  EXPECT_EQ(unit->name, "x");
  EXPECT_TRUE(unit->onDemandStart);
  EXPECT_EQ(unit->pid, 5);
  EXPECT_EQ(unit->state.Value, "running");
  EXPECT_EQ(unit->healthcheck.timeout, 5s);
  EXPECT_EQ(unit->healthcheck.maxFailures, 2);
  EXPECT_EQ(unit->routes, std::vector<std::string>{"/x"});
  EXPECT_FALSE(unit->standby);
  EXPECT_EQ(unit->uptime, 0s);
}

TEST(Records, EnvironmentIdentityAndRequests) {
  Environment env;
  env.agent.homeDirectory = "/h";
  EXPECT_EQ(ToJsonText(env),
            R"({"agent":{"homeDirectory":"/h","workingDirectory":"","logDirectory":"","tempDirectory":"",)"
            R"("configPath":"","ipcPath":"","proxy":{"http":"","https":"","noProxy":""}}})");
  env.units["u"].configDirectory = "/h/etc/u";
  EXPECT_NE(
      ToJsonText(env).find(R"("units":{"u":{"workingDirectory":"","libraryDirectory":"","logDirectory":"",)"
                           R"("configDirectory":"/h/etc/u","tempDirectory":""}})"),
      std::string::npos);

  EXPECT_EQ(ToJsonText(Identity{"a", "", ""}), R"({"id":"a"})");
  EXPECT_EQ(ToJsonText(Identity{"a", "r", "c"}), R"({"id":"a","resourceId":"r","oauth2ClientId":"c"})");
  EXPECT_EQ(ToJsonText(RegistrationRequest{}), R"({"cloud":false,"origin":"","server":"","tenantId":""})");
  EXPECT_EQ(ToJsonText(UnitStatus{}), "{}");
  EXPECT_EQ(ToJsonText(UnitStatus{true}), R"({"inactive":true})");
  EXPECT_EQ(ToJsonText(Location{"http://u"}), R"({"url":"http://u"})");
  EXPECT_EQ(ToJsonText(StandbyRequest{true}), R"({"standby":true})");
  EXPECT_EQ(ToJsonText(LogLevelUpdateOptions{"root.staging", "debug", false}),
            R"({"path":"root.staging","level":"debug","noPropagate":false})");
  auto request =
      ParseJson<RegistrationRequest>(R"({"Cloud":true,"server":"s","OAUTHCLIENTSECRET":"x","zmqClient":1})");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->cloud);
  EXPECT_EQ(request->oauthClientSecret, "x");
}

TEST(Records, RegistrationFromTheFile) {
  EXPECT_EQ(ToJsonText(Registration::From(reg::Registration{})),
            R"({"cloud":false,"server":"","tenantId":"","emergencyUpdateURL":""})");
  reg::Registration r;
  r.IsCloud = true;
  r.Origin = "o";
  r.Server = "https://s";
  r.TenantID = "t";
  r.TenantName = "n";
  r.Units = {{"a"}, {"b"}};
  r.Apn = "apn://gw/.apn";
  EXPECT_EQ(ToJsonText(Registration::From(r)),
            R"({"cloud":true,"origin":"o","server":"https://s","tenantId":"t","tenantName":"n",)"
            R"("emergencyUpdateURL":"","units":["a","b"]})");
}

TEST(Records, ZeroMQGatewayFromMetadata) {
  auto none = ZeroMQGateway::FromMetadata(nlohmann::json());
  ASSERT_TRUE(none);
  EXPECT_EQ(ToJsonText(*none), "{}");
  auto other = ZeroMQGateway::FromMetadata(nlohmann::json::parse(R"({"other":1})"));
  ASSERT_TRUE(other);
  EXPECT_EQ(ToJsonText(*other), "{}");
  auto gw = ZeroMQGateway::FromMetadata(
      nlohmann::json::parse(R"({"zmq_gateway":{"addresses":["tcp://a:1"],"public_key":"K"}})"));
  ASSERT_TRUE(gw);
  EXPECT_EQ(ToJsonText(*gw), R"({"addresses":["tcp://a:1"],"publicKey":"K"})");
  EXPECT_FALSE(ZeroMQGateway::FromMetadata(nlohmann::json::parse(R"({"zmq_gateway":{"addresses":"x"}})")));
}

TEST(Records, UnitConfigurationBytes) {
  EXPECT_EQ(ToJsonText(UnitConfiguration{"c", api::Bytes{"hi"}}), R"({"name":"c","data":"aGk="})");
  EXPECT_EQ(ToJsonText(UnitConfiguration{"c", api::Bytes{}}), R"({"name":"c","data":""})");
  EXPECT_EQ(ToJsonText(UnitConfiguration{"c", std::nullopt}), R"({"name":"c","data":null})");
  auto back = ParseJson<UnitConfiguration>(R"({"name":"c","data":""})");
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->data);
  EXPECT_TRUE(back->data->Data.empty());
  EXPECT_FALSE(ParseJson<UnitConfiguration>(R"({"name":"c","data":"not base64!"})"));
}

TEST(Records, UnitFileRecordByFieldNames) {
  units::Unit unit;
  unit.Name = "morlent";
  unit.Cmd = "/opt/bin/quorvane";
  unit.Routes = {"/ds"};
  unit.Healthcheck.Timeout = 5s;
  unit.Throttling = {{{"/ds"}, 10, 1s}};
  unit.State = "running";
  const auto json = UnitFileJson(unit);
  EXPECT_EQ(
      platform::DumpJson(json),
      R"({"Name":"morlent","External":false,"Cmd":"/opt/bin/quorvane","Args":null,"Routes":["/ds"],"Location":"",)"
      R"("OnDemandStart":false,"ConfigurationEndpoint":"","NetworkAvailableNotificationEndpoint":"",)"
      R"("StandbyEndpoint":"","EventEndpoint":"","Hooks":{"Registration":{"Pre":"","Post":""},)"
      R"("Unregistration":{"Pre":"","Post":""}},"Checksum":{"Alg":"","Sum":""},)"
      R"("Healthcheck":{"Timeout":5000000000,"Interval":0,"MaxFailures":0,"Endpoint":""},)"
      R"("RestartPolicy":{"MaxAttempts":0,"AttemptDelay":0,"AttemptInterval":0,"KillTimeout":0,"StartupTimeout":0},)"
      R"("Throttling":[{"Locations":["/ds"],"Limit":10,"Interval":1000000000}],"Authz":{"PassThrough":false},)"
      R"("Pid":0,"State":"running","Disabled":false,"StartTime":"0001-01-01T00:00:00Z","standby":false,"uptime":0})");
  // The command line reads an element of the list as a Unit.
  auto read = platform::FromJson<Unit>(nlohmann::json::parse(platform::DumpJson(json)));
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->name, "morlent");
  EXPECT_EQ(read->state.Value, "running");
  EXPECT_EQ(read->healthcheck.timeout, 5s);
  EXPECT_EQ(read->routes, std::vector<std::string>{"/ds"});

  unit.StartTime = platform::Time(1709647629s + 500ms);
  const std::string start = UnitFileJson(unit)["StartTime"];
  auto parsed = platform::ParseRFC3339(start);
  ASSERT_TRUE(parsed) << start;
  EXPECT_EQ(*parsed, unit.StartTime);

  // A started unit in standby: both live members reach the Unit, the uptime in whole seconds.
  unit.ActualStandby = true;
  unit.StartTime = std::chrono::system_clock::now() - 90s - 400ms;
  read = platform::FromJson<Unit>(nlohmann::json::parse(platform::DumpJson(UnitFileJson(unit))));
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_TRUE(read->standby);
  EXPECT_GE(read->uptime, 90s);
  EXPECT_LT(read->uptime, 100s);
  EXPECT_EQ(read->uptime % 1s, 0s);
}

}  // namespace
}  // namespace ovmera
