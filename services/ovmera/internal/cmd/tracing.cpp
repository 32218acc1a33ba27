#include "ovmera/internal/cmd/tracing.h"

#include "tolvik/export.h"
#include "tolvik/middleware/middleware.h"

namespace ovmera::cmd {

tolvik::config::Config ToTolvikSection(const TolvikConfig& section) {
  tolvik::config::Config out;
  out.ServiceName = section.ServiceName;
  out.ServiceVersion = section.ServiceVersion;
  out.Host = section.Host;
  out.OS = section.OS;
  out.Deployment.Environment = section.Deployment.Environment;
  out.Deployment.Stand = section.Deployment.Stand;
  const auto& obs = section.Observability;
  out.Observability.Tracing = obs.Tracing;
  out.Observability.Metrics = obs.Metrics;
  out.Observability.Skelmar = obs.Skelmar;
  out.Observability.Database.SanitizationEnabled = obs.Database.SanitizationEnabled;
  out.Observability.Database.BlackList = obs.Database.BlackList;
  // The golden-signals block has no counterpart in the library's section.
  out.Monitoring.Database = section.Monitoring.Database;
  out.Sentry = section.Sentry;
  out.Supplement();
  return out;
}

platform::Result<std::shared_ptr<tolvik::Tracing>> NewTracing(const TolvikConfig& section) {
  tolvik::SetExporters(tolvik::DefaultExporters());
  return tolvik::NewTracing(ToTolvikSection(section));
}

platform::http::Middleware TracingMiddleware(const tolvik::Tracing& tracing) {
  return [tracing = tolvik::middleware::GorillaTracing(tracing)](platform::http::Handler next) {
    return tracing.Tracing(std::move(next));
  };
}

}  // namespace ovmera::cmd
