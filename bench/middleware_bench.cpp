// Requests per second of a trivial route with and without the request observability middleware, measured
// by wrk on loopback in the same run, and the overhead as a ratio. Spans go through the batch processor to
// an exporter that drops them, metrics are aggregated as in production. The two servers are measured in
// alternating rounds and the median of each is compared, so that load from elsewhere on the machine falls
// on both alike. Then the connector's liveness route ("/healthz" on a router with its observability: span,
// metrics and one log line per request) beside nginx answering 200, at 1 and at 64 connections. Both servers
// share two cores, wrk has two others; beside the rates, the processor time per request of each and our
// allocations per request, and the middleware's own processor time a request (the connector's less the bare
// route's, measured back to back in each round; the median over the rounds).
//
//   middleware_bench [seconds per round] [connections] [rounds]

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/cost.h"
#include "bench/ratio_reporter.h"
#include "bench/wrk.h"
#include "platform/http/conn.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/tracer_provider.h"
#include "skelmar/skelmar.h"
#include "skelmar/skelmartest/discard.h"
#include "tolvik/middleware/middleware.h"

namespace {

namespace http = platform::http;
namespace telemetry = platform::telemetry;

class DropSpans final : public telemetry::SpanExporter {
 public:
  platform::Result<void> ExportSpans(const platform::Context&, const telemetry::SpanBatch&) override { return {}; }
  platform::Result<void> Shutdown(const platform::Context&) override { return {}; }
};

struct Running {
  std::unique_ptr<http::Server> server;
  std::string addr;
  std::future<platform::Result<void>> serving;
  ~Running() {
    if (server) server->Close();
  }
};

std::unique_ptr<Running> Serve(http::Handler handler) {
  auto listener = http::ListenTCP("127.0.0.1:0");
  if (!listener) {
    std::fprintf(stderr, "listen: %s\n", listener.error().Message().c_str());
    std::exit(1);
  }
  auto r = std::make_unique<Running>();
  r->addr = (*listener)->Addr();
  http::ServerConfig config;
  config.handler = std::move(handler);
  r->server = std::make_unique<http::Server>(std::move(config));
  r->serving = std::async(std::launch::async, [s = r->server.get(), l = std::move(*listener)]() mutable {
    return s->Serve(std::move(l));
  });
  return r;
}

using dirlink::bench::Cost;
using dirlink::bench::WrkResult;

const std::vector<std::string> kWrkPin = {"taskset", "-c", "2,3"};

// A wrk run against url, with what it cost: this process's (our server) or pid's and its children's.
struct Measured {
  WrkResult wrk;
  double cpu_us = 0;  // per request
  double allocations = 0;  // per request, ours only
};

Measured Measure(const std::string& url, int seconds, int connections, int pid = 0) {
  const Cost before = pid ? Cost::Process(pid) : Cost::Self();
  Measured m;
  m.wrk = dirlink::bench::RunWrk({connections == 1 ? "-t1" : "-t2", "-c" + std::to_string(connections),
                                  "-d" + std::to_string(seconds) + "s", "--latency", url},
                                 120000, kWrkPin);
  const Cost spent = (pid ? Cost::Process(pid) : Cost::Self()) - before;
  m.cpu_us = spent.CpuUsPer(m.wrk.requests);
  m.allocations = spent.AllocationsPer(m.wrk.requests);
  return m;
}

double Median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0 : v[v.size() / 2];
}

std::shared_ptr<http::Router> Routes(http::Middleware mw = {}) {
  auto router = std::make_shared<http::Router>();
  if (mw) router->Use(std::move(mw));
  router->Get("/ping/{id}", [](http::ResponseWriter& w, http::Request&) { (void)w.Write("pong"); });
  return router;
}

}  // namespace

int main(int argc, char** argv) {
  // Before the first server thread starts: every thread of ours inherits the two cores.
  dirlink::bench::PinSelf({0, 1});
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 2;
  const int connections = argc > 2 ? std::atoi(argv[2]) : 16;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;

  auto plain_router = Routes();
  auto plain = Serve(plain_router->AsHandler());

  auto tracers = std::make_shared<telemetry::TracerProviderImpl>(telemetry::TracerProviderOptions{
      .resource = telemetry::Resource(),
      .sampler = telemetry::AlwaysSample(),
      .processors = {std::make_shared<telemetry::BatchSpanProcessor>(std::make_shared<DropSpans>())}});
  auto meters = std::make_shared<telemetry::MeterProviderImpl>(telemetry::MeterProviderOptions{
      .resource = telemetry::Resource(), .readers = {std::make_shared<telemetry::ManualReader>()}});
  // The names of the programs' own tracer and meter: a span shares its tracer's scope.
  const auto tracer = tracers->GetTracer(tolvik::kInstrumentationName, tolvik::kVersion);
  const auto meter = meters->GetMeter(tolvik::kInstrumentationName, tolvik::kVersion);
  tolvik::config::Config section;
  tolvik::TOLVIK root{
      .Observability = std::make_shared<tolvik::Observability>(tolvik::Observability{
          .Tracing = std::make_shared<tolvik::Tracing>(tolvik::Tracing{.Tracer = tracer}),
          .Metrics = std::make_shared<tolvik::Metrics>(tolvik::Metrics{.Meter = meter}),
          .Skelmar = skelmar::New(skelmar::Options{.Writer = skelmar::skelmartest::NewDiscard()}),
      }),
      .Monitoring = std::make_shared<tolvik::Monitoring>(tolvik::Monitoring{.HTTP = tolvik::metric::NewHTTPMonitoring(section)}),
  };
  auto obs = tolvik::middleware::NewChiObservability(root, section);
  if (!obs) {
    std::fprintf(stderr, "middleware: %s\n", obs.error().Message().c_str());
    return 1;
  }
  auto observed_router = Routes([&](http::Handler next) { return obs->Middleware(std::move(next)); });
  auto observed = Serve(observed_router->AsHandler());

  // Warm both up, then measure them in turns.
  const std::string plainURL = "http://" + plain->addr + "/ping/1";
  const std::string observedURL = "http://" + observed->addr + "/ping/1";
  Measure(plainURL, 1, connections);
  Measure(observedURL, 1, connections);
  std::vector<double> plain_rates, observed_rates, plain_cpu, observed_cpu, plain_allocs, observed_allocs;
  for (int i = 0; i < rounds; ++i) {
    const Measured p = Measure(plainURL, seconds, connections);
    const Measured o = Measure(observedURL, seconds, connections);
    plain_rates.push_back(p.wrk.requests_per_second);
    observed_rates.push_back(o.wrk.requests_per_second);
    plain_cpu.push_back(p.cpu_us);
    observed_cpu.push_back(o.cpu_us);
    plain_allocs.push_back(p.allocations);
    observed_allocs.push_back(o.allocations);
  }
  const double without = Median(plain_rates);
  const double with = Median(observed_rates);
  std::printf("trivial route, %d connections, median of %d rounds of %d s (wrk on loopback)\n", connections, rounds,
              seconds);
  std::printf("  without middleware  %10.0f requests/s %7.1fus cpu %6.1f allocations per request\n", without,
              Median(plain_cpu), Median(plain_allocs));
  std::printf("  with middleware     %10.0f requests/s %7.1fus cpu %6.1f allocations per request\n", with,
              Median(observed_cpu), Median(observed_allocs));
  if (without > 0 && with > 0) {
    std::printf("  ratio with/without  %10.3f  (overhead %.1f%%)\n", dirlink::bench::Ratio(with, without),
                (without / with - 1) * 100);
  }

  // The connector's liveness route with its middleware, beside the bare route and nginx.
  auto obsRouter = tolvik::middleware::NewRouterObservability(root, section);
  if (!obsRouter) {
    std::fprintf(stderr, "middleware: %s\n", obsRouter.error().Message().c_str());
    return 1;
  }
  const auto healthz = [](http::Middleware mw) {
    auto router = std::make_shared<http::Router>();
    if (mw) router->Use(std::move(mw));
    router->Get("/healthz", [](http::ResponseWriter& w, http::Request&) { w.WriteHeader(200); });
    return router;
  };
  auto bareHealthz = healthz({});
  auto connectorHealthz = healthz(*obsRouter);
  auto bare = Serve(bareHealthz->AsHandler());
  auto connector = Serve(connectorHealthz->AsHandler());
  dirlink::bench::Nginx nginx(dirlink::bench::Nginx::Config{.server = "    location / { return 200; }\n"}, 2,
                              {"taskset", "-c", "0,1"});
  if (!nginx.running()) return 1;
  bool ok = without > 0 && with > 0;
  std::printf("\n/healthz, %d s a run: requests/s and p99; processor time and allocations per request\n", seconds);
  std::printf("%-12s %11s %10s %10s %9s %9s %9s %9s %9s %9s %9s %8s %8s %8s %8s\n", "connections", "nginx req/s",
              "bare", "connector", "bare rps", "conn rps", "nginx p99", "conn p99", "nginx cpu", "bare cpu", "conn cpu",
              "bare/ng", "conn/ng", "mw cpu", "allocs");
  // Each round measures nginx, then the bare route and the connector back to back (their order alternating),
  // so that each round's middleware cost is a difference of two runs that met the same load.
  for (const int c : {1, 64}) {
    std::vector<double> middleware;
    for (int round = 0; round < rounds; ++round) {
      const Measured n = Measure(nginx.URL("/healthz"), seconds, c, nginx.Pid());
      Measured b, o;
      if (round % 2 == 0) {
        b = Measure("http://" + bare->addr + "/healthz", seconds, c);
        o = Measure("http://" + connector->addr + "/healthz", seconds, c);
      } else {
        o = Measure("http://" + connector->addr + "/healthz", seconds, c);
        b = Measure("http://" + bare->addr + "/healthz", seconds, c);
      }
      ok = ok && n.wrk.requests_per_second > 0 && b.wrk.requests_per_second > 0 && o.wrk.requests_per_second > 0;
      const double nr = n.wrk.requests_per_second;
      middleware.push_back(o.cpu_us - b.cpu_us);
      std::printf(
          "%-12d %11.0f %10.0f %10.0f %9.3f %9.3f %7.0fus %7.0fus %7.1fus %7.1fus %7.1fus %8.2f %8.2f %6.1fus %8.1f\n",
          c, nr, b.wrk.requests_per_second, o.wrk.requests_per_second,
          dirlink::bench::Ratio(b.wrk.requests_per_second, nr), dirlink::bench::Ratio(o.wrk.requests_per_second, nr),
          n.wrk.p99_us, o.wrk.p99_us, n.cpu_us, b.cpu_us, o.cpu_us, dirlink::bench::Ratio(b.cpu_us, n.cpu_us),
          dirlink::bench::Ratio(o.cpu_us, n.cpu_us), o.cpu_us - b.cpu_us, o.allocations);
    }
    std::printf("%-12d the middleware's processor time a request, median of %d rounds: %.1f us\n", c, rounds,
                Median(middleware));
  }
  std::printf(
      "(rates and processor time per request beside nginx's; \"mw cpu\" is the middleware's: the connector's\n"
      " processor time per request less the bare route's in the same round; goal: under 2 us at 64 connections)\n");
  return ok ? 0 : 1;
}
