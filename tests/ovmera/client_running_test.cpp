// The client commands of the ovmera program against a running agent core with test unit programs as units:
// the unit commands, reload, attach and pull as processes, with their printed texts and exit statuses.
#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovmera/internal/units/tests/standalone_unit.h"
#include "platform/file.h"
#include "platform/os/service_manager.h"
#include "running_core.h"
#include "test_paths.h"

namespace {

using ovmera::testing::RunningCore;
using ovmera::testing::WaitFor;
using Ran = RunningCore::Streams;
namespace stdfs = std::filesystem;

// The value of "key: value" in a YAML text, empty when there is none.
std::string Field(const std::string& yaml, const std::string& key) {
  const std::string at = "\n" + key + ": ";
  const auto found = ("\n" + yaml).find(at);
  if (found == std::string::npos) return {};
  const auto begin = found + at.size() - 1;
  return yaml.substr(begin, yaml.find('\n', begin) - begin);
}

// Until the information file names a running process other than pid.
bool RunsAgain(const RunningCore& core, const std::string& pid) {
  return WaitFor([&] {
    const std::string now = Field(core.Info(), "pid");
    return !now.empty() && now != "0" && now != pid;
  });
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
    return WaitFor([&] { return Field(core_.Ovmera({"status", "-unit", name}).out, "state") == state; });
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

  // An external unit of the same name is asked for with -external.
  std::ofstream(core_.Data() / "var" / "ovmera" / "m.ext.unit")
      << "name: m\nexternal: true\nlocation: http://127.0.0.1:1\nroutes: [/x]\n";
  ASSERT_EQ(core_.Ovmera({"reload"}).status, 0);
  EXPECT_TRUE(WaitFor([&] {
    return Field(core_.Ovmera({"status", "-unit", "m", "-external"}).out, "external") == "true";
  }));
  const std::string external = core_.Ovmera({"status", "-unit", "m", "-external"}).out;
  EXPECT_EQ(Field(external, "location"), "http://127.0.0.1:1") << external;
  EXPECT_EQ(Field(Unit("m"), "external"), "false");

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

  // A location where nothing answers: the agent core's refusal.
  const Ran unreachable = core_.Ovmera({"attach", "-location", "http://127.0.0.1:1"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_TRUE(unreachable.err.starts_with(
      R"(api error, code: 500, reply: {"domain":"AGENT_CORE","code":"NETWORK_ERROR",)"))
      << unreachable.err;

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

// The agent core as the service "ovmera" of the service manager's stand-in.
TEST(ClientService, UpdateOfARunningServiceStopsCopiesAndStartsAgain) {
  for (const bool noStart : {false, true}) {
    SCOPED_TRACE(noStart);
    RunningCore core;
    std::ofstream(core.Home() / "ovmera", std::ios::app) << "older";  // still runs; told apart by its bytes
    ASSERT_TRUE(core.StartService()) << core.Log();
    const std::string pid = Field(core.Info(), "pid");

    std::vector<std::string> args{"install", "-update", "-path", core.Home().string()};
    if (noStart) args.push_back("-no-start");
    const Ran update = core.Run(test_paths::OvmeraBinary(), args);
    EXPECT_EQ(update.status, 0) << update.err;
    EXPECT_EQ(update.out, "updating '" + (core.Home() / "bin").string() +
                              "'\nstopping service ... OK\nupdating executable ... OK\n" +
                              (noStart ? "" : "starting service ... OK\n") + "OK\n");
    EXPECT_EQ(platform::ReadFile(core.Home() / "ovmera").value(), platform::ReadFile(test_paths::OvmeraBinary()).value());
    if (noStart) {
      EXPECT_EQ(platform::os::QueryServiceStatus("ovmera")->CurrentState, platform::os::kServiceStopped);
      continue;
    }
    EXPECT_TRUE(RunsAgain(core, pid)) << core.Info();
    const Ran status = core.Ovmera({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_TRUE(status.out.starts_with("server at " + Field(core.Info(), "location") + " is running since "))
        << status.out;
  }
}

TEST(ClientService, AFailedCopyStartsTheServiceAgain) {
  RunningCore core;
  ASSERT_TRUE(core.StartService()) << core.Log();
  const std::string pid = Field(core.Info(), "pid");
  // Folders where the next seconds' temporary names go: the copy cannot open its file.
  const auto now = std::time(nullptr);
  for (int i = 0; i < 30; ++i) stdfs::create_directories(core.Home() / ("ovmera." + std::to_string(now + i)));
  const Ran update = core.Run(test_paths::OvmeraBinary(), {"install", "-update", "-path", core.Home().string()});
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.out, "updating '" + (core.Home() / "bin").string() +
                            "'\nstopping service ... OK\nupdating executable ... ");
  EXPECT_TRUE(update.err.starts_with("open " + (core.Home() / "ovmera.").string())) << update.err;
  EXPECT_TRUE(update.err.ends_with(": Is a directory\n")) << update.err;
  EXPECT_TRUE(RunsAgain(core, pid)) << core.Info();
  EXPECT_EQ(core.WaitState(platform::os::kServiceRunning).CurrentState, platform::os::kServiceRunning);
}

// The service itself: restart of a running one, stop, start, and status in between.
TEST(ClientService, StopStartAndRestartOfTheRunningService) {
  RunningCore core;
  ASSERT_TRUE(core.StartService()) << core.Log();
  const std::string pid = Field(core.Info(), "pid");
  const Ran restart = core.Ovmera({"restart"});
  EXPECT_EQ(restart.status, 0) << restart.err;
  EXPECT_EQ(restart.out, "stopping service ... OK\nstarting service ... OK\n");
  ASSERT_TRUE(RunsAgain(core, pid)) << core.Info();

  const Ran stop = core.Ovmera({"stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "stopping service ... OK\n");
  // Stopped cleanly: the information file is cleared and the client finds nothing to talk to.
  EXPECT_EQ(Field(core.Info(), "pid"), "0") << core.Info();
  EXPECT_EQ(core.Ovmera({"status"}).out, "service not started\n");
  const Ran reload = core.Ovmera({"reload"});
  EXPECT_EQ(reload.status, 1);
  EXPECT_EQ(reload.err, "creating client: creating tcp backend: HTTP URL is empty\n");

  const Ran start = core.Ovmera({"start"});
  EXPECT_EQ(start.status, 0) << start.err;
  EXPECT_EQ(start.out, "starting service ... OK\n");
  ASSERT_TRUE(core.WaitRunning()) << core.Log();
  EXPECT_TRUE(core.Ovmera({"status"}).out.starts_with("server at " + Field(core.Info(), "location")));
}

// True when nothing listens on 127.0.0.1:port.
bool PortFree(int port) {
  const int fd = platform::http::testing::DialLoopback(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

TEST(ClientService, InstallStartsTheServiceAndUninstallStopsIt) {
  if (!PortFree(9877)) GTEST_SKIP() << "127.0.0.1:9877, where the installed service listens, is taken";
  RunningCore core;
  const Ran install = core.Install();
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_TRUE(install.out.ends_with("installing the service ... OK\nadding to search paths:\n " +
                                    core.Home().string() + " ... OK\nOK\n"))
      << install.out;
  // Started by the manager, running from the installed copy, serving the client commands.
  EXPECT_EQ(core.WaitState(platform::os::kServiceRunning).CurrentState, platform::os::kServiceRunning);
  ASSERT_TRUE(core.WaitRunning()) << core.Log();
  EXPECT_EQ(Field(core.Info(), "httpUrl"), "http://127.0.0.1:9877") << core.Info();
  const std::string pid = Field(core.Info(), "pid");
  EXPECT_EQ(stdfs::read_symlink("/proc/" + pid + "/exe"), core.Home() / "ovmera");
  const Ran status = core.Ovmera({"status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("server at http://127.0.0.1:9877 is running since ")) << status.out;

  const Ran uninstall = core.Ovmera({"uninstall", "-clean"});
  EXPECT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_TRUE(uninstall.out.find("uninstalling the service ... OK\n") != std::string::npos) << uninstall.out;
  EXPECT_TRUE(WaitFor([&] { return !stdfs::exists("/proc/" + pid); }))
      << "the service's process outlived its removal";
  EXPECT_FALSE(platform::os::QueryServiceStatus("ovmera"));
  EXPECT_TRUE(PortFree(9877));
}

// The agent core is killed and leaves its information file behind: the pipe is refused, the client falls
// back to the HTTP URL and fails there on the sign-in request. Its unit lives on until the fixture goes.
TEST(ClientStale, AnInformationFileOfAGoneCoreFailsOnTheSignInOverTCP) {
  std::string unitPid;
  {
    RunningCore core;
    core.Unit("m", "cmd: testunit\nargs: [--serve, --sign-in]\n");
    ASSERT_TRUE(core.Start()) << core.Log();
    // Until the unit's process runs: the record shows pid 0 while the agent core readies its start.
    ASSERT_TRUE(WaitFor([&] {
      unitPid = Field(core.Ovmera({"status", "-unit", "m"}).out, "pid");
      return !unitPid.empty() && unitPid != "0";
    }));
    const std::string info = core.Info();
    core.Process()->Signal(SIGKILL);
    ASSERT_EQ(core.Process()->Wait(5000), 128 + SIGKILL);
    ASSERT_EQ(core.Info(), info);
    const std::string url = Field(info, "httpUrl");
    ASSERT_FALSE(url.empty()) << info;
    const std::string refused = "unable to send request: Post \"" + url + "/idp/clients\": dial tcp " +
                                url.substr(7) + ": Connection refused\n";
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"reload"}, {"pull"}, {"status", "-unit", "m"}}) {
      const Ran run = core.Ovmera(args);
      EXPECT_EQ(run.status, 1) << args[0];
      EXPECT_EQ(run.out, "") << args[0];
      EXPECT_EQ(run.err, refused) << args[0];
    }
    // status without a unit prints that instead of the failure.
    const Ran status = core.Ovmera({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.out, "service not started\n");
    // A user without NTLM credentials is refused before any request is sent.
    const Ran nobody = core.Ovmera({"reload"}, {{"NTLM_USER_FILE", ""}});
    EXPECT_EQ(nobody.status, 1);
    EXPECT_EQ(nobody.err, "no NTLM credentials of the current user \"" + RunningCore::CurrentUser() + "\"\n");
    EXPECT_TRUE(stdfs::exists("/proc/" + unitPid));
  }
  EXPECT_TRUE(WaitFor([&] { return !stdfs::exists("/proc/" + unitPid); })) << unitPid;
}

// On a fresh machine nobody has made the pipe folder, and an uninstall may have left a deletion for the next
// start: the run makes the one and carries out the other, and the command line finds the pipe.
TEST(ClientFresh, TheRunMakesThePipeFolderAndCarriesOutPendingDeletions) {
  RunningCore core;
  stdfs::remove_all(core.Root() / "pipes");
  const auto left = core.Root() / "left-by-uninstall";
  std::ofstream(left) << "x";
  std::ofstream(core.Root() / "registry" / "pending-deletions") << left.string() << "\n";
  ASSERT_TRUE(core.Start()) << core.Log();
  EXPECT_EQ(Field(core.Info(), "ipcPath"), "\\\\.\\pipe\\ovmera.sock") << core.Info();
  EXPECT_TRUE(stdfs::exists(core.Root() / "pipes" / "ovmera.sock"));
  const Ran units = core.Ovmera({"units"});
  EXPECT_EQ(units.status, 0) << units.err;
  EXPECT_FALSE(stdfs::exists(left));
}

}  // namespace
