// Spawn-to-ready of a managed unit: the test unit started through the managed control until its location
// report has made it ready, beside a bare posix_spawn of the same program waited on until its report
// reaches the same receiver. Prints the latency ratio (managed over bare).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/fs/fs.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/managed.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"
#include "platform/record.h"
#include "test_paths.h"

// POSIX leaves the declaration of environ to the program. The bare spawn copies it to give its
// child the same surroundings plus two variables.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
using namespace ovmera::units;
using platform::Context;

const std::string kUnit = "quick";

// Answers every notification with success at once, so the managed time holds no proxy work.
class quietNotifier final : public Notifier {
 public:
  platform::Result<void> Added(const ovmera::dto::Unit&) override { return {}; }
  platform::Result<void> Deleted(const ovmera::dto::UnitKey&) override { return {}; }
  platform::Result<void> Offline(const ovmera::dto::UnitKey&) override { return {}; }
  platform::Result<void> Online(const ovmera::dto::UnitKey&, const std::string&) override { return {}; }
};

// Sends the control's requests straight to the address they carry, with no routing in between.
class directForwarder final : public Forwarder {
 public:
  platform::Result<platform::http::Response> Forward(platform::http::Request& req) override {
    return client_.Do(req);
  }

 private:
  platform::http::Client client_{platform::http::NewTransport()};
};

// The agent core's side of the reports: hands each to the control, or counts it for a bare spawn.
struct receiver {
  // Guards reports and control, which the server's handler and the benchmark thread both touch.
  std::mutex mu;
  std::condition_variable cv;
  int reports = 0;
  std::shared_ptr<managedControl> control;
  // Declared last, so that the mutex, the condition variable and the control exist before a
  // request can reach the handler that uses them.
  platform::http::testing::TestServer server{
      {.handler = [this](platform::http::ResponseWriter& w, platform::http::Request& r) {
        // A body that cannot be read becomes an empty string, which does not parse as JSON: update
        // is then skipped, yet the report is still answered with 200 and counted.
        auto report = platform::ParseJson<ovmera::Unit>(platform::http::ReadBody(r).value_or(""));
        std::shared_ptr<managedControl> c;
        {
          std::lock_guard lock(mu);
          // The pointer is copied under the lock and used after it. The copy keeps the control
          // alive if the benchmark resets its own meanwhile, and update runs without holding mu.
          c = control;
        }
        if (report && c) (void)c->update(*report);
        w.WriteHeader(200);
        std::lock_guard lock(mu);
        ++reports;
        cv.notify_all();
      }}};
};

// Created on first use and never destroyed, so both benchmarks report to the same server and no
// destructor runs at exit.
receiver& Receiver() {
  static receiver* r = new receiver;
  return *r;
}

// Each iteration times building a fresh control, its startup and the start of the unit. Stopping
// the unit is left out of the time.
void BM_ManagedSpawnToReady(benchmark::State& state) {
  auto& rcv = Receiver();
  ovmera::storage::FileStorage files(false);
  auto logger = std::make_shared<ovmera::log::noopLogger>();
  auto procs = std::make_shared<osProcessControl>(false, 0);
  Unit unit{.Name = kUnit, .Cmd = test_paths::TestunitBinary(), .Args = {"--serve"}};
  unit.RestartPolicy = {.AttemptDelay = std::chrono::seconds(1),
                        .AttemptInterval = std::chrono::minutes(10),
                        .KillTimeout = std::chrono::seconds(5),
                        .StartupTimeout = std::chrono::seconds(30)};
  for (auto _ : state) {
    auto c = newManagedUnit(
        unit, logger, files, std::make_shared<quietNotifier>(), procs, [&] { return rcv.server.URL(""); },
        std::make_shared<directForwarder>());
    {
      // The control must be in place before start: a report that finds none is merely counted, and
      // start would not learn that the unit is ready.
      std::lock_guard lock(rcv.mu);
      rcv.control = c;
    }
    (void)c->startup();
    if (auto ready = c->start(false, Context::Background()); !ready) {
      state.SkipWithError(ready.error().Message().c_str());
      return;
    }
    state.PauseTiming();
    (void)c->shutdown(Context::Background());
    {
      // Drops the receiver's reference, so that later reports, those of the bare spawns included,
      // are not handed to a finished control.
      std::lock_guard lock(rcv.mu);
      rcv.control.reset();
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BareSpawnToReport(benchmark::State& state) {
  auto& rcv = Receiver();
  std::vector<std::string> env;
  // The environment is built once, outside the timed loop. envp points into the strings of env, so
  // env must not change after the pointers are taken.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("AGENT_UNIT_NAME=" + kUnit);
  env.push_back("AGENT_LOCATION=" + rcv.server.URL(""));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  // posix_spawn finds the end of the environment by this null pointer.
  envp.push_back(nullptr);
  std::string program = test_paths::TestunitBinary();
  std::string serve = "--serve";
  char* argv[] = {program.data(), serve.data(), nullptr};
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard lock(rcv.mu);
      // Read before the spawn, as the report may arrive before the wait begins. With before = 7, a
      // quick report makes the count 8 and the wait returns at once; a count read after the spawn
      // could already be 8 and would wait for a ninth.
      before = rcv.reports;
    }
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      state.SkipWithError("posix_spawn failed");
      return;
    }
    {
      std::unique_lock lock(rcv.mu);
      rcv.cv.wait(lock, [&] { return rcv.reports > before; });
    }
    // Killing and reaping are not timed. waitpid keeps killed children from piling up as zombies
    // over the iterations.
    state.PauseTiming();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ManagedSpawnToReady)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSpawnToReport)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const stdfs::path root =
      stdfs::temp_directory_path() / ("ovmera-ready-bench-" + std::to_string(::getpid()));
  ::setenv("DIRLINK_FOLDER_ROOT", root.c_str(), 1);
  ::setenv("AGENT_HOME", (root / "home").c_str(), 1);
  if (!ovmera::fs::InitFromExecutable("/opt/bench/ovmera")) return 1;
  stdfs::create_directories(ovmera::fs::UnitLogDir(kUnit));
  stdfs::create_directories(ovmera::fs::UnitStateDir(kUnit));
  stdfs::create_directories(ovmera::fs::StateDir());

  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Rates, so the bare spawn's over the managed one's is the managed time over the bare time.
  const auto r = dirlink::bench::Beside(reporter.rates, "BM_BareSpawnToReport", "BM_ManagedSpawnToReady");
  // The rates are divisors below, so a zero rate for the bare spawn prints nothing.
  if (r && r->value > 0) {
    std::printf(
        "\nspawn-to-ready through the managed control relative to a bare spawn waited on for its report:\n");
    // For example, 200 bare spawns/s against 160 managed ones print 6.25 ms vs 5.00 ms, ratio
    // 1.250.
    std::printf("  %.2f ms vs %.2f ms  ratio %.3f (goal: within 1.5)\n", 1000 / r->base, 1000 / r->value,
                r->ratio());
  }
  benchmark::Shutdown();
  stdfs::remove_all(root);
  return 0;
}
