// Requests per second through the agent-core client against the platform HTTP client alone, both to the
// stand-in agent core on loopback in the same run: the ratio shows what the unit headers, the token cache
// and the body copier add to a plain exchange. Beside them `wrk -c1 -t1` on the same route, so that the
// client's own cost on one connection shows apart from the server's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "platform/http/client.h"
#include "platform/io.h"
#include "zarn/auth.h"
#include "zarn/client.h"
#include "zarn/zarntest/agent_core.h"

namespace {

namespace http = platform::http;
namespace io = platform::io;

struct Fixture {
  Fixture() {
    ::setenv("AGENT_UNIT_NAME", "morlent", 1);
    client = zarn::Connect(core.Location(), std::make_shared<zarn::AuthSharedKeypair>()).value();
    plain = std::make_shared<http::Client>(
        http::NewTransport({.max_idle_conns = 32, .max_idle_conns_per_host = 32}),
        http::ClientOptions{.timeout = std::chrono::seconds(30)});
  }
  zarn::zarntest::AgentCore core;
  std::shared_ptr<zarn::Client> client;
  std::shared_ptr<http::Client> plain;
};

Fixture& F() {
  static Fixture f;
  return f;
}

bool Drain(platform::Result<http::Response>& resp) {
  if (!resp) return false;
  (void)io::ReadAll(*resp->body);
  (void)resp->body->Close();
  return resp->status_code == 200;
}

// `wrk -c1 -t1` for 3 s on the route of the GET benchmarks: the server's own pace on one connection, run
// just before each client's one-connection run, which it is set beside.
void BM_WrkOneConnection(benchmark::State& state) {
  const std::string url = F().core.Location() + "/api/agent/v1/status";
  for (auto _ : state) {
    const double rate = dirlink::bench::WrkRequestsPerSecond({"-t1", "-c1", "-d3s", url});
    if (rate <= 0) {
      state.SkipWithError("wrk failed");
      return;
    }
    state.SetIterationTime(3);
    state.SetItemsProcessed(static_cast<std::int64_t>(rate * 3));
  }
}

void BM_PlatformClientGet(benchmark::State& state) {
  auto& f = F();
  const std::string url = f.core.Location() + "/api/agent/v1/status";
  for (auto _ : state) {
    auto req = http::NewRequest(platform::Context::Background(), "GET", url);
    auto resp = f.plain->Do(*req);
    if (!Drain(resp)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrkOneConnection)->Name("BM_WrkBeside/BM_PlatformClientGet")->Iterations(1)->UseManualTime();
BENCHMARK(BM_PlatformClientGet)->UseRealTime();
BENCHMARK(BM_PlatformClientGet)->Threads(4)->UseRealTime();

void BM_ZarnClientGet(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    auto resp = f.client->GET(platform::Context::Background(), "/api/agent/v1/status");
    if (!Drain(resp)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WrkOneConnection)->Name("BM_WrkBeside/BM_ZarnClientGet")->Iterations(1)->UseManualTime();
BENCHMARK(BM_ZarnClientGet)->UseRealTime();
BENCHMARK(BM_ZarnClientGet)->Threads(4)->UseRealTime();

// A small stream body, which the client buffers so that it can be sent again after a 401.
void BM_ZarnClientPostStream(benchmark::State& state) {
  auto& f = F();
  for (auto _ : state) {
    auto resp = f.client->POST(platform::Context::Background(), "/echo",
                               std::make_unique<io::StringReader>(std::string(1024, 'x')));
    if (!Drain(resp)) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ZarnClientPostStream)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\none connection, GET /api/agent/v1/status, relative to wrk -c1 -t1 run just before:\n");
  for (const std::string name : {"BM_PlatformClientGet", "BM_ZarnClientGet"}) {
    const auto r = dirlink::bench::Beside(reporter.run_rates, name + "/real_time",
                                          "BM_WrkBeside/" + name + "/iterations:1/manual_time");
    if (!r) continue;
    std::printf("  %-30s %.0f/s  wrk %.0f/s  ratio %.3f\n", name.c_str(), r->value, r->base, r->ratio());
  }
  std::printf("\nrequests per second relative to the platform HTTP client alone:\n");
  for (const auto& [name, rate] : reporter.run_rates) {
    if (!name.starts_with("BM_Zarn")) continue;
    // The baseline with the same thread count.
    std::string base = "BM_PlatformClientGet/real_time";
    if (const auto threads = name.find("/threads:"); threads != std::string::npos)
      base += name.substr(threads);
    const auto r = dirlink::bench::Beside(reporter.run_rates, name, base);
    if (!r) continue;
    std::printf("  %-45s %.0f/s  ratio %.3f (baseline %.0f/s)\n", name.c_str(), rate, r->ratio(), r->base);
  }
  benchmark::Shutdown();
  return 0;
}
