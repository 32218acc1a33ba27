// Tunnel devices end to end: bytes per second through one channel between two devices on loopback (one the
// other's gateway) over a websocket and over an HTTP stream, against socat relaying the same bytes over plain
// TCP in the same run; and small HTTP requests per second over channels against the same server over TCP.
// Prints each ratio beside its goal.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.h"
#include "ovmera/internal/comm/apn/device.h"
#include "ovmera/internal/comm/apn/testing/peering.h"
#include "platform/http/client.h"
#include "platform/http/server.h"
#include "platform/http/tests/test_server.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace apn = ovmera::comm::apn;
namespace http = platform::http;
namespace apntest = ovmera::comm::apn::testing;

constexpr std::size_t kTotal = 32 << 20;

void BM_SocatRelay(benchmark::State& state) {
  auto sink = http::ListenTCP("127.0.0.1:0").value();
  auto probe = http::ListenTCP("127.0.0.1:0").value();
  const std::string port = probe->Addr().substr(probe->Addr().rfind(':') + 1);
  (void)probe->Close();
  std::string a1 = "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", a2 = "TCP:" + sink->Addr();
  char* argv[] = {const_cast<char*>("socat"), const_cast<char*>("-b65536"), a1.data(), a2.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "socat", nullptr, nullptr, argv, environ) != 0)
    return state.SkipWithError("no socat");
  std::unique_ptr<http::Conn> out;
  for (int i = 0; i < 200 && !out; ++i) {
    auto c = http::Dial(platform::Context::Background(), "tcp", "127.0.0.1:" + port);
    if (c)
      out = std::move(*c);
    else
      std::this_thread::sleep_for(10ms);
  }
  if (!out) return state.SkipWithError("socat did not listen");
  auto in = sink->Accept().value();
  for (auto _ : state) {
    std::thread w([&] { apntest::WriteBlocks(*out, kTotal); });
    if (apntest::Drain(*in, kTotal) != kTotal) state.SkipWithError("short read");
    w.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

platform::Result<void> accept(const platform::Context&, std::string_view, std::string_view) {
  return {};
}
platform::Result<std::string> token() {
  return std::string("t");
}

// A gateway device behind an HTTP server and an agent device joined to it.
struct Pair {
  std::unique_ptr<apn::Device> gw, agent;
  std::unique_ptr<http::testing::TestServer> front;

  explicit Pair(const char* kind) {
    auto logger = std::make_shared<apn::testing::RecordingLogger>();
    gw = apn::NewDevice({.id = "gw", .logger = logger, .dialTimeout = 10s, .check = accept}).value();
    agent = apn::NewDevice({.id = "agent", .logger = logger, .dialTimeout = 10s, .check = accept}).value();
    http::ServerConfig cfg;
    cfg.handler = gw->HttpHandler();
    front = std::make_unique<http::testing::TestServer>(cfg);
    (void)agent->Join(std::string("apn://") + kind + "(" + front->addr + ")/.apn", token);
  }
  ~Pair() {
    agent->Leave();
    gw->Leave();
  }
};

void BM_Device(benchmark::State& state, const char* kind) {
  Pair p(kind);
  auto l = p.gw->Listen();
  for (auto _ : state) {
    auto c = p.agent->DialContext(platform::Context::Background(), "apn", "gw");
    if (!c) return state.SkipWithError("dial failed");
    auto in = l->Accept();
    if (!in) return state.SkipWithError("accept failed");
    std::thread w([&] { apntest::WriteBlocks(**c, kTotal); });
    if (apntest::Drain(**in, kTotal) != kTotal) state.SkipWithError("short read");
    w.join();
    (void)(*c)->Close();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  (void)l->Close();
}
void BM_DeviceWebsocket(benchmark::State& state) {
  BM_Device(state, "ws");
}
void BM_DeviceHttpStream(benchmark::State& state) {
  BM_Device(state, "http");
}

http::ServerConfig hello() {
  http::ServerConfig cfg;
  cfg.handler = [](http::ResponseWriter& w, http::Request&) { (void)w.Write("hello"); };
  return cfg;
}

void Requests(benchmark::State& state, const http::DialFunc& dial) {
  http::Client c(http::NewTransport({.dial = dial}));
  for (auto _ : state) {
    auto r = c.Get(platform::Context::Background(), "http://gw/x");
    if (!r || platform::io::ReadAll(*r->body).value_or("") != "hello")
      return state.SkipWithError(r ? "request failed: body" : ("request failed: " + r.error().Message()).c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_RequestsTcp(benchmark::State& state) {
  http::testing::TestServer s(hello());
  const std::string addr = s.addr;
  Requests(state, [addr](const platform::Context& ctx, std::string_view n, std::string_view) {
    return http::Dial(ctx, n, addr);
  });
}

void BM_RequestsChannel(benchmark::State& state, const char* kind) {
  Pair p(kind);
  http::testing::TestServer s(hello(), p.gw->Listen());
  apn::Device* d = p.agent.get();
  Requests(state, [d](const platform::Context& ctx, std::string_view n, std::string_view a) {
    return d->DialContext(ctx, n, a);
  });
}
void BM_RequestsWebsocket(benchmark::State& state) {
  BM_RequestsChannel(state, "ws");
}
void BM_RequestsHttpStream(benchmark::State& state) {
  BM_RequestsChannel(state, "http");
}

BENCHMARK(BM_SocatRelay)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceWebsocket)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceHttpStream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestsTcp)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestsWebsocket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestsHttpStream)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ratio = [&](const char* name, const char* base, const char* unit, double scale, double goal) {
    const auto r = dirlink::bench::Beside(reporter.rates, name, base);
    if (!r) return;
    std::printf("%s: %.1f %s, ratio to %s %.2f (goal: at least %.1f)\n", name, r->value / scale, unit, base,
                r->ratio(), goal);
  };
  ratio("BM_DeviceWebsocket", "BM_SocatRelay", "MB/s", 1e6, 0.8);
  ratio("BM_DeviceHttpStream", "BM_SocatRelay", "MB/s", 1e6, 0.5);
  ratio("BM_RequestsWebsocket", "BM_RequestsTcp", "requests/s", 1, 0.5);
  ratio("BM_RequestsHttpStream", "BM_RequestsTcp", "requests/s", 1, 0.5);
  return 0;
}
