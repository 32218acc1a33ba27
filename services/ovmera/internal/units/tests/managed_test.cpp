// The managed control against real programs: the test unit program started as the unit, reporting its
// location to a receiver in the test that hands the report to the control.
#include "ovmera/internal/units/managed.h"

#include <signal.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/tests/http_peers.h"
#include "ovmera/internal/units/tests/layout_fixture.h"
#include "ovmera/internal/units/tests/recorders.h"
#include "ovmera/internal/units/tests/recording_notifier.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/record.h"
#include "test_paths.h"

namespace ovmera::units {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::eventually;
namespace stdfs = std::filesystem;

const std::string kUnit = "morlent";

// Running, not merely a zombie waiting to be reaped by whoever adopted it.
bool alive(int pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

std::string digestHex(const std::string& path, const EVP_MD* md) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += platform::Sprintf("%02x", static_cast<unsigned>(out[i]));
  return hex;
}

class ManagedTest : public testing::LayoutTest {
 protected:
  void SetUp() override {
    LayoutTest::SetUp();
    stdfs::create_directories(fs::UnitLogDir(kUnit));
    stdfs::create_directories(fs::UnitStateDir(kUnit));
    stdfs::create_directories(fs::StateDir());
  }
  void TearDown() override {
    if (control_) (void)control_->shutdown(Context::Background());
    if (HasFailure()) {
      for (const auto& line : logger_->lines()) std::fprintf(stderr, "  log: %s\n", line.c_str());
    }
    LayoutTest::TearDown();
  }

  Unit unit(std::vector<std::string> args) {
    Unit u{.Name = kUnit, .Cmd = test_paths::TestunitBinary(), .Args = std::move(args)};
    u.Healthcheck = {.Timeout = 1s, .Interval = 100ms, .MaxFailures = 0, .Endpoint = "/healthz"};
    u.RestartPolicy = {.MaxAttempts = 0,
                       .AttemptDelay = 50ms,
                       .AttemptInterval = 10min,
                       .KillTimeout = 5s,
                       .StartupTimeout = 5s};
    return u;
  }

  std::shared_ptr<managedControl> make(Unit u) {
    control_ = newManagedUnit(
        std::move(u), logger_, files_, notifier_, procs_, [this] { return receiver_.URL(""); }, fwd_);
    return control_;
  }

  // The agent core's side of the report: PUT /api/agent/v1/units/<name> handed to the control.
  platform::http::testing::TestServer receiver_{
      {.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
        auto body = platform::http::ReadBody(r);
        auto report = platform::ParseJson<ovmera::Unit>(body.value_or(""));
        if (!report || !control_ || r.url.path != "/api/agent/v1/units/" + kUnit) {
          w.WriteHeader(400);
          return;
        }
        w.WriteHeader(control_->update(*report) ? 200 : 500);
      }}};
  storage::FileStorage files_{false};
  std::shared_ptr<testing::recordingLogger> logger_ = testing::recordingLogger::make();
  std::shared_ptr<testing::recordingNotifier> notifier_ = std::make_shared<testing::recordingNotifier>();
  std::shared_ptr<processControl> procs_ = std::make_shared<osProcessControl>(false, 0);
  std::shared_ptr<Forwarder> fwd_ = std::make_shared<testing::bearerForwarder>();
  std::shared_ptr<managedControl> control_;
};

TEST_F(ManagedTest, StartsToReadyAndStops) {
  auto c = make(unit({"--serve"}));
  ASSERT_TRUE(c->startup());
  EXPECT_FALSE(c->startup());  // "unit is already started"
  auto started = c->start(false, Context::Background());
  ASSERT_TRUE(started) << started.error().Message();
  auto d = c->data();
  EXPECT_EQ(d.State, "ready");
  EXPECT_TRUE(alive(d.Pid));
  EXPECT_EQ(d.Location.rfind("http://localhost:", 0), 0u);
  EXPECT_EQ(notifier_->events(), std::vector<std::string>{"online " + d.Location});
  EXPECT_TRUE(eventually([&] { return logger_->has("DEBUG healthcheck OK"); }));
  ASSERT_TRUE(c->stop(false, Context::Background()));
  EXPECT_EQ(c->data().State, "stopped");
  EXPECT_FALSE(alive(d.Pid));
  EXPECT_EQ(notifier_->events().back(), "offline " + kUnit);
  EXPECT_TRUE(c->stop(false, Context::Background()));  // a stopped unit: at once
  Unit stored{.Name = kUnit};
  loadProc(files_, *logger_, stored);
  EXPECT_EQ(stored.Pid, 0);  // an orderly stop forgets the process
  ASSERT_TRUE(c->shutdown(Context::Background()));
  EXPECT_FALSE(c->shutdown(Context::Background()));
  EXPECT_FALSE(c->start(false, Context::Background()));  // the worker has ended
  control_.reset();
}

// A routing proxy that takes its time to bring a unit's routes online.
class slowOnlineNotifier final : public Notifier {
 public:
  platform::Result<void> Added(const dto::Unit&) override { return {}; }
  platform::Result<void> Deleted(const dto::UnitKey&) override { return {}; }
  platform::Result<void> Online(const dto::UnitKey&, const std::string&) override {
    std::this_thread::sleep_for(200ms);
    online = true;
    return {};
  }
  platform::Result<void> Offline(const dto::UnitKey&) override {
    online = false;
    return {};
  }
  std::atomic<bool> online = false;
};

TEST_F(ManagedTest, AReadyUnitsRoutesAreAlreadyOnline) {
  auto routes = std::make_shared<slowOnlineNotifier>();
  control_ = newManagedUnit(
      unit({"--serve"}), logger_, files_, routes, procs_, [this] { return receiver_.URL(""); }, fwd_);
  ASSERT_TRUE(control_->startup());  // the report comes from the unit program
  ASSERT_TRUE(eventually([&] { return control_->data().State == "ready"; }));
  EXPECT_TRUE(routes->online);
}

TEST_F(ManagedTest, NoReportIsStoppedAfterStartupTimeoutAndRestarted) {
  auto u = unit({"--serve", "--no-report"});
  u.RestartPolicy.StartupTimeout = 300ms;
  u.RestartPolicy.MaxAttempts = 2;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return c->data().State == "running"; }));
  const int first = c->data().Pid;
  auto started = c->start(false, Context::Background());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().Message(), "stopped after startup timeout 300ms");
  EXPECT_FALSE(alive(first));
  // The restart comes up and times out too: the second stop in the window gives up.
  EXPECT_TRUE(eventually([&] { return c->data().State == "failed"; }));
  EXPECT_TRUE(logger_->has("DEBUG worker: restart unit after timeout"));
  EXPECT_TRUE(logger_->has("INFO maximum attempt count (2) reached"));
  EXPECT_EQ(c->data().Pid, 0);
}

TEST_F(ManagedTest, CrashIsRestartedAndTheLimitFailsASynchronousStart) {
  // Long enough a life that a loaded machine still reads the first process's id before it crashes.
  auto c = make(unit({"--serve", "--crash-after", "1500"}));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  const int first = c->data().Pid;
  ASSERT_NE(first, 0);
  // Crashed, restarted, ready again: another process (the restarted one may be between two lives when read).
  ASSERT_TRUE(eventually([&] { return notifier_->count("online ") >= 2; }));
  EXPECT_TRUE(eventually([&] {
    const int pid = c->data().Pid;
    return pid != 0 && pid != first;
  }));
  EXPECT_GE(notifier_->count("offline"), 1);
  ASSERT_TRUE(c->stop(false, Context::Background()));

  control_.reset();
  auto once = unit({"--serve", "--no-report", "--crash-after", "100"});
  once.RestartPolicy.MaxAttempts = 1;
  auto failing = make(once);
  ASSERT_TRUE(failing->startup());
  auto result = failing->start(false, Context::Background());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "maximum retries attempt count reached 1");
  EXPECT_EQ(failing->data().State, "failed");
  // A new start counts from zero again.
  EXPECT_TRUE(eventually([&] {
    (void)failing->start(true, Context::Background());
    return failing->data().State != "failed";
  }));
}

TEST_F(ManagedTest, ProgramIgnoringTheInterruptIsKilled) {
  auto u = unit({"--serve", "--ignore-sigint"});
  u.RestartPolicy.KillTimeout = 300ms;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  const int pid = c->data().Pid;
  ASSERT_TRUE(c->stop(false, Context::Background()));
  EXPECT_FALSE(alive(pid));
  EXPECT_TRUE(logger_->has("WARN kill unit after timeout"));

  // Shutdown whose context ends kills at once instead of waiting the whole kill-timeout.
  control_.reset();
  u.RestartPolicy.KillTimeout = 30s;
  auto slow = make(u);
  ASSERT_TRUE(slow->startup());
  ASSERT_TRUE(slow->start(false, Context::Background()));
  const int slowPid = slow->data().Pid;
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 200ms);
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(slow->shutdown(ctx));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_FALSE(alive(slowPid));
  EXPECT_TRUE(logger_->has("WARN kill unit after deadline"));
  control_.reset();
}

// Whether any process is left in the process group (the unit's processes share its pid as group id).
bool groupAlive(int pgid) {
  return pgid > 0 && (::kill(-pgid, 0) == 0 || errno != ESRCH);
}

// Ends what the unit processes that the logger saw started left behind in their groups.
struct groupReaper {
  std::shared_ptr<testing::recordingLogger> logger;
  ~groupReaper() {
    constexpr std::string_view kStarted = "process started, pid=";
    for (const auto& line : logger->lines()) {
      const auto at = line.find(kStarted);
      if (at != std::string::npos) ::kill(-std::stoi(line.substr(at + kStarted.size())), SIGKILL);
    }
  }
};

// The unit leaves a shell behind that ignores interrupts and holds the unit's output open.
TEST_F(ManagedTest, AnOutputHoldingDescendantHoldsNeitherStopNorRestart) {
  groupReaper reaper{logger_};
  auto u = unit({"--serve", "--leave-holder", "--crash-after", "400"});
  u.Healthcheck.Endpoint.clear();  // only the process's end tells of the crash
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return c->data().State == "ready"; }));
  const int first = c->data().Pid;
  // The crash is the main process's exit: noticed, explained and restarted.
  ASSERT_TRUE(eventually([&] {
    const auto d = c->data();
    return d.State == "ready" && d.Pid != first;
  }));
  EXPECT_TRUE(logger_->has("WARN worker: unit process ended (pid=" + std::to_string(first) +
                           ", exit status 1), restarting by its restart policy"));
  const int second = c->data().Pid;
  EXPECT_TRUE(groupAlive(first));  // the holder of the first run is still there

  // A stop returns once the main process has ended, the holder notwithstanding.
  auto stopped = std::async(std::launch::async, [&] { return c->stop(false, Context::Background()); });
  const bool returned = stopped.wait_for(10s) == std::future_status::ready;
  if (!returned) ::kill(-second, SIGKILL);  // frees the test
  ASSERT_TRUE(returned);
  ASSERT_TRUE(stopped.get());
  EXPECT_EQ(c->data().State, "stopped");
  EXPECT_FALSE(alive(second));
}

TEST_F(ManagedTest, AKillReachesTheWholeProcessGroup) {
  groupReaper reaper{logger_};
  auto u = unit({"--serve", "--ignore-sigint", "--leave-holder"});
  u.RestartPolicy.KillTimeout = 300ms;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  const int pid = c->data().Pid;
  auto stopped = std::async(std::launch::async, [&] { return c->stop(false, Context::Background()); });
  const bool returned = stopped.wait_for(10s) == std::future_status::ready;
  if (!returned) ::kill(-pid, SIGKILL);
  ASSERT_TRUE(returned);
  EXPECT_TRUE(logger_->has("WARN kill unit after timeout"));
  EXPECT_TRUE(eventually([&] { return !groupAlive(pid); }));
}

// A start that a stop overtakes, and a start of a unit that keeps crashing before it is ready.
TEST_F(ManagedTest, SynchronousStartsEndInTime) {
  auto c = make(unit({"--serve", "--no-report"}));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return c->data().State == "running"; }));
  auto started = std::async(std::launch::async, [&] { return c->start(false, Context::Background()); });
  // The worker has taken the start, which now waits for the unit's report.
  ASSERT_TRUE(eventually([&] { return logger_->has("worker: unit is already running"); }));
  ASSERT_TRUE(c->stop(false, Context::Background()));
  ASSERT_EQ(started.wait_for(10s), std::future_status::ready);
  auto overtaken = started.get();
  ASSERT_FALSE(overtaken);
  EXPECT_EQ(errors::HTTPStatus(overtaken.error()), 409) << overtaken.error().Message();

  control_.reset();
  // Each life crashes long before its start-up time-out, which would otherwise stop it first and end the
  // start with that stop's error.
  auto u = unit({"--serve", "--no-report", "--crash-after", "100"});
  u.RestartPolicy.StartupTimeout = 2s;
  auto crashing = make(u);
  ASSERT_TRUE(crashing->startup());
  const auto begin = std::chrono::steady_clock::now();
  auto result = crashing->start(false, Context::Background());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "unit did not start within 3s");
  EXPECT_EQ(errors::HTTPStatus(result.error()), 503);
}

TEST_F(ManagedTest, ForkHandOverAndAForeignPid) {
  auto c = make(unit({"--serve", "--fork"}));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  const int child = c->data().Pid;
  std::this_thread::sleep_for(800ms);  // the parent has ended by now
  EXPECT_EQ(c->data().State, "ready");
  EXPECT_EQ(c->data().Pid, child);
  EXPECT_TRUE(alive(child));
  EXPECT_EQ(notifier_->count("offline"), 0);
  ASSERT_TRUE(c->stop(false, Context::Background()));
  EXPECT_FALSE(alive(child));

  // A pid outside the unit's process group is refused: stopped and restarted.
  control_.reset();
  auto foreign = unit({"--serve", "--report-pid", std::to_string(::getpid())});
  foreign.RestartPolicy.MaxAttempts = 1;
  auto f = make(foreign);
  ASSERT_TRUE(f->startup());
  auto result = f->start(false, Context::Background());
  EXPECT_FALSE(result);
  EXPECT_TRUE(logger_->has("failed to attach to fork with pid=" + std::to_string(::getpid())));
  EXPECT_TRUE(alive(::getpid()));
}

TEST_F(ManagedTest, TakesOverASurvivingProcessFromTheProcFile) {
  osProcessControl spawner(false, 0);
  auto survivor =
      spawner.spawn(test_paths::TestunitBinary(), {"--serve", "--no-report"},
                    {.cwd = fs::UnitStateDir(kUnit), .unit = kUnit, .location = receiver_.URL("")});
  ASSERT_TRUE(survivor) << survivor.error().Message();
  Unit remembered = unit({"--serve"});
  remembered.Pid = (*survivor)->pid();
  remembered.StartTime = std::chrono::system_clock::now();  // as a start records it
  remembered.Location = "http://localhost:1";
  storeProc(files_, *logger_, remembered);
  // The remembered location is a closed port: a health check there would stop the unit before the checks.
  Unit taken = unit({"--serve"});
  taken.Healthcheck.Endpoint.clear();
  auto c = make(taken);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  EXPECT_EQ(c->data().Pid, (*survivor)->pid());
  EXPECT_EQ(c->data().State, "ready");
  EXPECT_EQ(notifier_->events(), std::vector<std::string>{"online http://localhost:1"});
  ASSERT_TRUE(c->shutdown(Context::Background()));
  control_.reset();

  // A recorded pid running another program is forgotten and the unit spawned afresh.
  Unit other = unit({"--serve"});
  other.Pid = ::getpid();
  storeProc(files_, *logger_, other);
  auto fresh = make(unit({"--serve"}));
  ASSERT_TRUE(fresh->startup());
  ASSERT_TRUE(fresh->start(false, Context::Background()));
  EXPECT_NE(fresh->data().Pid, ::getpid());
  EXPECT_TRUE(logger_->has("attach to process: process has wrong executable"));
}

TEST_F(ManagedTest, ChecksumDisabledAndStandbyRefusals) {
  struct refusalCase {
    std::string name;
    std::string alg;
    std::string sum;
    bool disabled;
    bool standby;
    std::string error;  // empty: starts
  };
  const std::string sha1 = digestHex(test_paths::TestunitBinary(), EVP_sha1());
  const std::string sha256 = digestHex(test_paths::TestunitBinary(), EVP_sha256());
  std::string upper = sha256;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<refusalCase> cases = {
      {"sha1", "", sha1, false, false, ""},
      {"sha256", "sha256", sha256, false, false, ""},
      {"upper-case sum", "sha256", upper, false, false, "invalid checksum"},
      {"wrong algorithm", "sha1", sha256, false, false, "invalid checksum"},
      {"disabled", "", "", true, false, "starting disabled unit is forbidden"},
      {"standby", "", "", false, true, "starting unit in standby mode is forbidden"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto u = unit({"--serve"});
    u.Checksum = {tc.alg, tc.sum};
    u.newHash = tc.alg == "sha256" ? HashAlg::kSHA256 : HashAlg::kSHA1;
    u.ActualStandby = tc.standby;
    // A unit disabled in its last run stays disabled.
    Unit remembered{.Name = kUnit, .Disabled = tc.disabled};
    storeProc(files_, *logger_, remembered);
    auto c = make(u);
    ASSERT_TRUE(c->startup());
    auto result = c->start(false, Context::Background());
    if (tc.error.empty()) {
      EXPECT_TRUE(result) << result.error().Message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().Message(), tc.error);
      EXPECT_EQ(c->data().Pid, 0);
    }
    ASSERT_TRUE(c->shutdown(Context::Background()));
    control_.reset();
  }
}

TEST_F(ManagedTest, OnDemandUnitStaysStopped) {
  auto u = unit({"--serve"});
  u.OnDemandStart = true;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(c->data().State, "stopped");
  EXPECT_EQ(c->data().Pid, 0);
  ASSERT_TRUE(c->start(false, Context::Background()));
  EXPECT_EQ(c->data().State, "ready");
}

// A unit that fails its checks is stopped and started again: one that answers 500, and one held by SIGSTOP,
// whose checks time out and which ends only by the kill after its kill-timeout.
TEST_F(ManagedTest, HealthFailureRestartsTheUnit) {
  for (const bool hung : {false, true}) {
    SCOPED_TRACE(hung ? "held by SIGSTOP" : "answering 500");
    auto u = unit(hung ? std::vector<std::string>{"--serve"}
                       : std::vector<std::string>{"--serve", "--health", "500"});
    u.Healthcheck.Timeout = 200ms;
    u.RestartPolicy.KillTimeout = 300ms;
    auto c = make(u);
    ASSERT_TRUE(c->startup());
    ASSERT_TRUE(c->start(false, Context::Background()));
    const int first = c->data().Pid;
    if (hung) ASSERT_EQ(::kill(first, SIGSTOP), 0);
    EXPECT_TRUE(eventually([&] {
      const auto d = c->data();
      return d.Pid != first && d.Pid != 0 && (hung ? d.State == "ready" : true);
    }));
    EXPECT_FALSE(alive(first));
    EXPECT_TRUE(logger_->has("ERROR healthcheck failures > MaxFailures (0), stop unit"));
    ASSERT_TRUE(c->shutdown(Context::Background()));
    control_.reset();
  }
}

TEST_F(ManagedTest, BurstCollapsesIntoItsLastAction) {
  auto u = unit({"--serve", "--ignore-sigint"});
  u.RestartPolicy.KillTimeout = 600ms;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  ASSERT_TRUE(c->stop(true, Context::Background()));  // the worker waits out the kill-timeout
  ASSERT_TRUE(eventually([&] { return logger_->has("worker: new action=stop"); }));
  for (bool start : {false, true, false, true}) {
    std::this_thread::sleep_for(50ms);  // each hand-over queued behind the one before
    ASSERT_TRUE(start ? c->start(true, Context::Background()) : c->stop(true, Context::Background()));
  }
  // Stopped, then started again by the burst's last action only.
  ASSERT_TRUE(eventually([&] { return notifier_->count("online ") == 2; }));
  EXPECT_EQ(notifier_->count("offline"), 1);
  const auto lines = logger_->lines();
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("new action=stop") != std::string::npos;
  });
  std::vector<std::string> after;
  for (auto it = first + 1; it != lines.end(); ++it) {
    if (it->find("worker: new action=") != std::string::npos) after.push_back(*it);
  }
  EXPECT_EQ(after, std::vector<std::string>{"DEBUG worker: new action=start, state=stopped"});
}

TEST_F(ManagedTest, SynchronousStartWaitsAtMostUntilItsContextEnds) {
  auto c = make(unit({"--serve", "--no-report"}));
  ASSERT_TRUE(c->startup());
  auto [ctx, cancel] = platform::WithTimeout(Context::Background(), 200ms);
  auto result = c->start(false, ctx);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "context deadline exceeded");
  EXPECT_EQ(c->data().State, "running");

  // A location with a port and no host name is kept with localhost and without its path.
  ovmera::Unit report;
  report.location = "http://:5555/some/path";
  ASSERT_TRUE(c->update(report));
  EXPECT_TRUE(eventually([&] { return notifier_->count("online http://localhost:5555") == 1; }));
  report.location = "http://[::1";
  EXPECT_FALSE(c->update(report));
}

// ---- Requests to the running unit

// Every endpoint that the test unit program serves.
Unit withEndpoints(Unit u) {
  u.ConfigurationEndpoint = "/config";
  u.NetworkAvailableNotificationEndpoint = "/network";
  u.StandbyEndpoint = "/standby";
  u.EventEndpoint = "/event";
  u.Hooks.Registration = {.Pre = "/metadata/pre", .Post = "/metadata/post"};
  return u;
}

// Whether the unit's standard output shows a request starting with what ("PUT /event e1").
bool unitGot(const std::string& what) {
  std::ifstream in(stdfs::path(fs::UnitLogDir(kUnit)) / "stdout", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.find("got " + what) != std::string::npos;
}

TEST_F(ManagedTest, RequestsReachOnlyTheReadyUnit) {
  const auto bg = Context::Background();
  auto c = make(withEndpoints(unit({"--serve"})));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, bg));
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::vector<UnitConfiguration>{{.name = "a.yaml"}}));
  ASSERT_TRUE(c->notifyNetworkAvailable(bg));
  ASSERT_TRUE(c->event(bg, "e1"));
  auto metadata = c->getMetadata(bg, "registration");
  ASSERT_TRUE(metadata) << metadata.error().Message();
  EXPECT_EQ(**metadata, (nlohmann::json{{"unit", kUnit}}));
  ASSERT_TRUE(c->sendMetadata(bg, "registration", nlohmann::json{{"k", 1}}));
  auto none = c->getMetadata(bg, "unregistration");  // no hook
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  ASSERT_TRUE(c->setStandby(bg, true));
  EXPECT_TRUE(c->data().ActualStandby);
  EXPECT_TRUE(eventually([] {
    return unitGot("PUT /config [{\"name\":\"a.yaml\",\"data\":null}]") && unitGot("PUT /network") &&
           unitGot("PUT /event e1") && unitGot("GET /metadata/pre") &&
           unitGot("POST /metadata/post {\"k\":1}") && unitGot("PUT /standby {\"standby\":true}");
  }));

  // Stopped: nothing reaches it, and standby keeps it from starting until standby ends.
  ASSERT_TRUE(c->stop(false, bg));
  ASSERT_TRUE(c->event(bg, "e2"));
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::nullopt));
  ASSERT_TRUE(c->notifyNetworkAvailable(bg));
  EXPECT_TRUE(logger_->has("WARN skip network-is-available notification: unit isn't in ready state"));
  auto offline = c->getMetadata(bg, "registration");
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().Message(), "unit is offline");
  auto refused = c->start(false, bg);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "starting unit in standby mode is forbidden");
  ASSERT_TRUE(c->setStandby(bg, false));  // leaving standby starts the unit
  EXPECT_FALSE(c->data().ActualStandby);
  ASSERT_TRUE(eventually([&] { return c->data().State == "ready"; }));
  EXPECT_FALSE(unitGot("PUT /event e2"));
  EXPECT_FALSE(unitGot("PUT /config null"));
}

TEST_F(ManagedTest, UnitThatHasNotReportedGetsNoRequests) {
  const auto bg = Context::Background();
  auto c = make(withEndpoints(unit({"--serve", "--no-report"})));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(eventually([&] { return c->data().State == "running"; }));
  auto standby = c->setStandby(bg, true);
  ASSERT_FALSE(standby);
  EXPECT_EQ(standby.error().Message(), "managed unit 'morlent' isn't ready");
  EXPECT_EQ(errors::HTTPStatus(standby.error()), 503);
  EXPECT_FALSE(c->data().ActualStandby);
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::nullopt));
  ASSERT_TRUE(c->event(bg, "e1"));  // no location yet: not sent through the agent core's own routes
  EXPECT_TRUE(logger_->has("DEBUG skip event e1: unit has not reported its location"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(unitGot("PUT "));
}

TEST_F(ManagedTest, WithoutEndpointsAConfigurationChangeRestartsAndStandbyOnlyFlags) {
  const auto bg = Context::Background();
  auto c = make(unit({"--serve"}));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, bg));
  const int first = c->data().Pid;
  ASSERT_TRUE(c->setStandby(bg, true));
  EXPECT_TRUE(c->data().ActualStandby);
  EXPECT_TRUE(alive(first));  // standby never stops the process
  ASSERT_TRUE(c->setStandby(bg, false));
  // Leaving standby hands the worker a start; let it be taken before the restart's stop.
  ASSERT_TRUE(eventually([&] { return logger_->has("worker: unit is already running"); }));
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::nullopt));
  EXPECT_TRUE(logger_->has("WARN notification endpoint is not specified, restart unit"));
  EXPECT_EQ(c->data().State, "ready");
  EXPECT_NE(c->data().Pid, first);
  EXPECT_FALSE(alive(first));

  ASSERT_TRUE(c->stop(false, bg));
  ASSERT_TRUE(c->notifyOnUpdate(bg, std::nullopt));
  EXPECT_TRUE(logger_->has("INFO unit isn't in active state, do nothing"));
  EXPECT_EQ(c->data().State, "stopped");
}

TEST_F(ManagedTest, RequestForAnOnDemandUnitIsHeldUntilReady) {
  auto u = unit({"--serve", "--report-delay", "200"});
  u.OnDemandStart = true;
  auto c = make(u);
  ASSERT_TRUE(c->startup());
  c->notifyOnRequest(Context::Background());
  EXPECT_EQ(c->data().State, "ready");
  const auto before = std::chrono::steady_clock::now();
  c->notifyOnRequest(Context::Background());  // ready: passes at once
  EXPECT_LT(std::chrono::steady_clock::now() - before, 150ms);
}

TEST_F(ManagedTest, LeavingStandbyRefusesADisabledUnit) {
  auto c = make(unit({"--serve"}));
  ASSERT_TRUE(c->startup());
  ASSERT_TRUE(c->start(false, Context::Background()));
  ASSERT_TRUE(c->stop(false, Context::Background()));
  ASSERT_TRUE(c->disable());
  ASSERT_TRUE(c->setStandby(Context::Background(), false));
  EXPECT_TRUE(eventually([&] { return logger_->has("starting disabled unit is forbidden"); }));
  EXPECT_EQ(c->data().State, "stopped");
}

}  // namespace
}  // namespace ovmera::units
