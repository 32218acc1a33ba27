#include "ovmera/internal/units/unit.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "platform/yaml.h"

namespace ovmera::units {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

class UnitFilesTest : public testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    stdfs::create_directories(fs::StateDir());
  }
  static void Write(const std::string& name, const std::string& text) {
    std::ofstream(fs::DataFile(name)) << text;
  }
};

TEST_F(UnitFilesTest, NormalisationCases) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;  // empty: accepted
    std::function<void(const Unit&)> check;
  } cases[] = {
      {"managed defaults", "name: a\ncmd: unit.exe\nhealthcheck: {max-failures: 3}\n", "",
       [](const Unit& u) {
         EXPECT_EQ(u.Cmd, fs::BinDir() + "/unit.exe");
         EXPECT_EQ(u.String(), "a [managed]");
         EXPECT_EQ(u.RestartPolicy.StartupTimeout, 30s);
         EXPECT_EQ(u.RestartPolicy.KillTimeout, 30s);
         EXPECT_EQ(u.RestartPolicy.AttemptDelay, 1s);
         EXPECT_EQ(u.RestartPolicy.AttemptInterval, 10min);
         EXPECT_EQ(u.RestartPolicy.MaxAttempts, 0);
         EXPECT_EQ(u.Healthcheck.Interval, 0s);  // no endpoint, no defaults
         EXPECT_EQ(u.Healthcheck.MaxFailures, 3);
         EXPECT_EQ(u.newHash, HashAlg::kSHA1);
       }},
      {"written values kept, bare integers as nanoseconds",
       "name: a\ncmd: sub/unit\nargs: [-v, x]\nrestart-policy: {kill-timeout: 2s, startup-timeout: "
       "1500000000}\n"
       "checksum: {alg: sha256, sum: ab}\nhealthcheck: {endpoint: /healthz, timeout: 1s}\n",
       "",
       [](const Unit& u) {
         EXPECT_EQ(u.Cmd, fs::BinDir() + "/sub/unit");
         EXPECT_EQ(u.Args, (std::vector<std::string>{"-v", "x"}));
         EXPECT_EQ(u.RestartPolicy.KillTimeout, 2s);
         EXPECT_EQ(u.RestartPolicy.StartupTimeout, 1500ms);
         EXPECT_EQ(u.newHash, HashAlg::kSHA256);
         EXPECT_EQ(u.Healthcheck.Timeout, 1s);
         EXPECT_EQ(u.Healthcheck.Interval, 10s);
       }},
      {"a command makes it managed", "name: a\ncmd: unit\nexternal: true\n", "",
       [](const Unit& u) { EXPECT_FALSE(u.External); }},
      {"health check endpoint gets its timings", "name: a\nhealthcheck: {endpoint: /healthz}\n", "",
       [](const Unit& u) {
         EXPECT_EQ(u.Healthcheck.Interval, 10s);
         EXPECT_EQ(u.Healthcheck.Timeout, 5s);
         EXPECT_EQ(u.Healthcheck.MaxFailures, 0);
       }},
      {"neither command, location nor routes", "name: a\nargs: [x]\n", "",
       [](const Unit& u) {
         EXPECT_TRUE(u.Args.empty());
         EXPECT_EQ(u.String(), "a [unmanaged]");
       }},
      {"external", "name: e\nexternal: true\nlocation: http://h:1\nroutes: [/x]\n", "",
       [](const Unit& u) { EXPECT_EQ(u.String(), "e [external]"); }},
      {"an absolute command in bin, as a normalised unit is stored",
       "name: a\ncmd: " + fs::BinDir() + "/unit\n", "",
       [](const Unit& u) { EXPECT_EQ(u.Cmd, fs::BinDir() + "/unit"); }},
      {"empty name", "cmd: unit\n", "normalize unit: unit name is empty", nullptr},
      {"a name that climbs out of the state folder", "name: ../../../../tmp/x\ncmd: unit\n",
       "normalize unit: name \"../../../../tmp/x\" is not a plain file name", nullptr},
      {"an absolute command outside bin", "name: a\ncmd: /bin/sh\n",
       "normalize unit: file \"/bin/sh\" is out of allowed directory", nullptr},
      {"command out of bin", "name: a\ncmd: ../../tool.exe\n", "normalize unit: file \"", nullptr},
      {"upper-case algorithm", "name: a\ncmd: unit\nchecksum: {alg: SHA1}\n",
       "normalize unit: unsupported verification algorithm \"SHA1\"", nullptr},
      {"external without location", "name: e\nexternal: true\nroutes: [/x]\n",
       "normalize unit: location isn't specified", nullptr},
      {"external without routes", "name: e\nexternal: true\nlocation: http://h:1\n",
       "normalize unit: routes aren't specified", nullptr},
      {"location without routes", "name: a\nlocation: http://h:1\n",
       "normalize unit: location is specified but routes are empty", nullptr},
      {"routes without location", "name: a\nroutes: [/x]\n",
       "normalize unit: routes are specified but location is empty", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = platform::FromYaml<Unit>(c.yaml);
    ASSERT_TRUE(read) << read.error().Message();
    auto unit = normalizeUnit(*read);
    if (c.error.empty()) {
      ASSERT_TRUE(unit) << unit.error().Message();
      c.check(*unit);
    } else {
      ASSERT_FALSE(unit);
      EXPECT_THAT(unit.error().Message(), ::testing::StartsWith(c.error));
    }
  }
  auto out = normalizeUnit(*platform::FromYaml<Unit>("name: a\ncmd: ../../tool.exe\n"));
  EXPECT_THAT(out.error().Message(), HasSubstr("/tool.exe\" is out of allowed directory"));
}

TEST_F(UnitFilesTest, LoadInFileOrderAndDiffWithTheRunningUnits) {
  Write("b.unit", "name: b\ncmd: from-b\n");
  Write("a.unit", "name: a\ncmd: from-a\n");
  Write("c.ext.unit", "name: c\nexternal: true\nlocation: http://h:1\nroutes: [/c]\n");
  Write("u.unit", "name: u\n");
  Write("notes.txt", "not a unit");
  stdfs::create_directories(fs::DataFile("dir.unit"));
  storage::FileStorage files(false);

  auto units = loadUnits(files);
  ASSERT_TRUE(units) << units.error().Message();
  std::vector<std::string> cmds;
  for (const Unit& u : *units) cmds.push_back(u.Name + ":" + stdfs::path(u.Cmd).filename().string());
  EXPECT_EQ(cmds, (std::vector<std::string>{"a:from-a", "b:from-b", "c:", "u:"}));
  // Folders of the managed unit only, owner-only; its configuration folder is not made here.
  for (const std::string& dir : {fs::UnitStateDir("a"), fs::UnitLogDir("a"), fs::UnitTempDir("a")}) {
    EXPECT_EQ(stdfs::status(dir).permissions() & stdfs::perms::all, stdfs::perms::owner_all) << dir;
  }
  EXPECT_FALSE(stdfs::exists(fs::UnitCfgDir("a")));
  EXPECT_FALSE(stdfs::exists(fs::UnitStateDir("u")));

  auto diff = loadUnitsDiff(files, {{"a", false}, {"z", true}, {"c", false}});
  ASSERT_TRUE(diff) << diff.error().Message();
  ASSERT_EQ(diff->kept.size(), 1u);
  EXPECT_EQ(diff->kept[0].Cmd, fs::BinDir() + "/from-a");
  std::vector<unitKey> added, removed;
  for (const Unit& u : diff->added) added.push_back(u.Key());
  for (const Unit& u : diff->removed) removed.push_back(u.Key());
  EXPECT_THAT(added, ::testing::UnorderedElementsAre(unitKey{"b", false}, unitKey{"c", true},
                                                     unitKey{"u", false}));
  EXPECT_THAT(removed, ::testing::UnorderedElementsAre(unitKey{"z", true}, unitKey{"c", false}));
}

TEST_F(UnitFilesTest, ExternalUnitFileMovesToItsExtNameUnlessReadOnly) {
  const std::string text =
      "name: x\nexternal: true\nlocation: http://h:1\nroutes: [/x]\nevent-endpoint: /ev\n";
  Write("x.unit", text);
  storage::FileStorage readOnly(true);
  auto kept = loadUnits(readOnly);
  ASSERT_TRUE(kept) << kept.error().Message();
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_TRUE((*kept)[0].External);
  EXPECT_EQ(Read(fs::DataFile("x.unit")), text);
  EXPECT_FALSE(stdfs::exists(fs::DataFile("x.ext.unit")));

  storage::FileStorage files(false);
  auto moved = loadUnits(files);
  ASSERT_TRUE(moved) << moved.error().Message();
  EXPECT_FALSE(stdfs::exists(fs::DataFile("x.unit")));
  const std::string written = Read(fs::DataFile("x.ext.unit"));
  for (const char* key : {"on-demand-start:", "hooks:", "restart-policy:", "throttling:", "pass-through:"}) {
    EXPECT_THAT(written, HasSubstr(key));
  }
  auto again = loadUnits(files);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_TRUE(equalUnits((*again)[0], (*moved)[0]));
  EXPECT_EQ((*again)[0].EventEndpoint, "/ev");
}

TEST_F(UnitFilesTest, OneBadFileFailsTheWholeLoad) {
  const std::pair<const char*, std::string> cases[] = {
      {"name: [unclosed\n", "file storage load '" + fs::DataFile("bad.unit") + "'"},
      {"name: b\nlocation: http://h:1\n", "normalize unit: location is specified but routes are empty"},
      // Neither takes over what another file describes.
      {"name: a\ncmd: other\n", "unit a [managed] is described by both a.unit and bad.unit"},
      {"name: b\nlocation: http://h:2\nroutes: [/b, /a]\n",
       "route /a of unit b (bad.unit) is already the route of unit a"},
  };
  storage::FileStorage files(false);
  Write("a.unit", "name: a\ncmd: unit\nroutes: [/a]\n");
  for (const auto& [text, error] : cases) {
    Write("bad.unit", text);
    auto units = loadUnits(files);
    ASSERT_FALSE(units) << text;
    EXPECT_THAT(units.error().Message(), ::testing::StartsWith(error));
  }
}

TEST_F(UnitFilesTest, StoreAndEraseByKindAndRefusedWhenReadOnly) {
  Unit ext;
  ext.Name = "x";
  ext.External = true;
  storage::FileStorage files(false);
  ASSERT_TRUE(storeUnit(files, ext));
  EXPECT_TRUE(stdfs::exists(fs::DataFile("x.ext.unit")));
  EXPECT_FALSE(stdfs::exists(fs::DataFile("x.unit")));

  storage::FileStorage readOnly(true);
  auto refused = storeUnit(readOnly, ext);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(),
              ::testing::StartsWith("storing unit x [external]: file storage store '"));
  EXPECT_TRUE(platform::Is(refused.error(), storage::ErrReadOnly));
  auto notErased = eraseUnit(readOnly, ext);
  ASSERT_FALSE(notErased);
  EXPECT_THAT(notErased.error().Message(), ::testing::StartsWith("erasing unit x [external]: "));

  ASSERT_TRUE(eraseUnit(files, ext));
  EXPECT_FALSE(stdfs::exists(fs::DataFile("x.ext.unit")));
}

TEST_F(UnitFilesTest, EqualityComparesTheFieldsThatMatterForARunningUnit) {
  Unit base = *platform::FromYaml<Unit>(
      "name: a\ncmd: /bin/a\nargs: [x]\nroutes: [/a]\nchecksum: {alg: sha1, sum: s}\n"
      "healthcheck: {endpoint: /h, timeout: 1s, interval: 2s, max-failures: 3}\n"
      "restart-policy: {max-attempts: 1, attempt-delay: 1s, attempt-interval: 1m, kill-timeout: 5s, "
      "startup-timeout: 6s}\nthrottling: [{locations: [/a, /b], limit: 5, interval: 1s}]\nlocation: "
      "http://h:1\n");
  struct Case {
    const char* name;
    std::function<void(Unit&)> change;
    bool equal;
    bool managed = true;
  } cases[] = {
      {"name", [](Unit& u) { u.Name = "b"; }, false},
      {"external", [](Unit& u) { u.External = true; }, false},
      {"cmd", [](Unit& u) { u.Cmd = "/bin/b"; }, false},
      {"args element", [](Unit& u) { u.Args[0] = "y"; }, false},
      {"routes", [](Unit& u) { u.Routes.push_back("/b"); }, false},
      {"on-demand-start", [](Unit& u) { u.OnDemandStart = true; }, false},
      {"checksum sum", [](Unit& u) { u.Checksum.Sum = "t"; }, false},
      {"health check failures", [](Unit& u) { u.Healthcheck.MaxFailures = 4; }, false},
      {"health check endpoint", [](Unit& u) { u.Healthcheck.Endpoint = "/i"; }, false},
      {"restart attempts", [](Unit& u) { u.RestartPolicy.MaxAttempts = 2; }, false},
      {"startup time-out", [](Unit& u) { u.RestartPolicy.StartupTimeout = 7s; }, false},
      {"configuration endpoint", [](Unit& u) { u.ConfigurationEndpoint = "/c"; }, false},
      {"network endpoint", [](Unit& u) { u.NetworkAvailableNotificationEndpoint = "/n"; }, false},
      {"standby endpoint", [](Unit& u) { u.StandbyEndpoint = "/s"; }, false},
      {"throttling limit", [](Unit& u) { u.Throttling[0].Limit = 6; }, false},
      {"throttling location", [](Unit& u) { u.Throttling[0].Locations[1] = "/c"; }, false},
      {"throttling entries", [](Unit& u) { u.Throttling.emplace_back(); }, false},
      {"event endpoint", [](Unit& u) { u.EventEndpoint = "/e"; }, true},
      {"hooks", [](Unit& u) { u.Hooks.Registration.Pre = "/pre"; }, true},
      {"authz", [](Unit& u) { u.Authz.PassThrough = true; }, true},
      {"run-time fields", [](Unit& u) { u.Pid = 7, u.State = "ready", u.Disabled = true; }, true},
      {"location of a managed unit", [](Unit& u) { u.Location = "http://h:2"; }, true},
      {"location without a command", [](Unit& u) { u.Location = "http://h:2"; }, false, false},
  };
  for (const auto& c : cases) {
    Unit before = base;
    if (!c.managed) before.Cmd.clear();
    Unit changed = before;
    c.change(changed);
    EXPECT_EQ(equalUnits(before, changed), c.equal) << c.name;
    EXPECT_EQ(equalUnits(changed, before), c.equal) << c.name;
  }
}

TEST_F(UnitFilesTest, ProcessFileRoundTripMissingFileAndWarnings) {
  const std::string logFile = (root_ / "ovmera.log").string();
  auto logger = log::New(log::Level::Info, log::Format::Text, logFile, 0, 0, 0, false, true);
  ASSERT_TRUE(logger) << logger.error().Message();
  storage::FileStorage files(false);

  Unit unit;
  unit.Name = "m";
  unit.Pid = 9;
  unit.Location = "kept";
  unit.Disabled = true;
  unit.StartTime = std::chrono::system_clock::now();
  loadProc(files, *logger, unit);  // no file yet
  EXPECT_EQ(unit.Pid, 0);
  EXPECT_EQ(unit.Location, "");
  EXPECT_FALSE(unit.Disabled);
  EXPECT_EQ(unit.StartTime, platform::Time{});

  unit = Unit{.Name = "m", .Location = "http://127.0.0.1:5000"};
  unit.Pid = 4242;
  unit.Disabled = true;
  unit.State = "ready";
  unit.StartTime = platform::Time(std::chrono::nanoseconds(1767225600123456789));
  storeProc(files, *logger, unit);
  const std::string text = Read(procFile("m"));
  EXPECT_THAT(text, HasSubstr("startTime: 2026-01-01T00:00:00.123456789Z"));
  EXPECT_LT(text.find("name:"), text.find("location:"));
  EXPECT_LT(text.find("state:"), text.find("startTime:"));
  auto read = platform::FromYaml<unitProc>(text);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->StartTime.value, unit.StartTime);
  EXPECT_EQ(read->State, "ready");

  Unit back{.Name = "m"};
  back.State = "stopped";
  loadProc(files, *logger, back);
  EXPECT_EQ(back.Pid, 4242);
  EXPECT_EQ(back.Location, "http://127.0.0.1:5000");
  EXPECT_TRUE(back.Disabled);
  EXPECT_EQ(back.State, "stopped");           // the state stays the unit's own
  EXPECT_EQ(back.StartTime, unit.StartTime);  // what a take-over checks the process against

  storeProc(files, *logger, Unit{.Name = "z"});
  EXPECT_THAT(Read(procFile("z")), HasSubstr("startTime: 0001-01-01T00:00:00Z"));
  auto zero = platform::FromYaml<unitProc>(Read(procFile("z")));
  ASSERT_TRUE(zero) << zero.error().Message();
  EXPECT_EQ(zero->StartTime.value, platform::Time{});

  // Failures are warnings that change nothing.
  std::ofstream(procFile("bad")) << "pid: [1\n";
  Unit bad{.Name = "bad", .Location = "kept"};
  loadProc(files, *logger, bad);
  EXPECT_EQ(bad.Location, "kept");
  storage::FileStorage readOnly(true);
  storeProc(readOnly, *logger, Unit{.Name = "ro"});
  EXPECT_FALSE(stdfs::exists(procFile("ro")));
  const std::string lines = Read(logFile);
  EXPECT_THAT(lines, HasSubstr("loading process info: file storage load '" + procFile("bad") + "'"));
  EXPECT_THAT(lines, HasSubstr("storing process info: file storage store '" + procFile("ro") + "'"));
}

}  // namespace
}  // namespace ovmera::units
