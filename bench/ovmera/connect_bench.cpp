// Bytes per second through the local server's CONNECT tunnel to a loopback sink, beside tinyproxy's CONNECT
// tunnel to the same sink in the same run (run: ovmera_connect_bench).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "bench/ratio_reporter.h"
#include "bench/sink.h"
#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/server.h"
#include "ovmera/internal/log/log.h"
#include "peer.h"
#include "platform/http/conn.h"

namespace {

using platform::Context;
namespace peers = platform::http::testing;

using dirlink::bench::Sink;

struct Proxies {
  Proxies() {
    ovmera::comm::HTTPServerConfig cfg;
    cfg.HTTPAddress = "127.0.0.1:0";
    cfg.ServerLogger = std::make_shared<ovmera::log::noopLogger>();
    cfg.Connections = std::make_shared<ovmera::comm::ConnectionManager>();
    cfg.ApnDisabled = true;
    cfg.NoLocal = true;
    ours = ovmera::comm::NewHTTPServer(cfg).value();
    if (!ours->Bind() || !ours->ServeAsync()) std::abort();
    oursAddr = ours->Location().substr(std::string("http://").size());

    const int port = peers::FreePort();
    tinyproxy = std::make_unique<peers::Background>(std::vector<std::string>{
        "tinyproxy", "-d", "-c",
        dir.Write("tinyproxy.conf",
                  "Port " + std::to_string(port) +
                      "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\nMaxClients 100\n")});
    if (!tinyproxy->WaitForPort(port)) std::abort();
    tinyproxyAddr = "127.0.0.1:" + std::to_string(port);
  }
  ~Proxies() { ours->Shutdown(Context::Background()); }

  Sink sink;
  peers::TempDir dir;
  std::unique_ptr<ovmera::comm::HTTPServer> ours;
  std::string oursAddr;
  std::unique_ptr<peers::Background> tinyproxy;
  std::string tinyproxyAddr;
};

Proxies& P() {
  static Proxies p;
  return p;
}

// A tunnel through the proxy at proxyAddr to the sink, its reply head read.
platform::Result<std::unique_ptr<platform::http::Conn>> Tunnel(const std::string& proxyAddr) {
  auto conn = PLATFORM_TRY(platform::http::Dial(Context::Background(), "tcp", proxyAddr));
  const std::string target = P().sink.Addr();
  PLATFORM_TRY(conn->Write("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
  std::string head;
  std::array<char, 1> c{};
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (PLATFORM_TRY(conn->Read(c)) == 0) return platform::Failf("proxy closed the tunnel");
    head += c[0];
  }
  if (head.find(" 200 ") == std::string::npos) return platform::Failf("proxy replied %s", head);
  return conn;
}

void Bytes(benchmark::State& state, const std::string& proxyAddr) {
  auto conn = Tunnel(proxyAddr);
  dirlink::bench::WriteChunks(state, std::move(conn));
}

void BM_ConnectOvmera(benchmark::State& state) {
  Bytes(state, P().oursAddr);
}
void BM_ConnectTinyproxy(benchmark::State& state) {
  Bytes(state, P().tinyproxyAddr);
}

BENCHMARK(BM_ConnectTinyproxy)->Arg(64 * 1024)->UseRealTime()->MinTime(2);
BENCHMARK(BM_ConnectOvmera)->Arg(64 * 1024)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  dirlink::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const auto r =
          dirlink::bench::Beside(reporter.run_rates, "BM_ConnectOvmera/65536/min_time:2.000/real_time",
                                 "BM_ConnectTinyproxy/65536/min_time:2.000/real_time")) {
    std::printf(
        "\nCONNECT tunnel bytes/s relative to tinyproxy: %.0f MiB/s vs %.0f MiB/s  ratio %.3f (goal 1.0)\n",
        r->value * 65536 / (1 << 20), r->base * 65536 / (1 << 20), r->ratio());
  }
  benchmark::Shutdown();
  return 0;
}
