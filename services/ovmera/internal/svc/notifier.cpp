#include "ovmera/internal/svc/notifier.h"

#include "platform/format.h"

namespace ovmera::svc {

Notifier::Notifier(std::shared_ptr<idp::ClientIdpAPI> idp, std::weak_ptr<UnitRequests> units,
                   std::shared_ptr<RoutingProxy> proxy, std::shared_ptr<log::staging::Stager> stager,
                   std::shared_ptr<log::Logger> logger)
    : idp_(std::move(idp)),
      units_(std::move(units)),
      proxy_(std::move(proxy)),
      logStager_(std::move(stager)),
      logger_(std::move(logger)) {}

Result<void> Notifier::Registered(const platform::Context& ctx, const reg::Data& data, bool updateRoles,
                                  etc::DeleteRegistrationFunc deleteRegistration) {
  auto token = [this] { return getAuth(); };
  if (logStager_) {
    if (auto r = logStager_->Start(data.Registration.Server, "/api/logger/v1/structured", data.ID, token);
        !r) {
      return platform::Failf("notify registered: start staging log record: %v", r.error());
    }
  }
  if (!proxy_) return {};
  if (auto r = proxy_->Registered(ctx, data, token, updateRoles, std::move(deleteRegistration)); !r) {
    return platform::Failf("notify registered: proxy: %v", r.error());
  }
  return {};
}

Result<void> Notifier::Unregistered(const platform::Context& ctx) {
  if (logStager_) {
    if (auto r = logStager_->Stop(); !r) {
      return platform::Failf("notify unregistered: stop log record staging: %v", r.error());
    }
  }
  if (!proxy_) return {};
  if (auto r = proxy_->Unregistered(ctx); !r)
    return platform::Failf("notify unregistered: proxy: %v", r.error());
  return {};
}

Result<void> Notifier::Added(const dto::Unit& unit) {
  if (!proxy_) return {};
  return proxy_->Added(unit);
}

Result<void> Notifier::Deleted(const dto::UnitKey& key) {
  if (!proxy_) return {};
  return proxy_->Deleted(key);
}

Result<void> Notifier::Offline(const dto::UnitKey& key) {
  if (!proxy_) return {};
  return proxy_->Offline(key);
}

Result<void> Notifier::Online(const dto::UnitKey& key, const std::string& location) {
  if (!proxy_) return {};
  return proxy_->Online(key, location);
}

void Notifier::OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) {
  if (auto units = units_.lock()) units->OnRequestCallback(ctx, key);
}

void Notifier::OnNetworkAvailable(const platform::Context& ctx) {
  if (auto units = units_.lock()) units->NotifyUnitsNetworkAvailable(ctx);
}

Result<std::string> Notifier::getAuth() const {
  auto token = idp_->GetUpstreamAccessToken(platform::Context::Background(), nullptr);
  if (!token) return platform::Fail(token.error());
  return token->Token;
}

}  // namespace ovmera::svc
