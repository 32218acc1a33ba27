// Connections and bytes through the connection manager's DialContext against the platform's plain dial and
// an unwrapped connection to the same loopback listener, in the same run: the ratios show what the way
// choice, the DNS cache, the limiter and the metrics wrappers add to a dial and to each write.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <thread>

#include "bench/ratio_reporter.h"
#include "bench/sink.h"
#include "ovmera/internal/comm/connmgr.h"
#include "platform/http/conn.h"

namespace {

using platform::Context;

using dirlink::bench::Sink;

Sink& S() {
  static Sink sink;
  return sink;
}

ovmera::comm::ConnectionManager& CM() {
  static ovmera::comm::ConnectionManager cm;
  cm.MaxConnPerHost = 64;
  return cm;
}

using Dialer = platform::Result<std::unique_ptr<platform::http::Conn>> (*)(const std::string&);

platform::Result<std::unique_ptr<platform::http::Conn>> ManagerDial(const std::string& addr) {
  return CM().DialContext(Context::Background(), "tcp", addr);
}
platform::Result<std::unique_ptr<platform::http::Conn>> PlainDial(const std::string& addr) {
  return platform::http::Dial(Context::Background(), "tcp", addr);
}

void Connections(benchmark::State& state, Dialer dial) {
  const std::string addr = S().Addr();
  for (auto _ : state) {
    auto conn = dial(addr);
    if (!conn) {
      state.SkipWithError(conn.error().Message().c_str());
      return;
    }
    (void)(*conn)->Close();
  }
  state.SetItemsProcessed(state.iterations());
}

void Bytes(benchmark::State& state, Dialer dial) {
  auto conn = dial(S().Addr());
  dirlink::bench::WriteChunks(state, std::move(conn));
}

void BM_ConnectionsPlain(benchmark::State& state) {
  Connections(state, PlainDial);
}
void BM_ConnectionsManager(benchmark::State& state) {
  Connections(state, ManagerDial);
}
void BM_BytesUnwrapped(benchmark::State& state) {
  Bytes(state, PlainDial);
}
void BM_BytesManager(benchmark::State& state) {
  Bytes(state, ManagerDial);
}

BENCHMARK(BM_ConnectionsPlain)->UseRealTime();
BENCHMARK(BM_ConnectionsManager)->UseRealTime();
BENCHMARK(BM_BytesUnwrapped)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(BM_BytesManager)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ratio = [&](const std::string& ours, const std::string& base, const char* what) {
    const auto r = dirlink::bench::Beside(reporter.run_rates, ours, base);
    if (!r) return;
    std::printf("  %-28s %12.0f/s vs %12.0f/s  ratio %.3f\n", what, r->value, r->base, r->ratio());
  };
  std::printf("\nthrough the connection manager relative to the platform's plain dial and connection:\n");
  ratio("BM_ConnectionsManager/real_time", "BM_ConnectionsPlain/real_time", "connections");
  ratio("BM_BytesManager/1024/real_time", "BM_BytesUnwrapped/1024/real_time", "writes of 1 KiB");
  ratio("BM_BytesManager/65536/real_time", "BM_BytesUnwrapped/65536/real_time", "writes of 64 KiB");
  benchmark::Shutdown();
  return 0;
}
