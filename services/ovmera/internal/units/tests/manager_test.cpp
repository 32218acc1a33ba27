// The unit manager with real units: unit files in the state folder, test unit programs spawned as managed
// units or running on their own as unmanaged, attached and external units, a recording notifier and the
// bearer-adding forwarder.
#include "ovmera/internal/units/manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "ovmera/internal/units/tests/recording_notifier.h"
#include "ovmera/internal/units/tests/standalone_unit.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/record.h"
#include "test_paths.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::eventually;
using testing::standaloneUnit;
namespace stdfs = std::filesystem;

const auto bg = Context::Background();

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class UnitManagerTest : public testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    stdfs::create_directories(fs::StateDir());
    stdfs::create_directories(fs::BinDir());
    stdfs::copy_file(test_paths::TestunitBinary(), stdfs::path(fs::BinDir()) / "testunit");
    manager_ = build(files_);
  }
  void TearDown() override {
    if (manager_) (void)manager_->Shutdown(bg);
    if (HasFailure())
      for (const auto& line : logger_->lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    manager_.reset();
    LayoutTest::TearDown();
  }

  std::shared_ptr<Manager> build(storage::Storage& files, bool withForwarder = true) {
    auto m = NewManager(
        false, [this] { return receiver_.URL(""); }, logger_, files, 0s, 0);
    EXPECT_TRUE(m);
    (*m)->Wire(notifier_, withForwarder ? fwd_ : nullptr, [this](const Context&) { ++reloads_; });
    return *m;
  }

  static void writeFile(const std::string& name, const std::string& yaml) {
    std::ofstream(stdfs::path(fs::StateDir()) / name) << yaml;
  }
  static void removeFile(const std::string& name) { stdfs::remove(stdfs::path(fs::StateDir()) / name); }
  static bool hasFile(const std::string& name) { return stdfs::exists(stdfs::path(fs::StateDir()) / name); }
  // An unmanaged unit at location with the endpoints of the test unit program.
  static std::string unmanagedYaml(const std::string& name, const std::string& location,
                                   const std::string& extra = "") {
    return "name: " + name + "\nlocation: " + location + "\nroutes: [/api/" + name +
           "]\nstandby-endpoint: /standby\nevent-endpoint: /event\nnetwork-available-notification-endpoint: "
           "/network\nhooks: {registration: {pre: /metadata/pre, post: /metadata/post}}\n" +
           extra;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& u : manager_->GetUnits(bg)) out.push_back(u.Name + (u.External ? " [external]" : ""));
    return sorted(out);
  }

  // The agent core's side of a managed unit's report, as the local API passes it on.
  platform::http::testing::TestServer receiver_{
      {.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
        const std::string prefix = "/api/agent/v1/units/";
        auto report = platform::ParseJson<ovmera::Unit>(platform::http::ReadBody(r).value_or(""));
        if (!report || r.url.path.rfind(prefix, 0) != 0) {
          w.WriteHeader(400);
          return;
        }
        const std::string name = r.url.path.substr(prefix.size());
        w.WriteHeader(manager_->UpdateUnit(bg, name, *report, name) ? 200 : 500);
      }}};
  storage::FileStorage files_{false};
  std::shared_ptr<testing::recordingLogger> logger_ = testing::recordingLogger::make();
  std::shared_ptr<testing::recordingNotifier> notifier_ = std::make_shared<testing::recordingNotifier>();
  std::shared_ptr<Forwarder> fwd_ = std::make_shared<testing::bearerForwarder>();
  std::atomic<int> reloads_{0};
  std::shared_ptr<Manager> manager_;
};

TEST_F(UnitManagerTest, ReloadKeepsTheTableInStepWithTheFiles) {
  struct step {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> events;  // sorted unless ordered
    bool ordered = false;
    std::string error;  // empty: succeeds and OnUnitsReload runs
    std::vector<std::string> table;
  };
  const std::vector<step> steps = {
      {"first load",
       [] {
         writeFile("a.unit", unmanagedYaml("a", "http://127.0.0.1:1"));
         writeFile("b.unit", unmanagedYaml("b", "http://127.0.0.1:2"));
       },
       {"added a", "added b", "online http://127.0.0.1:1", "online http://127.0.0.1:2"},
       false,
       "",
       {"a", "b"}},
      {"nothing changed", [] {}, {}, false, "", {"a", "b"}},
      {"a changed: replaced, the old control stopped first",
       [] { writeFile("a.unit", unmanagedYaml("a", "http://127.0.0.1:3")); },
       {"deleted a", "added a", "offline a", "online http://127.0.0.1:3"},
       true,
       "",
       {"a", "b"}},
      {"b removed, c added",
       [] {
         removeFile("b.unit");
         writeFile("c.unit", unmanagedYaml("c", "http://127.0.0.1:4"));
       },
       {"added c", "deleted b", "offline b", "online http://127.0.0.1:4"},
       false,
       "",
       {"a", "c"}},
      {"a bad file fails the whole load",
       [] {
         writeFile("d.unit", unmanagedYaml("d", "http://127.0.0.1:5"));
         writeFile("e.unit", "name: e\nlocation: http://127.0.0.1:6\n");
       },
       {},
       false,
       "update unit configurations: ",
       {"a", "c"}},
      {"the notifier refuses: the reload ends, what was done stays",
       [this] {
         removeFile("e.unit");
         notifier_->refuse(true, false);
       },
       {"added d"},
       false,
       "update unit configurations: notifier refused: added d",
       {"a", "c", "d"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    notifier_->clear();
    const int before = reloads_;
    auto r = manager_->Reload(bg);
    if (s.error.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(reloads_, before + 1);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message().rfind(s.error, 0), 0u) << r.error().Message();
      EXPECT_EQ(reloads_, before);
    }
    EXPECT_EQ(s.ordered ? notifier_->events() : sorted(notifier_->events()), s.events);
    EXPECT_EQ(names(), s.table);
  }
  EXPECT_TRUE(logger_->has("DEBUG unit b [unmanaged] was not changed"));
  EXPECT_TRUE(logger_->has("INFO update unit configurations done"));
  EXPECT_TRUE(logger_->has("INFO update unit a [unmanaged]"));
  EXPECT_TRUE(logger_->has("INFO remove unit b [unmanaged]"));
  // The refused unit is in the table but was never started.
  EXPECT_EQ(manager_->GetUnit(bg, {"d", false}).first.state, UnitState("stopped"));

  notifier_->refuse(false, false);
  notifier_->clear();
  ASSERT_TRUE(manager_->Shutdown(bg));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(notifier_->count("deleted "), 3);
  EXPECT_TRUE(logger_->has("INFO unit manager turned off"));
}

TEST_F(UnitManagerTest, SingleUnitOperationsAndAnOnDemandUnitStartedByARequest) {
  writeFile("plain.unit", unmanagedYaml("plain", "http://127.0.0.1:1"));
  writeFile("plain.ext.unit", "name: plain\nexternal: true\nlocation: http://127.0.0.1:2\nroutes: [/x]\n");
  writeFile("ext.ext.unit", "name: ext\nexternal: true\nlocation: http://127.0.0.1:3\nroutes: [/y]\n");
  writeFile("m.unit", "name: m\ncmd: testunit\nargs: [--serve]\non-demand-start: true\nroutes: [/api/m]\n");
  ASSERT_TRUE(manager_->Startup());
  EXPECT_TRUE(manager_->IsUnit({"plain", true}));
  EXPECT_TRUE(manager_->IsUnit({"ext", true}));
  EXPECT_FALSE(manager_->IsUnit({"ext", false}));

  const std::vector<std::pair<std::string, std::function<platform::Result<void>()>>> external = {
      {"start", [&] { return manager_->Start(bg, "ext", false); }},
      {"stop", [&] { return manager_->Stop(bg, "ext", true); }},
      {"kill", [&] { return manager_->Kill(bg, "ext", true); }},
      {"enable", [&] { return manager_->Enable(bg, "ext"); }},
      {"disable", [&] { return manager_->Disable(bg, "ext"); }},
      {"update", [&] { return manager_->UpdateUnit(bg, "ext", ovmera::Unit{}, "ext"); }},
      {"notify", [&] { return manager_->NotifyOnUpdate(bg, "ext", std::nullopt); }},
  };
  for (const auto& [name, op] : external) {
    auto r = op();
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().Message(), "unit not found") << name;
    EXPECT_EQ(errors::HTTPStatus(r.error()), 404) << name;
  }
  EXPECT_TRUE(logger_->has("ERROR failed to find unit {name:ext external:false}"));
  // The unmanaged unit of the shared name is addressed, not the external one.
  auto enable = manager_->Enable(bg, "plain");
  ASSERT_FALSE(enable);
  EXPECT_EQ(errors::FindDomainError(enable.error())->model().Code, "ACTION_IMPOSSIBLE");
  EXPECT_EQ(errors::HTTPStatus(enable.error()), 400);

  // A report under another unit's identity changes nothing.
  auto foreign = manager_->UpdateUnit(bg, "m", ovmera::Unit{.location = "http://127.0.0.1:9"}, "plain");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(errors::HTTPStatus(foreign.error()), 403);
  EXPECT_EQ(errors::FindDomainError(foreign.error())->model().Code, "ACCESS_DENIED");

  auto [idle, found] = manager_->GetUnit(bg, {"m", false});
  ASSERT_TRUE(found);
  EXPECT_EQ(idle.state, UnitState("stopped"));
  EXPECT_EQ(idle.uptime, platform::Duration::zero());
  EXPECT_TRUE(idle.location.empty());

  manager_->OnRequestCallback(bg, {"m", false});  // held until the unit is ready
  auto [running, ok] = manager_->GetUnit(bg, {"m", false});
  ASSERT_TRUE(ok);
  EXPECT_EQ(running.state, UnitState("ready"));
  EXPECT_TRUE(running.registration.empty());
  EXPECT_GT(running.pid, 0);
  std::this_thread::sleep_for(1100ms);
  const auto uptime = manager_->GetUnit(bg, {"m", false}).first.uptime;
  EXPECT_GE(uptime, 1s);
  EXPECT_EQ(uptime % 1s, platform::Duration::zero());

  manager_->OnRequestCallback(bg, {"nobody", false});
  EXPECT_TRUE(logger_->has("WARN onRequestCallback: unit {name:nobody external:false} not found"));
  EXPECT_FALSE(manager_->GetUnit(bg, {"nobody", false}).second);
}

TEST_F(UnitManagerTest, AttachUnmanagedUnit) {
  standaloneUnit first("att", {"--hc", "/healthz"});
  ASSERT_TRUE(manager_->Startup());
  const int before = reloads_;
  ASSERT_TRUE(manager_->AttachUnmanagedUnit(bg, first.url()));
  EXPECT_EQ(reloads_, before + 1);
  EXPECT_TRUE(eventually(
      [&] { return first.gotPrefix("PUT /unit/registration {\"url\":\"" + receiver_.URL("") + "\"}"); }));
  EXPECT_TRUE(first.gotPrefix("GET /unit "));
  EXPECT_TRUE(hasFile("att.unit"));
  ASSERT_TRUE(eventually([&] {
    return manager_->GetUnit(bg, {"att", false}).first.state == UnitState("ready");
  }));
  const auto attached = manager_->GetUnit(bg, {"att", false}).first;
  EXPECT_EQ(attached.location, first.url());
  EXPECT_EQ(attached.healthcheck.endpoint, "/healthz");
  EXPECT_EQ(*attached.routes, std::vector<std::string>{"/api/att"});

  // Again at the same place: nothing to do; elsewhere: refused.
  ASSERT_TRUE(manager_->AttachUnmanagedUnit(bg, first.url() + "/unit"));
  EXPECT_EQ(reloads_, before + 1);
  standaloneUnit twin("att");
  auto clash = manager_->AttachUnmanagedUnit(bg, twin.url());
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().Message(), "attaching unit: unit att already exists");

  // A description without location: the attached URL's scheme, host and port.
  standaloneUnit bare("bare", {"--no-location", "--registration", "/reg"});
  ASSERT_TRUE(manager_->AttachUnmanagedUnit(bg, bare.url()));
  EXPECT_EQ(manager_->GetUnit(bg, {"bare", false}).first.location, bare.url());
  EXPECT_TRUE(eventually([&] { return bare.gotPrefix("PUT /reg "); }));

  // A path of one slash is fetched unchanged.
  standaloneUnit slash("slash");
  auto fetched = manager_->AttachUnmanagedUnit(bg, slash.url() + "/");
  ASSERT_FALSE(fetched);  // "/" is not its description
  EXPECT_TRUE(eventually([&] { return slash.gotPrefix("GET / "); }));
  EXPECT_FALSE(slash.gotPrefix("GET /unit"));

  auto empty = manager_->AttachUnmanagedUnit(bg, "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "attaching unit: location is not specified");
  EXPECT_EQ(errors::HTTPStatus(empty.error()), 400);

  // A reload that fails takes the new unit file away again.
  writeFile("broken.unit", "name: broken\nroutes: [/b]\n");
  standaloneUnit later("later");
  auto failed = manager_->AttachUnmanagedUnit(bg, later.url());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message().rfind("attaching unit: update unit configurations: ", 0), 0u);
  EXPECT_FALSE(hasFile("later.unit"));
  EXPECT_FALSE(manager_->IsUnit({"later", false}));
  EXPECT_TRUE(logger_->has("fail to reload on unit adding: "));
}

TEST_F(UnitManagerTest, AttachToAReadOnlyStoreFails) {
  storage::FileStorage readOnly(true);
  auto m = build(readOnly);
  standaloneUnit program("ro");
  auto r = m->AttachUnmanagedUnit(bg, program.url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("attaching unit: storing unit ro [unmanaged]: ", 0), 0u)
      << r.error().Message();
  EXPECT_FALSE(hasFile("ro.unit"));
}

TEST_F(UnitManagerTest, SetExternalUnitsReplacesThemAll) {
  writeFile("old.ext.unit", "name: old\nexternal: true\nlocation: http://127.0.0.1:1\nroutes: [/o]\n");
  writeFile("local.unit", unmanagedYaml("local", "http://127.0.0.1:2"));
  ASSERT_TRUE(manager_->Startup());
  notifier_->clear();
  std::vector<ovmera::Unit> given = {
      {.name = "n1", .location = "http://127.0.0.1:3", .routes = std::vector<std::string>{"/n1"}},
      {.name = "n2", .location = "http://127.0.0.1:4", .routes = std::vector<std::string>{"/n2"}}};
  ASSERT_TRUE(manager_->SetExternalUnits(bg, given));
  EXPECT_EQ(names(), (std::vector<std::string>{"local", "n1 [external]", "n2 [external]"}));
  EXPECT_FALSE(hasFile("old.ext.unit"));
  EXPECT_TRUE(hasFile("n1.ext.unit") && hasFile("n2.ext.unit"));
  EXPECT_EQ(sorted(notifier_->events()),
            (std::vector<std::string>{"added n1 [external]", "added n2 [external]", "deleted old [external]",
                                      "offline old [external]", "online http://127.0.0.1:3",
                                      "online http://127.0.0.1:4"}));
  // A name from the registration that would climb out of the state folder changes nothing.
  auto climbing = manager_->SetExternalUnits(
      bg, {{.name = "../../etc/x", .location = "http://127.0.0.1:5", .routes = std::vector<std::string>{"/x"}}});
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().Message(), "set external units: name \"../../etc/x\" is not a plain file name");
  EXPECT_EQ(names(), (std::vector<std::string>{"local", "n1 [external]", "n2 [external]"}));
  ASSERT_TRUE(manager_->SetExternalUnits(bg, {}));
  EXPECT_EQ(names(), std::vector<std::string>{"local"});
  EXPECT_FALSE(hasFile("n1.ext.unit") || hasFile("n2.ext.unit"));
}

TEST_F(UnitManagerTest, StandbySwitchesAllOrRollsBack) {
  ASSERT_TRUE(manager_->SetStandby(bg, true));  // no units
  EXPECT_EQ(manager_->State(bg), kStateStandby);
  ASSERT_TRUE(manager_->SetStandby(bg, false));
  EXPECT_EQ(manager_->State(bg), kStateReady);

  standaloneUnit a("a"), b("b"), refusing("c", {"--refuse", "/standby"});
  writeFile("a.unit", unmanagedYaml("a", a.url()));
  writeFile("b.unit", unmanagedYaml("b", b.url()));
  writeFile("c.unit", unmanagedYaml("c", refusing.url()));
  writeFile("flag.unit", "name: flag\n");  // no endpoint: only its flag
  writeFile("x.ext.unit",
            "name: x\nexternal: true\nlocation: http://127.0.0.1:1\nroutes: [/x]\nstandby-endpoint: /s\n");
  ASSERT_TRUE(manager_->Startup());
  auto failed = manager_->SetStandby(bg, true);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().Message().rfind("switching the standby mode: switch to standby mode unit 'c': ", 0), 0u)
      << failed.error().Message();
  EXPECT_TRUE(logger_->has("WARN roll units back to ready state"));
  EXPECT_EQ(manager_->State(bg), kStateReady);
  for (auto* program : {&a, &b}) {
    EXPECT_TRUE(eventually([&] {
      return program->gotPrefix("PUT /standby {\"standby\":true}") &&
             program->gotPrefix("PUT /standby {\"standby\":false}");
    }));
  }

  refusing.stop();
  removeFile("c.unit");
  ASSERT_TRUE(manager_->Reload(bg));
  ASSERT_TRUE(manager_->SetStandby(bg, true));
  EXPECT_EQ(manager_->State(bg), kStateStandby);
  EXPECT_FALSE(manager_->GetUnit(bg, {"x", true}).first.standby);  // external units are left out
  ASSERT_TRUE(manager_->SetStandby(bg, false));
  EXPECT_EQ(manager_->State(bg), kStateReady);
}

TEST_F(UnitManagerTest, StandbyOfManagedUnits) {
  writeFile("lazy.unit",
            "name: lazy\ncmd: testunit\nargs: [--serve]\non-demand-start: true\nroutes: [/api/lazy]\n");
  ASSERT_TRUE(manager_->Startup());
  ASSERT_TRUE(manager_->SetStandby(bg, true));
  EXPECT_EQ(manager_->State(bg), kStateStandby);
  EXPECT_EQ(manager_->GetUnit(bg, {"lazy", false}).first.state, UnitState("stopped"));
  ASSERT_TRUE(manager_->SetStandby(bg, false));  // leaving standby starts on-demand units too
  EXPECT_TRUE(eventually([&] {
    return manager_->GetUnit(bg, {"lazy", false}).first.state == UnitState("ready");
  }));

  // A unit that runs but has not reported yet cannot switch: the others are rolled back.
  writeFile("mute.unit",
            "name: mute\ncmd: testunit\nargs: [--serve, --no-report]\nstandby-endpoint: /standby\nroutes: "
            "[/api/mute]\n");
  ASSERT_TRUE(manager_->Reload(bg));
  ASSERT_TRUE(eventually([&] {
    return manager_->GetUnit(bg, {"mute", false}).first.state == UnitState("running");
  }));
  auto refused = manager_->SetStandby(bg, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "switching the standby mode: managed unit 'mute' isn't ready");
  EXPECT_EQ(errors::HTTPStatus(refused.error()), 503);
  EXPECT_EQ(manager_->State(bg), kStateReady);
}

TEST_F(UnitManagerTest, SecondStandbySwitchIsRefusedWhileOneRuns) {
  testing::stubUnit slow;
  slow.answer(200, "{\"standby\":true}");
  slow.delay(300ms);
  writeFile("slow.unit", unmanagedYaml("slow", slow.url("")));
  ASSERT_TRUE(manager_->Startup());
  platform::Result<void> first;
  std::thread t([&] { first = manager_->SetStandby(bg, true); });
  ASSERT_TRUE(eventually([&] { return !slow.got().empty(); }));
  auto second = manager_->SetStandby(bg, false);
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Message(), "mode switching is in progress");
  EXPECT_EQ(errors::HTTPStatus(second.error()), 503);
  EXPECT_TRUE(first) << first.error().Message();
  EXPECT_EQ(manager_->State(bg), kStateStandby);
}

TEST_F(UnitManagerTest, EventsNetworkNotificationsAndMetadata) {
  standaloneUnit brimwald("brimwald"), alpha("alpha"), ext("ext");
  writeFile("brimwald.unit", unmanagedYaml("brimwald", brimwald.url()));
  writeFile("alpha.unit", unmanagedYaml("alpha", alpha.url()));
  writeFile("plain.unit", "name: plain\n");
  writeFile(
      "ext.ext.unit",
      "name: ext\nexternal: true\nlocation: " + ext.url() +
          "\nroutes: [/e]\nevent-endpoint: /event\nnetwork-available-notification-endpoint: /network\n");
  ASSERT_TRUE(manager_->Startup());

  manager_->Event(bg, "delete_agent");
  EXPECT_TRUE(eventually([&] {
    return ext.gotPrefix("PUT /event delete_agent") && alpha.gotPrefix("PUT /event delete_agent");
  }));
  manager_->NotifyUnitsNetworkAvailable(bg);
  EXPECT_TRUE(eventually([&] { return alpha.gotPrefix("PUT /network"); }));
  EXPECT_FALSE(ext.gotPrefix("PUT /network"));

  auto collected = manager_->GetRegistrationMetadata(bg, true);
  ASSERT_TRUE(collected) << collected.error().Message();
  std::map<std::string, std::optional<nlohmann::json>> data;
  for (const auto& entry : *collected) data[entry.Unit.Name] = entry.Data;
  ASSERT_EQ(data.size(), 4u);  // everyone is listed
  EXPECT_FALSE(data["brimwald"].has_value());
  EXPECT_EQ(data["alpha"], (nlohmann::json{{"unit", "alpha"}}));
  EXPECT_FALSE(data["plain"].has_value());  // no hook
  EXPECT_FALSE(data["ext"].has_value());
  ASSERT_TRUE(manager_->SendRegistrationMetadata(bg, nlohmann::json{{"agent", "x"}}, true));
  EXPECT_TRUE(eventually([&] { return alpha.gotPrefix("POST /metadata/post {\"agent\":\"x\"}"); }));
  EXPECT_FALSE(brimwald.gotPrefix("GET /metadata/pre"));
  EXPECT_FALSE(brimwald.gotPrefix("POST /metadata/post"));
  auto unregistration = manager_->GetUnregistrationMetadata(bg, false);  // nobody has the hook
  ASSERT_TRUE(unregistration);
  EXPECT_EQ(unregistration->size(), 4u);

  // One unit failing cancels the collection, however the others answered.
  ASSERT_TRUE(manager_->GetRegistrationMetadata(bg, false));
  brimwald.stop();
  auto failed = manager_->GetRegistrationMetadata(bg, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().Message().rfind(
          "getting registration metadata: getting registration metadata of unamanged unit brimwald: ", 0),
      0u)
      << failed.error().Message();
  EXPECT_TRUE(logger_->has("INFO getting registration metadata: close requests"));
  auto unsent = manager_->SendRegistrationMetadata(bg, nlohmann::json::object(), false);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().Message().rfind("sending registration metadata: ", 0), 0u);
}

TEST_F(UnitManagerTest, MetadataOfAnOfflineUnitFails) {
  standaloneUnit sick("sick", {"--refuse", "/healthz"});
  writeFile("sick.unit",
            unmanagedYaml("sick", sick.url(), "healthcheck: {endpoint: /healthz, interval: 50ms}\n"));
  ASSERT_TRUE(manager_->Startup());
  ASSERT_TRUE(eventually([&] { return sick.gotPrefix("GET /healthz"); }));
  auto r = manager_->GetRegistrationMetadata(bg, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "getting registration metadata: unit is offline");
}

TEST_F(UnitManagerTest, WithoutAForwarderRequestsFail) {
  manager_ = build(files_, /*withForwarder=*/false);
  standaloneUnit checked("checked");
  writeFile("checked.unit",
            unmanagedYaml("checked", checked.url(), "healthcheck: {endpoint: /healthz, interval: 50ms}\n"));
  ASSERT_TRUE(manager_->Startup());
  EXPECT_TRUE(eventually([&] { return logger_->has("healthcheck failed #1: [bug] forwarder is nil"); }));
  EXPECT_FALSE(checked.gotPrefix("GET /healthz"));

  standaloneUnit program("att");
  auto attached = manager_->AttachUnmanagedUnit(bg, program.url());
  ASSERT_FALSE(attached);
  EXPECT_NE(attached.error().Message().find("forwarder is nil"), std::string::npos)
      << attached.error().Message();
  EXPECT_FALSE(hasFile("att.unit"));
}

}  // namespace
}  // namespace ovmera::units
