#include "keshlin/internal/logic/health/health.h"

#include "platform/format.h"

namespace keshlin::logic::health {

namespace {

class checker final : public HealthChecker {
 public:
  checker(std::shared_ptr<storage::Storage> storage, std::shared_ptr<encryption::Encryptor> encryptor,
          std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider, bool forceNoAuthorization,
          std::shared_ptr<skelmar::Skelmar> logger, std::shared_ptr<sevrane::metrics::Gauge> encryptorUpGauge,
          std::shared_ptr<sevrane::metrics::Gauge> tenantsProviderUpGauge)
      : storage_(std::move(storage)),
        encryptor_(std::move(encryptor)),
        tenantsProvider_(std::move(tenantsProvider)),
        forceNoAuthorization_(forceNoAuthorization),
        logger_(std::move(logger)),
        encryptorUpGauge_(std::move(encryptorUpGauge)),
        tenantsProviderUpGauge_(std::move(tenantsProviderUpGauge)) {}

  bool IsReady() override {
    const bool tenantsReady = !tenantsProvider_ || tenantsProvider_->IsReady();
    if (!tenantsReady && logger_) logger_->Error("TenantsProvider is not ready");
    if (tenantsProviderUpGauge_) tenantsProviderUpGauge_->SetWithFields(tenantsReady ? 1 : 0);

    bool encryptorReady = true;
    if (encryptor_) {
      const encryption::HealthStatus status = encryptor_->GetHealthStatus();
      if (status.Err) {
        encryptorReady = false;
        if (logger_) {
          logger_->Error(
              platform::Sprintf("Ecryptor is not ready: %d (%v)", status.Status, status.Err->Message()));
        }
      }
    }
    if (encryptorUpGauge_) encryptorUpGauge_->SetWithFields(encryptorReady ? 1 : 0);
    return tenantsReady && encryptorReady;
  }

  dto::LogicConfig Status() override {
    return {.Authorization = !forceNoAuthorization_,
            .TenantsProvider = tenantsProvider_ != nullptr,
            .EncryptionType = encryptor_ ? encryptor_->Type() : std::string(),
            .StorageType = storage_ ? storage_->Type() : std::string()};
  }

 private:
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<encryption::Encryptor> encryptor_;
  std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider_;
  bool forceNoAuthorization_;
  std::shared_ptr<skelmar::Skelmar> logger_;
  std::shared_ptr<sevrane::metrics::Gauge> encryptorUpGauge_;
  std::shared_ptr<sevrane::metrics::Gauge> tenantsProviderUpGauge_;
};

}  // namespace

std::shared_ptr<HealthChecker> NewChecker(std::shared_ptr<storage::Storage> storage,
                                          std::shared_ptr<encryption::Encryptor> encryptor,
                                          std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider,
                                          bool noAuthorization, std::shared_ptr<skelmar::Skelmar> logger,
                                          const std::string& serviceName, const std::string& nodeID,
                                          std::shared_ptr<sevrane::metrics::MetricsFactory> metricsFactory) {
  std::shared_ptr<sevrane::metrics::Gauge> encryptorUp, tenantsProviderUp;
  if (metricsFactory) {
    const std::map<std::string, std::string> labels{{"service_name", serviceName}, {"node_id", nodeID}};
    tenantsProviderUp = metricsFactory->NewGauge({.Name = "tenants_provider_up",
                                                  .Help = "Readiness status of tenants provider.",
                                                  .ConstLabels = labels});
    encryptorUp = metricsFactory->NewGauge(
        {.Name = "encryptor_up", .Help = "Readiness status of encryptor.", .ConstLabels = labels});
  }
  return std::make_shared<checker>(std::move(storage), std::move(encryptor), std::move(tenantsProvider),
                                   noAuthorization, std::move(logger), std::move(encryptorUp),
                                   std::move(tenantsProviderUp));
}

void RunReadinessMetrics(const platform::Context& stop, HealthChecker& checker, platform::Duration period) {
  if (period < kMinReadinessMetricsPeriod) period = kMinReadinessMetricsPeriod;
  checker.IsReady();
  while (!stop.WaitFor(period)) checker.IsReady();
}

}  // namespace keshlin::logic::health
