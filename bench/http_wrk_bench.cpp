// Requests per second and p99 latency of a trivial route of our server over kept-alive connections, measured
// by wrk on loopback, beside nginx answering the same body in the same run. Both servers are pinned to the
// same two cores (nginx with two workers, our process with its network and handler threads), wrk to two
// others; prints the ratios to nginx at 1 and at 64 connections, with the processor time per request of each
// and our allocations per request.
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>

#include "bench/cost.h"
#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace {

using namespace platform;
using dirlink::bench::Cost;
using dirlink::bench::RunWrk;
using dirlink::bench::WrkResult;

constexpr const char* kBody = "hello, world\n";
// wrk's cores; the servers have 0 and 1.
const std::vector<std::string> kWrkPin = {"taskset", "-c", "2,3"};

WrkResult Run(const std::string& url, int connections, const std::string& seconds) {
  const std::string threads = connections == 1 ? "1" : "2";
  return RunWrk({"-t" + threads, "-c" + std::to_string(connections), "-d" + seconds + "s", "--latency", url},
                120000, kWrkPin);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string seconds = argc > 1 ? argv[1] : "5";
  // Before the first network thread starts: every thread of ours inherits the two cores.
  dirlink::bench::PinSelf({0, 1});

  auto router = std::make_shared<http::Router>();
  router->Get("/hello", [](http::ResponseWriter& w, http::Request&) {
    w.Header().Set("Content-Type", "text/plain");
    (void)w.Write(kBody);
  });
  http::ServerConfig config;
  config.handler = router->AsHandler();
  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) return std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str()), 1;
  const std::string ours = "http://" + (*listener)->Addr() + "/hello";
  http::Server server(std::move(config));
  auto serving = std::async(std::launch::async, [&] { return server.Serve(std::move(*listener)); });

  // The baseline: nginx, two workers on the same two cores, the same body.
  dirlink::bench::Nginx nginx(kBody, 2, {"taskset", "-c", "0,1"});
  if (!nginx.running()) return 1;
  const std::string baseline = nginx.URL("/hello");

  bool ok = true;
  std::printf("%-14s %12s %12s %12s %12s %8s %8s %10s %9s %6s %9s\n", "connections", "nginx req/s", "ours req/s",
              "nginx p99", "ours p99", "rps", "p99", "nginx cpu", "ours cpu", "cpu", "ours allocs");
  for (const int connections : {1, 64}) {
    const Cost nginxBefore = Cost::Process(nginx.Pid());
    const WrkResult n = Run(baseline, connections, seconds);
    const Cost nginxSpent = Cost::Process(nginx.Pid()) - nginxBefore;
    const Cost oursBefore = Cost::Self();
    const WrkResult o = Run(ours, connections, seconds);
    const Cost oursSpent = Cost::Self() - oursBefore;
    ok = ok && n.requests_per_second > 0 && o.requests_per_second > 0;
    const double nginxCpu = nginxSpent.CpuUsPer(n.requests), oursCpu = oursSpent.CpuUsPer(o.requests);
    std::printf("%-14d %12.0f %12.0f %10.0fus %10.0fus %8.3f %8.2f %8.1fus %7.1fus %6.2f %9.1f\n", connections,
                n.requests_per_second, o.requests_per_second, n.p99_us, o.p99_us,
                dirlink::bench::Ratio(o.requests_per_second, n.requests_per_second),
                dirlink::bench::Ratio(o.p99_us, n.p99_us), nginxCpu, oursCpu, dirlink::bench::Ratio(oursCpu, nginxCpu),
                oursSpent.AllocationsPer(o.requests));
  }
  std::printf("(ratios ours/nginx: requests/s, p99 latency and processor time per request)\n");
  server.Close();
  (void)serving.get();
  return ok ? 0 : 1;
}
