// The monitoring routes of the credentials store: the status document (what the service is and how it is
// set up), liveness, readiness from the health checker, the metrics exposition and, when switched on, the
// profiling routes that report what the process tells of itself. None of them needs a token.
//
//   auto handlers = monitoring::NewMonitoringHandlers(checker, metrics, logger, consts);  // metrics may be
//   none handlers->Register(debugPprof, *router, base + "/status", base + "/version",
//   "/healthcheck/liveness",
//                      "/healthcheck/readiness", "/metrics");
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/logic/health/health.h"
#include "platform/http/router.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::monitoring {

// The parts of the status document fixed at start-up; the logic part comes from the health checker.
struct StatusConsts {
  dto::PackageConsts Package;
  dto::RuntimeConsts Runtime;
  dto::ServerConfig Server;
  dto::APIConfig API;
};

// The compiler that built the program: the runtime version of the status document.
std::string RuntimeVersion();

class Handlers {
 public:
  virtual ~Handlers() = default;
  // GET status, version, liveness and readiness, then the metrics exposition for every method (only with a
  // metrics factory), then with debugPprof the profiling paths under "/debug/pprof/".
  virtual void Register(bool debugPprof, platform::http::Router& router, const std::string& statusPath,
                        const std::string& versionPath, const std::string& livenessPath,
                        const std::string& readinessPath, const std::string& metricsPath) = 0;
};

std::shared_ptr<Handlers> NewMonitoringHandlers(
    std::shared_ptr<logic::health::HealthChecker> healthChecker,
    std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory,
    std::shared_ptr<skelmar::Skelmar> logger, StatusConsts statusConsts);

// The profiling routes, each answering as text from /proc/self (never memory contents): the index, the
// command line (arguments separated by NUL bytes), CPU times, no symbols, the threads with their states,
// the memory figures, thread creation, blocking (context switches) and the running threads.
void RegisterProfiling(platform::http::Router& router);

}  // namespace keshlin::monitoring
