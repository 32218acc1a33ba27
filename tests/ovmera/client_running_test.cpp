// The client commands of the ovmera program against a running agent core with test unit programs as units:
// the unit commands, reload, attach and pull as processes, with their printed texts and exit statuses.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovmera/internal/units/tests/standalone_unit.h"
#include "running_core.h"

namespace {

using ovmera::testing::RunningCore;
using Ran = RunningCore::Streams;

// The value of "key: value" in a YAML text, empty when there is none.
std::string Field(const std::string& yaml, const std::string& key) {
  const std::string at = "\n" + key + ": ";
  const auto found = ("\n" + yaml).find(at);
  if (found == std::string::npos) return {};
  const auto begin = found + at.size() - 1;
  return yaml.substr(begin, yaml.find('\n', begin) - begin);
}

class ClientRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    core_.Unit("m", "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/m]\n");
    ASSERT_TRUE(core_.Start()) << core_.Log();
    ASSERT_TRUE(UnitIs("m", "ready")) << core_.Log();
  }
  // `status -unit name` until the unit's state is state.
  bool UnitIs(const std::string& name, const std::string& state) {
    return RunningCore::WaitFor([&] {
      return Field(core_.Ovmera({"status", "-unit", name}).out, "state") == state;
    });
  }
  std::string Unit(const std::string& name) const { return core_.Ovmera({"status", "-unit", name}).out; }

  RunningCore core_;
};

TEST_F(ClientRunning, UnitCommandsPrintTheirStepsAndActOnTheUnit) {
  const std::string first = Unit("m");
  EXPECT_NE(Field(first, "location"), "") << first;
  const std::string pid = Field(first, "pid");
  EXPECT_NE(pid, "") << first;

  struct {
    std::vector<std::string> args;
    std::string out;
    std::string state;  // right after the command returns; empty: not checked
  } steps[] = {
      {{"stop", "-unit", "m"}, "stopping unit ... OK\n", "stopped"},
      {{"start", "-unit", "m"}, "starting unit ... OK\n", ""},
      // Both legs wait: the unit is up again when the command ends, also with -async.
      {{"restart", "-unit", "m", "-async"}, "stopping unit ... OK\nstarting unit ... OK\n", ""},
      {{"kill", "-unit", "m"}, "", "stopped"},
      {{"disable", "-unit", "m"}, "", ""},
      {{"enable", "-unit", "m"}, "", ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.args[0]);
    const Ran run = core_.Ovmera(s.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, s.out);
    EXPECT_EQ(run.err, "");
    const std::string unit = Unit("m");
    if (!s.state.empty()) {
      EXPECT_EQ(Field(unit, "state"), s.state) << unit;
    }
    if (s.args[0] == "restart") {
      EXPECT_NE(Field(unit, "state"), "stopped") << unit;
      EXPECT_NE(Field(unit, "pid"), pid) << unit;
    }
    if (s.args[0] == "disable" || s.args[0] == "enable") {
      EXPECT_EQ(Field(unit, "disabled"), s.args[0] == "disable" ? "true" : "false") << unit;
    }
  }

  // Unknown units: the client's error, exit status 1, and nothing but the step's text before it.
  for (const auto& [command, out] : {std::pair{"status", ""},
                                     {"stop", "stopping unit ... "},
                                     {"start", "starting unit ... "},
                                     {"kill", ""}}) {
    const Ran run = core_.Ovmera({command, "-unit", "nope"});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, out) << command;
    EXPECT_EQ(run.err, "unit nope not found\n") << command;
  }
}

TEST_F(ClientRunning, ReloadReadsNewUnitFilesAndAttachAddsAUnitByLocation) {
  EXPECT_EQ(core_.Ovmera({"status", "-unit", "n"}).status, 1);
  core_.Unit("n", "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/n]\n");
  const Ran reload = core_.Ovmera({"reload"});
  EXPECT_EQ(reload.status, 0) << reload.err;
  EXPECT_EQ(reload.out + reload.err, "");
  EXPECT_TRUE(UnitIs("n", "ready")) << Unit("n");

  // Without a location the command still needs the agent core: it signs in first.
  const Ran missing = core_.Ovmera({"attach"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "location is not specified\n");

  ovmera::units::testing::standaloneUnit outside("outside");
  ASSERT_FALSE(outside.url().empty());
  const Ran attach = core_.Ovmera({"attach", "-location", outside.url()});
  EXPECT_EQ(attach.status, 0) << attach.err << core_.Log();
  EXPECT_EQ(attach.out + attach.err, "");
  const std::string unit = Unit("outside");
  EXPECT_EQ(Field(unit, "location"), outside.url()) << unit;
  EXPECT_TRUE(outside.gotPrefix("GET /unit")) << ::testing::PrintToString(outside.got());
}

TEST_F(ClientRunning, PullWithoutARegistrationIsTheServersRefusal) {
  for (const auto& args : {std::vector<std::string>{"pull"}, {"pull", "-force"}}) {
    const Ran pull = core_.Ovmera(args);
    EXPECT_EQ(pull.status, 1);
    EXPECT_EQ(pull.out, "");
    EXPECT_EQ(pull.err,
              "api error, code: 500, reply: {\"domain\":\"AGENT_CORE\",\"code\":\"INTERNAL_ERROR\","
              "\"debug\":{\"msg\":\"update unit settings: no registration\"}}\n");
  }
}

}  // namespace
