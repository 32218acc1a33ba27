/*
 * Answers the monitoring requests and puts their routes on a router. The factory builds one shared
 * object, and Register hands that object to the status and readiness routes, which read the health
 * checker anew on each request. Health checker, metrics factory and logger may each be null, and
 * each has its own fallback.
 */
#include "keshlin/internal/monitoring/handlers.h"

#include "platform/format.h"
#include "platform/http/rest/rest.h"
#include "platform/record.h"

namespace keshlin::monitoring {

namespace phttp = platform::http;

namespace {

void noCache(phttp::ResponseWriter& w) {
  w.Header().Set("Cache-Control", "no-cache");
  w.Header().Set("Pragma", "no-cache");
}

// Must be owned by a shared_ptr before Register runs, because shared_from_this throws otherwise.
class HandlersImpl final : public Handlers, public std::enable_shared_from_this<HandlersImpl> {
 public:
  HandlersImpl(std::shared_ptr<logic::health::HealthChecker> healthChecker,
               std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory,
               std::shared_ptr<skelmar::Skelmar> logger, StatusConsts statusConsts)
      : statusConsts_(std::move(statusConsts)),
        healthChecker_(std::move(healthChecker)),
        metricsHandler_(metricsFactory ? metricsFactory->Handler() : phttp::Handler()),
        logger_(logger ? std::move(logger) : skelmar::Default()) {}

  void Register(bool debugPprof, phttp::Router& router, const std::string& statusPath,
                const std::string& versionPath, const std::string& livenessPath,
                const std::string& readinessPath, const std::string& metricsPath) override {
    // The routes hold a shared reference, so this object lives as long as they do, even if the
    // caller drops its own pointer.
    auto self = shared_from_this();
    auto status = [self](phttp::ResponseWriter& w, phttp::Request&) { self->Status(w); };
    router.Get(statusPath, status);
    router.Get(versionPath, status);
    // Captures nothing and does not ask the health checker, so a service that is not ready still
    // counts as alive.
    router.Get(livenessPath, [](phttp::ResponseWriter& w, phttp::Request&) {
      noCache(w);
      w.WriteHeader(204);
    });
    router.Get(readinessPath, [self](phttp::ResponseWriter& w, phttp::Request&) { self->Readiness(w); });
    logger_->Info(platform::Sprintf("Status url: %s", statusPath));
    logger_->Info(platform::Sprintf("Version url: %s", versionPath));
    logger_->Info(platform::Sprintf("Healthcheck liveness url: %s", livenessPath));
    logger_->Info(platform::Sprintf("Healthcheck readiness url: %s", readinessPath));
    if (metricsHandler_) {
      router.Handle("*", metricsPath, metricsHandler_);
      logger_->Info(platform::Sprintf("Metrics url: %s", metricsPath));
    }
    if (debugPprof) RegisterProfiling(router);
  }

  // Replies 200 whether or not the service is ready. Without a health checker the logic part holds
  // its default values, and a failed write is only logged.
  void Status(phttp::ResponseWriter& w) const {
    dto::Status doc{.Package = statusConsts_.Package,
                    .Runtime = statusConsts_.Runtime,
                    .Server = statusConsts_.Server,
                    .API = statusConsts_.API,
                    .Logic = healthChecker_ ? healthChecker_->Status() : dto::LogicConfig{}};
    w.Header().Set("Content-Type", "application/json");
    if (auto written = phttp::rest::WriteJSON(w, 200, platform::ToJsonText(doc)); !written) {
      logger_->Error(platform::Sprintf("Status response failed: %v", written.error().Message()));
    }
  }

  void Readiness(phttp::ResponseWriter& w) const {
    // No checker counts as ready: 204 then, and 503 only when a checker says no.
    const bool ready = !healthChecker_ || healthChecker_->IsReady();
    if (!ready) logger_->Error("Readiness check failed");
    noCache(w);
    w.WriteHeader(ready ? 204 : 503);
  }

 private:
  StatusConsts statusConsts_;
  std::shared_ptr<logic::health::HealthChecker> healthChecker_;
  phttp::Handler metricsHandler_;
  std::shared_ptr<skelmar::Skelmar> logger_;
};

}  // namespace

std::string RuntimeVersion() {
  // Adjacent string literals are joined at compile time, so __VERSION__ has to be a literal, as
  // GCC defines it.
  return "g++ " __VERSION__;
}

std::shared_ptr<Handlers> NewMonitoringHandlers(
    std::shared_ptr<logic::health::HealthChecker> healthChecker,
    std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory,
    std::shared_ptr<skelmar::Skelmar> logger, StatusConsts statusConsts) {
  return std::make_shared<HandlersImpl>(std::move(healthChecker), std::move(metricsFactory),
                                        std::move(logger), std::move(statusConsts));
}

}  // namespace keshlin::monitoring
