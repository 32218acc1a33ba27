// The routing proxy in front of a unit, beside nginx's proxy_pass in front of the same upstream, in one run:
// an nginx upstream serves a small static file and a large one; wrk fetches the small file through a unit
// route of our proxy (a local token put on every request, as when it is cached) and through nginx, and
// curl downloads the large file through both. Both proxies share two cores, the upstream has two of its
// own, wrk two more. Prints requests/s, p99 latency and download speed, with the ratios ours/nginx; "waiting"
// is our proxy behind a writer that cannot defer its response, so that its handler waits for the unit as
// before the exchanges were left to the network side. Beside them, processor time per request of our proxy
// (this process's rusage) and of nginx (its master's and workers'), and our allocations per request; then
// nginx keeping as many idle upstream connections as ours may (32 in all), with the ratios to it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "bench/cost.h"
#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "ovmera/internal/comm/connmgr.h"
#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/comm/rate_limiter.h"
#include "ovmera/internal/log/log.h"
#include "platform/http/server.h"

namespace {

using namespace platform;
using dirlink::bench::Cost;
using dirlink::bench::RunWrk;
using dirlink::bench::WrkResult;
using http::testing::RunProgram;
using http::testing::TempDir;

const std::vector<std::string> kWrkPin = {"taskset", "-c", "2,3"};
constexpr std::size_t kLargeFile = 256u << 20;

// The local token of every caller: fixed, as a cached one is.
class cachedTokens final : public ovmera::idp::ClientIdpAPI {
 public:
  Result<ovmera::idp::AccessToken> GetLocalAccessToken(const Context&, const ovmera::idp::Claims*) override {
    return ovmera::idp::AccessToken{.Token = "cached-local-token"};
  }
  Result<ovmera::idp::AccessToken> GetUpstreamAccessToken(const Context&,
                                                          const ovmera::idp::Claims*) override {
    return ovmera::idp::AccessToken{};
  }
  void InvalidateUpstreamTokenProviderCache(const Context&) override {}
  Result<std::string> IssueAgentToken(const Context&) override { return std::string(); }
  Result<void> RegisterUpstream(const Context&, const ovmera::idp::TrustedIssuer&,
                                std::shared_ptr<sevrane::idp_token::Provider>, std::string_view,
                                bool) override {
    return {};
  }
  void UnregisterUpstream(const Context&) override {}
};

WrkResult Run(const std::string& url, int connections, const std::string& seconds) {
  const std::string threads = connections == 1 ? "-t1" : "-t2";
  return RunWrk({threads, "-c" + std::to_string(connections), "-d" + seconds + "s", "--latency", url}, 120000,
                kWrkPin);
}

// A writer that passes everything on but Defer: the handler waits for the unit's answer.
class waitingWriter final : public http::ResponseWriter {
 public:
  explicit waitingWriter(http::ResponseWriter& w) : w_(w) {}
  http::Header& Header() override { return w_.Header(); }
  void WriteHeader(int status) override { w_.WriteHeader(status); }
  Result<std::size_t> Write(std::string_view data) override { return w_.Write(data); }
  Result<void> Flush() override { return w_.Flush(); }
  Result<std::unique_ptr<http::Conn>> Hijack() override { return w_.Hijack(); }
  http::ResponseWriter* Unwrap() override { return &w_; }

 private:
  http::ResponseWriter& w_;
};

// Bytes per second of one download with curl.
double Download(const std::string& url) {
  const auto got = RunProgram({"taskset", "-c", "2,3", "curl", "-s", "-o", "/dev/null", "-w",
                               "%{speed_download} %{size_download}", url},
                              "", 120000);
  double speed = 0;
  unsigned long long size = 0;
  if (got.status != 0 || std::sscanf(got.out.c_str(), "%lf %llu", &speed, &size) != 2 || size != kLargeFile) {
    std::fprintf(stderr, "download of %s failed: %s\n%s\n", url.c_str(), got.out.c_str(),
                 RunProgram({"curl", "-s", "-i", "-r", "0-0", url}).out.c_str());
    return 0;
  }
  return speed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "5";
  dirlink::bench::PinSelf({0, 1});

  TempDir files;  // readable by nginx's workers, which run as another user
  files.Write("small.txt", std::string(1024, 's'));
  ::chmod(files.path().c_str(), 0755);
  if (std::FILE* f = std::fopen((files.path() + "/large.bin").c_str(), "wb")) {
    const std::string chunk(1 << 20, 'L');
    for (std::size_t i = 0; i < kLargeFile / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  for (const char* name : {"/small.txt", "/large.bin"}) ::chmod((files.path() + name).c_str(), 0644);
  dirlink::bench::Nginx upstream(
      dirlink::bench::Nginx::Config{.server = "    location /unit/ { alias " + files.path() + "/; }\n"}, 2,
      {"taskset", "-c", "4,5"});
  if (!upstream.running()) return 1;
  const std::string upstreamBase = upstream.URL("");
  // The baseline: nginx's proxy_pass with kept upstream connections and the same fixed token. nginx's
  // keepalive is a bound per worker: 64 keeps up to 128 idle, where our proxy keeps at most 32 in all; the
  // fair reference keeps 16 a worker, 32 in all, and closes the rest on their return as ours does.
  const auto proxyPass = [&](int keepalive) {
    return dirlink::bench::Nginx::Config{
        .server = "    location / { proxy_pass http://units; proxy_http_version 1.1; proxy_buffering off; "
                  "proxy_set_header Connection "
                  "\"\"; proxy_set_header Authorization \"Bearer cached-local-token\"; }\n",
        .http = "  upstream units { server " + upstreamBase.substr(7) + "; keepalive " + std::to_string(keepalive) +
                "; }\n"};
  };
  dirlink::bench::Nginx pooled(proxyPass(64), 2, {"taskset", "-c", "0,1"});
  dirlink::bench::Nginx bounded(proxyPass(16), 2, {"taskset", "-c", "0,1"});
  if (!pooled.running() || !bounded.running()) return 1;

  auto logger = std::make_shared<ovmera::log::noopLogger>();
  auto limiter = ovmera::comm::newRateLimiter(logger);
  auto connMgr = std::make_shared<ovmera::comm::ConnectionManager>();
  auto proxy =
      ovmera::comm::newProxy(nullptr, limiter, connMgr, {.MaxIdleConnPerHost = 128, .Logger = logger})
          .value();
  proxy->setup(nullptr, std::make_shared<cachedTokens>(), nullptr);
  if (!proxy->Added({.UnitKey = {"unit", false}, .Routes = {"/unit/"}}) ||
      !proxy->Online({"unit", false}, upstreamBase)) {
    return 1;
  }
  const auto serve = [proxy](bool waiting) {
    http::ServerConfig config;
    config.handler = [proxy, waiting](http::ResponseWriter& w, http::Request& r) {
      if (!waiting) return proxy->ServeHTTP(w, r);
      waitingWriter held(w);
      proxy->ServeHTTP(held, r);
    };
    config.max_body_bytes = -1;
    return std::make_unique<http::Server>(std::move(config));
  };
  auto listener = http::ListenTCP("127.0.0.1:0");
  auto waitingListener = http::ListenTCP("127.0.0.1:0");
  if (!listener || !waitingListener) return 1;
  const std::string ours = "http://" + (*listener)->Addr();
  const std::string oursWaiting = "http://" + (*waitingListener)->Addr();
  auto server = serve(false);
  auto waitingServer = serve(true);
  auto serving = std::async(std::launch::async, [&] { return server->Serve(std::move(*listener)); });
  auto servingWaiting =
      std::async(std::launch::async, [&] { return waitingServer->Serve(std::move(*waitingListener)); });

  bool ok = true;
  std::printf("%-12s %11s %10s %10s %10s %9s %9s %7s %6s %7s %10s %9s %6s %9s %10s %7s %6s\n", "connections",
              "nginx req/s", "ours", "waiting", "nginx p99", "ours p99", "wait p99", "rps", "p99", "waiting",
              "nginx cpu", "ours cpu", "cpu", "ours allocs", "nginx32", "rps32", "cpu32");
  for (const int connections : {1, 64}) {
    const auto runNginx = [&](const dirlink::bench::Nginx& n, double& cpu) {
      const Cost before = Cost::Process(n.Pid());
      const WrkResult got = Run(n.URL("/unit/small.txt"), connections, seconds);
      cpu = (Cost::Process(n.Pid()) - before).CpuUsPer(got.requests);
      return got;
    };
    double nginxCpu = 0, boundedCpu = 0;
    const WrkResult n = runNginx(pooled, nginxCpu);
    const Cost oursBefore = Cost::Self();
    const WrkResult o = Run(ours + "/unit/small.txt", connections, seconds);
    const Cost oursSpent = Cost::Self() - oursBefore;
    const WrkResult w = Run(oursWaiting + "/unit/small.txt", connections, seconds);
    const WrkResult b = runNginx(bounded, boundedCpu);
    ok = ok && n.requests_per_second > 0 && o.requests_per_second > 0 && w.requests_per_second > 0 &&
         b.requests_per_second > 0;
    const double oursCpu = oursSpent.CpuUsPer(o.requests);
    std::printf(
        "%-12d %11.0f %10.0f %10.0f %8.0fus %7.0fus %7.0fus %7.3f %6.2f %7.3f %8.1fus %7.1fus %6.2f %9.1f %10.0f %7.3f "
        "%6.2f\n",
        connections, n.requests_per_second, o.requests_per_second, w.requests_per_second, n.p99_us, o.p99_us,
        w.p99_us, dirlink::bench::Ratio(o.requests_per_second, n.requests_per_second),
        dirlink::bench::Ratio(o.p99_us, n.p99_us), dirlink::bench::Ratio(w.requests_per_second, n.requests_per_second),
        nginxCpu, oursCpu, dirlink::bench::Ratio(oursCpu, nginxCpu), oursSpent.AllocationsPer(o.requests),
        b.requests_per_second, dirlink::bench::Ratio(o.requests_per_second, b.requests_per_second),
        dirlink::bench::Ratio(oursCpu, boundedCpu));
  }
  const double nd = Download(pooled.URL("/unit/large.bin"));
  const double od = Download(ours + "/unit/large.bin");
  ok = ok && nd > 0 && od > 0;
  std::printf("download %zu MiB: nginx %.0f MB/s, ours %.0f MB/s, ratio %.3f\n", kLargeFile >> 20, nd / 1e6,
              od / 1e6, dirlink::bench::Ratio(od, nd));
  std::printf("(ratios ours/nginx; goals: requests/s >= 0.8 at 1 and at 64 connections, p99 <= 2, processor time "
              "per request <= 1.3 (cpu32: beside nginx keeping the same idle connections), allocations per request "
              "<= 30; waiting: requests/s of the waiting handler; nginx32: "
              "nginx keeping 32 idle upstream connections in all, as ours)\n");
  server->Close();
  waitingServer->Close();
  (void)serving.get();
  (void)servingWaiting.get();
  limiter->Shutdown(Context::Background());
  return ok ? 0 : 1;
}
