// The registration manager as the run command makes it, over the real unit supervisor with a test unit
// program on loopback: its registration hooks, the external units of the answer and the pull's
// configuration notification reach the unit.
#include <filesystem>
#include <fstream>

#include "ovmera/internal/etc/tests/fixture.h"
#include "ovmera/internal/units/manager.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/recording_notifier.h"
#include "ovmera/internal/units/tests/standalone_unit.h"
#include "sevrane/cryptox/base64.h"

namespace ovmera::etc {
namespace {

using namespace etctest;
using units::testing::eventually;

class SupervisedTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    stdfs::create_directories(fs::StateDir());
    std::ofstream(stdfs::path(fs::StateDir()) / "alpha.unit")
        << "name: alpha\nlocation: " << alpha_.url()
        << "\nroutes: [/api/alpha]\nconfiguration-endpoint: /config\n"
           "hooks: {registration: {pre: /metadata/pre, post: /metadata/post}}\n";
    auto made = units::NewManager(
        false, [] { return std::string("http://127.0.0.1:1"); }, logger_, *files_, platform::Duration{}, 0);
    ASSERT_TRUE(made);
    supervisor_ = *made;
    supervisor_->Wire(std::make_shared<units::testing::recordingNotifier>(),
                      std::make_shared<units::testing::bearerForwarder>(), nullptr);
    ASSERT_TRUE(supervisor_->Startup());
  }
  void TearDown() override {
    manager_.reset();
    if (supervisor_) (void)supervisor_->Shutdown(Context::Background());
    ManagerTest::TearDown();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (const auto& u : supervisor_->GetUnits(Context::Background()))
      out.push_back(u.Name + (u.External ? " [external]" : ""));
    std::sort(out.begin(), out.end());
    return out;
  }

  units::testing::standaloneUnit alpha_{"alpha"};
  std::shared_ptr<units::Manager> supervisor_;
};

TEST_F(SupervisedTest, RegistersPullsAndUnregistersThroughTheSupervisor) {
  reg::Settings protocol;
  protocol.ZmqAuthorization = "zmq-setting";
  manager_ = NewManager(supervisor_, logger_, files_, false, platform::Duration{}, platform::Duration{},
                        platform::Duration{}, platform::Duration{}, http::NewTransport(), protocol);
  manager_->Wire(nullptr, notifier_, std::make_shared<TestForwarder>(fake_.URL()));
  // The start: nothing registered yet, so no loop to wake.
  ASSERT_TRUE(manager_->ReloadRegistration());
  manager_->PullAsync(Context::Background());
  EXPECT_TRUE(logger_->has("settings pull loop isn't started"));

  const std::string id = File().ID;
  fake_.Answer(
      "GET /api/agent_manager/v2/unit_configurations?no_data=true&agent_id=" + id + "&unit=alpha", 200,
      json{{"items", {{{"unit", "alpha"}, {"name", "a.yml"}, {"id", "c1"}, {"checksum", {{"value", "x"}}}}}}}
          .dump());
  fake_.Answer("GET /api/agent_manager/v2/unit_configurations?no_data=false&id=c1", 200,
               json{{"items",
                     {{{"unit", "alpha"},
                       {"name", "a.yml"},
                       {"id", "c1"},
                       {"payload", {{"data", sevrane::cryptox::Base64Encode("k: v\n")}}}}}}}
                   .dump());

  // No credentials and no client secret of its own: the configured Authorization value, never logged.
  auto done = manager_->EnsureRegistration(Context::Background(), "", Request(), json::object(), false);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->units, std::vector<std::string>{"alpha"});
  const auto registration = fake_.Requests()[0];
  EXPECT_EQ(registration.target, kRegs);
  EXPECT_EQ(registration.authorization, "zmq-setting");
  EXPECT_EQ(json::parse(registration.body)["unit"], "alpha");  // the unit's pre-registration metadata
  for (const auto& line : logger_->lines()) EXPECT_EQ(line.find("zmq-setting"), std::string::npos) << line;
  EXPECT_EQ(Names(), (std::vector<std::string>{"alpha", "svc [external]"}));
  EXPECT_TRUE(eventually([&] { return alpha_.gotPrefix("POST /metadata/post"); }));
  // The registration's wake-up pulls the configuration into the unit's folder and tells the unit.
  EXPECT_TRUE(eventually([&] { return alpha_.gotPrefix(R"(PUT /config [{"name":"a.yml","data":")"); }));
  std::ifstream written(home_ / "etc" / "alpha" / "a.yml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "k: v\n");

  fake_.Answer("DELETE /api/agent_manager/v2/agents/" + id + "?force=true", 204, "");
  ASSERT_TRUE(manager_->DeleteRegistration(Context::Background(), "", false, false, false));
  EXPECT_EQ(Names(), std::vector<std::string>{"alpha"});
}

}  // namespace
}  // namespace ovmera::etc
