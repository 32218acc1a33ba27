#include <memory>
#include <utility>

#include "ovmera/internal/etc/manager.h"

namespace ovmera::etc {
namespace {

class unitsImpl final : public Units {
 public:
  explicit unitsImpl(std::shared_ptr<units::Manager> supervisor) : supervisor_(std::move(supervisor)) {}

  Result<std::vector<units::UnitMetadata>> GetRegistrationMetadata(const platform::Context& ctx,
                                                                   bool fromBrimwald) override {
    return supervisor_->GetRegistrationMetadata(ctx, fromBrimwald);
  }
  std::vector<units::Unit> GetUnits(const platform::Context& ctx) override {
    return supervisor_->GetUnits(ctx);
  }
  Result<std::vector<units::UnitMetadata>> GetUnregistrationMetadata(const platform::Context& ctx,
                                                                     bool fromBrimwald) override {
    return supervisor_->GetUnregistrationMetadata(ctx, fromBrimwald);
  }
  Result<void> NotifyOnUpdate(const platform::Context& ctx, const std::string& name,
                              const std::vector<UnitConfiguration>& configurations) override {
    return supervisor_->NotifyOnUpdate(ctx, name, configurations);
  }
  Result<void> SendRegistrationMetadata(const platform::Context& ctx, const nlohmann::json& metadata,
                                        bool fromBrimwald) override {
    return supervisor_->SendRegistrationMetadata(ctx, metadata, fromBrimwald);
  }
  Result<void> SendUnregistrationMetadata(const platform::Context& ctx, const nlohmann::json& metadata,
                                          bool fromBrimwald) override {
    return supervisor_->SendUnregistrationMetadata(ctx, metadata, fromBrimwald);
  }
  Result<void> SetExternalUnits(const platform::Context& ctx, const std::vector<Unit>& units) override {
    return supervisor_->SetExternalUnits(ctx, units);
  }

 private:
  std::shared_ptr<units::Manager> supervisor_;
};

}  // namespace

std::shared_ptr<Units> NewUnits(std::shared_ptr<units::Manager> supervisor) {
  return std::make_shared<unitsImpl>(std::move(supervisor));
}

std::unique_ptr<Manager> NewManager(std::shared_ptr<units::Manager> supervisor,
                                    std::shared_ptr<log::Logger> logger,
                                    std::shared_ptr<storage::Storage> storage, bool autoUpdateDisabled,
                                    platform::Duration pullInterval, platform::Duration pullTimeout,
                                    platform::Duration updateAttemptDelay, platform::Duration updateTimeout,
                                    std::shared_ptr<platform::http::Transport> transport,
                                    reg::Settings protocol) {
  if (protocol.ZmqAuthorization.empty())
    protocol.ZmqAuthorization = std::string(reg::kDefaultZmqAuthorization);
  ManagerOptions options;
  options.pullLoopDisabled = autoUpdateDisabled;
  options.pullInterval = pullInterval;
  options.pullTimeout = pullTimeout;
  options.registrationUpdateDelay = updateAttemptDelay;
  options.registrationUpdateTimeout = updateTimeout;
  options.transport = std::move(transport);
  options.protocol = std::move(protocol);
  return std::make_unique<Manager>(NewUnits(std::move(supervisor)), std::move(logger), std::move(storage),
                                   std::move(options));
}

}  // namespace ovmera::etc
