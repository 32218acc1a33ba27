// The unit list of a running agent core as the command line shows it: the live standby mode and uptime of
// a unit reach both the table and the YAML list (read back by npm yaml); curl as the outside caller that
// switches the agent core to standby.
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "peer.h"
#include "running_core.h"
#include "test_paths.h"

namespace {

namespace peers = platform::http::testing;
using nlohmann::json;
using ovmera::testing::RunningCore;
using ovmera::testing::WaitFor;
using Ran = RunningCore::Streams;
using namespace std::chrono_literals;

// The STAT column of name's row in the `units` table, empty when there is no such row.
std::string Stat(const std::string& table, const std::string& name) {
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first, stat;
    if (words >> first >> stat && first == name) return stat;
  }
  return {};
}

// A YAML text read by npm yaml; null when it does not parse.
json Yaml(const std::string& text) {
  const auto node = peers::RunProgram(
      {"node", "--no-warnings", test_paths::Source("tests/npm/yaml_tool.mjs")}, text, 30000);
  return node.status == 0 ? json::parse(node.out) : json();
}

// `units -all` read by npm yaml: name → the unit's record.
json UnitsByName(const RunningCore& core) {
  json byName = json::object();
  const Ran listed = core.Ovmera({"units", "-all"});
  if (listed.status != 0) return byName;
  for (const auto& u : Yaml(listed.out)) byName[u["name"].get<std::string>()] = u;
  return byName;
}

TEST(UnitsListRunning, ShowsStandbyAndUptimeOfTheUnits) {
  const auto began = std::chrono::steady_clock::now();
  RunningCore core;
  core.Unit("m", "cmd: testunit\nargs: [--serve, --sign-in]\nroutes: [/api/m]\nstandby-endpoint: /standby\n");
  ASSERT_TRUE(core.Start()) << core.Log();
  ASSERT_TRUE(WaitFor([&] { return Stat(core.Ovmera({"units"}).out, "m") == "+Rr"; }))
      << core.Ovmera({"units"}).out << core.Log();

  // A running unit's uptime counts whole seconds since its start and stays below the test's own time.
  std::this_thread::sleep_for(1100ms);
  json units = UnitsByName(core);
  ASSERT_TRUE(units.contains("m")) << units.dump();
  const std::int64_t uptime = units["m"]["uptime"];
  EXPECT_GE(std::chrono::nanoseconds(uptime), 1s);
  EXPECT_EQ(uptime % 1'000'000'000, 0) << uptime;
  EXPECT_LT(std::chrono::nanoseconds(uptime), std::chrono::steady_clock::now() - began);
  EXPECT_EQ(units["m"]["standby"], false);

  // The agent core switched to standby by an administrator: the unit was told, and the list says so.
  const std::string url = Yaml(core.Info()).value("httpUrl", "");
  ASSERT_NE(url, "") << core.Info();
  const auto put =
      peers::RunProgram({"curl", "-sS", "--ntlm", "-u", RunningCore::CurrentUser() + ":s3cret", "-X", "PUT",
                         "--data-binary", R"({"standby":true})", url + "/api/agent/v1/state/standby"});
  ASSERT_EQ(put.status, 0) << put.out;
  EXPECT_EQ(put.out, R"({"standby":true})");
  EXPECT_EQ(Stat(core.Ovmera({"units"}).out, "m"), "+Rs") << core.Ovmera({"units"}).out;
  units = UnitsByName(core);
  EXPECT_EQ(units["m"]["standby"], true) << units.dump();
  EXPECT_GE(units["m"]["uptime"].get<std::int64_t>(), uptime);
  // The single unit's record agrees with the list.
  EXPECT_EQ(Yaml(core.Ovmera({"status", "-unit", "m"}).out)["standby"], true);
}

}  // namespace
