/*
 * Translates the service's configuration into options for the database client: logging,
 * sanitization and blacklist are passed in every case, the rest only when configured.
 */
#include "keshlin/internal/http/server/server.h"
#include "platform/telemetry/global.h"

namespace keshlin::http::server {

std::vector<parvex::Option> GetParvexOptions(const tolvik::TOLVIK& root,
                                             const tolvik::config::Config& section) {
  const auto& observability = section.Observability;
  // May be null when the root has no observability; it is then passed on as null.
  std::shared_ptr<skelmar::Skelmar> logger = root.Observability ? root.Observability->Skelmar : nullptr;
  std::vector<parvex::Option> options{
      parvex::WithSkelmar(std::move(logger), observability.Database.LoggingEnabled),
      parvex::WithSanitization(observability.Database.SanitizationEnabled),
      parvex::WithBlacklist(observability.Database.BlackList),
  };
  // Tracing needs both the general switch and the database one; metrics below follow the same
  // rule.
  if (observability.Tracing.Enabled && observability.Tracing.Database.Enabled) {
    options.push_back(parvex::WithTracerProvider(platform::telemetry::GetTracerProvider()));
  }
  if (observability.Metrics.Enabled && observability.Metrics.Database.Enabled) {
    options.push_back(parvex::WithMeterProvider(platform::telemetry::GetMeterProvider()));
  }
  const auto& buckets = section.Monitoring.Database.OperationDurationBucketBoundaries;
  // With an empty list no option is passed, so parvex keeps its own boundaries.
  if (!buckets.empty()) options.push_back(parvex::WithOperationDurationBucketBoundaries(buckets));
  return options;
}

}  // namespace keshlin::http::server
