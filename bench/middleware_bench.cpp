// Requests per second of a trivial route with and without the request observability middleware, measured
// by wrk on loopback in the same run, and the overhead as a ratio. Spans go through the batch processor to
// an exporter that drops them, metrics are aggregated as in production. The two servers are measured in
// alternating rounds and the median of each is compared, so that load from elsewhere on the machine falls
// on both alike.
//
//   middleware_bench [seconds per round] [connections] [rounds]
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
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

// wrk's requests per second, or 0 when it did not run.
double Measure(const std::string& addr, int seconds, int connections) {
  const std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(seconds) +
                              "s http://" + addr + "/ping/1 2>&1";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    std::fprintf(stderr, "wrk did not report a rate:\n%s\n", out.c_str());
    return 0;
  }
  return std::stod(m[1]);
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
  tolvik::config::Config section;
  tolvik::TOLVIK root{
      .Observability = std::make_shared<tolvik::Observability>(tolvik::Observability{
          .Tracing = std::make_shared<tolvik::Tracing>(tolvik::Tracing{.Tracer = tracers->GetTracer("bench")}),
          .Metrics = std::make_shared<tolvik::Metrics>(tolvik::Metrics{.Meter = meters->GetMeter("bench")}),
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
  Measure(plain->addr, 1, connections);
  Measure(observed->addr, 1, connections);
  std::vector<double> plain_rates, observed_rates;
  for (int i = 0; i < rounds; ++i) {
    plain_rates.push_back(Measure(plain->addr, seconds, connections));
    observed_rates.push_back(Measure(observed->addr, seconds, connections));
  }
  const double without = Median(plain_rates);
  const double with = Median(observed_rates);
  std::printf("trivial route, %d connections, median of %d rounds of %d s (wrk on loopback)\n", connections, rounds,
              seconds);
  std::printf("  without middleware  %10.0f requests/s\n", without);
  std::printf("  with middleware     %10.0f requests/s\n", with);
  if (without > 0 && with > 0) {
    std::printf("  ratio with/without  %10.3f  (overhead %.1f%%)\n", dirlink::bench::Ratio(with, without),
                (without / with - 1) * 100);
  }
  return without > 0 && with > 0 ? 0 : 1;
}
