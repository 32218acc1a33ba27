#include "ovmera/internal/units/unmanaged.h"

#include <atomic>
#include <mutex>
#include <tuple>
#include <utility>

#include "ovmera/internal/errors/errors.h"
#include "ovmera/internal/units/health.h"

namespace ovmera::units {
namespace {

using platform::Context;
using platform::Error;
using platform::Fail;
using platform::Result;

constexpr std::string_view kImpossible = "this action cannot be performed on unmanaged units";

class unmanagedControlImpl final : public unmanagedControl,
                                   public std::enable_shared_from_this<unmanagedControlImpl> {
 public:
  unmanagedControlImpl(Unit unit, std::shared_ptr<log::Logger> logger, std::shared_ptr<Notifier> reporter,
                       std::shared_ptr<Forwarder> services)
      : unit_(std::move(unit)),
        logger_(std::move(logger)),
        reporter_(std::move(reporter)),
        services_(std::move(services)) {
    unit_.State = "stopped";
  }

  Result<void> startup() override {
    logger_->Infof("starting up unit");
    int idle = 0;
    if (isBusy_.compare_exchange_strong(idle, 1)) startAction();
    return {};
  }

  Result<void> shutdown(const Context&) override {
    logger_->Infof("shutting unit down");
    int busy = 1;
    if (isBusy_.compare_exchange_strong(busy, 0)) stopAction();
    return {};
  }

  Result<void> enable() override { return Fail(errors::ActionImpossible(kImpossible)); }
  Result<void> disable() override { return Fail(errors::ActionImpossible(kImpossible)); }
  Result<void> start(bool, const Context&) override { return Fail(errors::ActionImpossible(kImpossible)); }
  Result<void> stop(bool, const Context&) override { return Fail(errors::ActionImpossible(kImpossible)); }
  Result<void> kill(bool, const Context&) override { return Fail(errors::ActionImpossible(kImpossible)); }

  Unit data() const override {
    std::lock_guard lock(lock_);
    return unit_;
  }

  Result<void> update(const ovmera::Unit&) override { return {}; }
  void notifyOnRequest(const Context&) override {}

  Result<std::string> getLocation() const override {
    std::lock_guard lock(lock_);
    if (unit_.State != "ready") return Fail(unitOffline());
    return unit_.Location;
  }

  Result<void> notifyOnUpdate(const Context& ctx, const configurations& configs) override {
    const Unit u = data();
    const auto& [name, endpoint] = std::tie(u.Name, u.ConfigurationEndpoint);
    const auto message = platform::Sprintf("notify unmanaged unit %s about configuration change", name);
    if (endpoint.empty()) return Fail(errors::Wrap(Error::New("endpoint isn't specified"), message));
    auto location = getLocation();
    if (!location) return Fail(errors::Wrap(location.error(), message));
    return sendConfigurationNotification(ctx, *services_, *location + endpoint, configs);
  }

  Result<void> notifyNetworkAvailable(const Context& ctx) override {
    const Unit u = data();
    const auto& [name, endpoint] = std::tie(u.Name, u.NetworkAvailableNotificationEndpoint);
    if (endpoint.empty()) return {};
    auto location = getLocation();
    if (!location) {
      logger_->Warnf("skip network-is-available notification: %v", location.error());
      return {};
    }
    if (auto sent = units::notifyNetworkAvailable(ctx, *services_, *location + endpoint); !sent) {
      return Fail(errors::Wrapf(sent.error(), "network-is-available notification for '%s'", name));
    }
    return {};
  }

  Result<void> setStandby(const Context& ctx, bool standby) override {
    const Unit u = data();
    const auto& [name, endpoint] = std::tie(u.Name, u.StandbyEndpoint);
    if (!endpoint.empty()) {
      const auto message = platform::Sprintf(
          standby ? "switch to standby mode unit '%s'" : "switch to ready mode unit '%s'", name);
      auto location = getLocation();
      if (!location) return Fail(errors::Wrap(location.error(), message));
      if (auto sent = sendUnitStandbyRequest(ctx, *services_, *location + endpoint, standby); !sent)
        return Fail(errors::Wrap(sent.error(), message));
    }
    std::lock_guard lock(lock_);
    unit_.ActualStandby = standby;
    return {};
  }

  Result<void> event(const Context& ctx, const std::string& name) override {
    const Unit u = data();
    if (u.EventEndpoint.empty()) return {};
    if (auto sent = sendEventRequest(ctx, *services_, u.Location + u.EventEndpoint, name); !sent) {
      return Fail(platform::Errorf("failed to send event request %s to %s: %w", name, u.Name, sent.error()));
    }
    return {};
  }

  Result<std::optional<nlohmann::json>> getMetadata(const Context& ctx, std::string_view type) override {
    return requestMetadata(
        ctx, *services_, data(), type, [this] { return getLocation(); },
        "getting %v metadata of unamanged unit %s");
  }

  Result<void> sendMetadata(const Context& ctx, std::string_view type,
                            const nlohmann::json& metadata) override {
    return deliverMetadata(
        ctx, *services_, data(), type, metadata, [this] { return getLocation(); },
        "sending %v metadata to unamanged unit %s");
  }

 private:
  void startAction() {
    std::lock_guard lock(lock_);
    if (isStarted_ || unit_.Disabled) return;
    isStarted_ = true;
    unit_.State = "stopped";
    startHealthcheck();
  }

  // Called with lock_ held.
  void startHealthcheck() {
    const auto& hc = unit_.Healthcheck;
    if (hc.Endpoint.empty()) {
      logger_->Infof("healthcheck is disabled");
      unit_.State = "ready";
      if (!unit_.Location.empty()) reportOnline();
      return;
    }
    const std::string path = unit_.Location + hc.Endpoint;
    logger_->Infof("start healthcheck @%s", path);
    std::weak_ptr<unmanagedControlImpl> weak = weak_from_this();
    healthcheck_ = units::startHealthcheck(
        Context::Background(), hc.Interval, hc.Timeout, path, services_, logger_,
        unmanagedHealthcheckCallback(logger_, hc.MaxFailures, [weak](const std::string& state) {
          if (auto self = weak.lock()) self->changeStateLocked(state);
        }));
  }

  void stopAction() {
    std::shared_ptr<healthcheck> hc;
    {
      std::lock_guard lock(lock_);
      if (!isStarted_) return;
      isStarted_ = false;
      hc = std::move(healthcheck_);
    }
    if (hc) {
      logger_->Infof("stop healthcheck");
      hc->Close();
      hc->Done().Wait();
      logger_->Infof("healthcheck stopped");
    }
    changeStateLocked("stopped");
  }

  // Called with lock_ held.
  void changeState(const std::string& state) {
    if (unit_.State == state) return;
    unit_.State = state;
    if (state == "ready") {
      reportOnline();
    } else if (state == "stopped") {
      if (auto r = reporter_->Offline(routingKey(unit_.Key())); !r)
        logger_->Errorf("report offline: %v", r.error());
    }
  }

  void changeStateLocked(const std::string& state) {
    std::lock_guard lock(lock_);
    changeState(state);
  }

  void reportOnline() {
    if (auto r = reporter_->Online(routingKey(unit_.Key()), unit_.Location); !r)
      logger_->Errorf("report online: %v", r.error());
  }

  mutable std::mutex lock_;
  Unit unit_;
  std::shared_ptr<healthcheck> healthcheck_;
  bool isStarted_ = false;
  std::atomic<int> isBusy_{0};
  std::shared_ptr<log::Logger> logger_;
  std::shared_ptr<Notifier> reporter_;
  std::shared_ptr<Forwarder> services_;
};

}  // namespace

std::shared_ptr<unmanagedControl> newUnmanagedUnit(Unit unit, std::shared_ptr<log::Logger> logger,
                                                   std::shared_ptr<Notifier> reporter,
                                                   std::shared_ptr<Forwarder> services) {
  return std::make_shared<unmanagedControlImpl>(std::move(unit), std::move(logger), std::move(reporter),
                                                std::move(services));
}

}  // namespace ovmera::units
