// Readiness of the credentials store: the tenants provider and the encryptor must both answer, and each
// one's state is kept in a gauge ("tenants_provider_up", "encryptor_up") for the metrics exposition.
//
//   auto checker = health::NewChecker(storage, encryptor, tenants, noAuthorization, logger,
//   "credentials_store",
//                                     nodeID, metrics);                     // any of them may be none
//   if (!checker->IsReady()) w.WriteHeader(503);
//   group.Go([&](const platform::Context& stop) { health::RunReadinessMetrics(stop, *checker, period); });
//
// A checker keeps no state besides its gauges and may be asked from any thread at once.
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/dto/credentials.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "sevrane/metrics/metrics.h"
#include "sevrane/tenants/tenants.h"
#include "skelmar/skelmar.h"

namespace keshlin::logic::health {

class HealthChecker {
 public:
  virtual ~HealthChecker() = default;
  // Both the tenants provider (when there is one) and the encryptor (when there is one) are ready; each
  // failing side is logged at ERROR level and its gauge set to 0. The storage is not consulted.
  virtual bool IsReady() = 0;
  // The logic part of the status document, computed now.
  virtual dto::LogicConfig Status() = 0;
};

// storage, encryptor, tenantsProvider, logger and metricsFactory may be none; without metrics no gauge is
// made.
std::shared_ptr<HealthChecker> NewChecker(std::shared_ptr<storage::Storage> storage,
                                          std::shared_ptr<encryption::Encryptor> encryptor,
                                          std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider,
                                          bool noAuthorization, std::shared_ptr<skelmar::Skelmar> logger,
                                          const std::string& serviceName, const std::string& nodeID,
                                          std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory);

// The shortest period of RunReadinessMetrics; a shorter one (zero and negative included) is raised to it.
inline constexpr platform::Duration kMinReadinessMetricsPeriod = std::chrono::seconds(1);

// Asks checker at once and then every period (counted from the end of the last check) until stop is done;
// the answers are dropped, the gauges and log lines are the point. Returns when stop is done.
void RunReadinessMetrics(const platform::Context& stop, HealthChecker& checker, platform::Duration period);

}  // namespace keshlin::logic::health
