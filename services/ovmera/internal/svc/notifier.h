// The one receiver of the agent core's registration and unit events. It passes each event on: unit and
// registration events to the routing proxy, registrations to the log stager (when staging is on), requests
// for on-demand units and the network's return to the unit supervisor; and it hands out the upstream access
// token that the stager and the proxy put on their requests to the cloud.
//
//   auto n = std::make_shared<svc::Notifier>(idp, units, proxy, stager, logger);
//   unitManager->Wire(n, proxy, reload);       // the unit manager and the settings manager report to it,
//   proxy->setup(n, idp, auth);                // the routing proxy asks it for on-demand units
//
// The unit supervisor reports to the notifier, so the notifier holds it without owning it: a request for
// it after the supervisor is gone does nothing.
#pragma once

#include <memory>
#include <string>

#include "ovmera/internal/comm/proxy.h"
#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/etc/manager.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/log/staging/staging.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/svc/parts.h"
#include "ovmera/internal/units/control.h"
#include "platform/context.h"
#include "platform/error.h"

namespace ovmera::svc {

using platform::Result;

class Notifier final : public units::Notifier, public etc::Notifier, public comm::Notifier {
 public:
  // stager may be null (staging off); so may proxy (no routing: the events then reach only the stager).
  Notifier(std::shared_ptr<idp::ClientIdpAPI> idp, std::weak_ptr<UnitRequests> units,
           std::shared_ptr<RoutingProxy> proxy, std::shared_ptr<log::staging::Stager> stager,
           std::shared_ptr<log::Logger> logger);

  // Starts the stager for the registration's management server, then tells the proxy; a stager that fails
  // to start keeps the proxy from learning of the registration.
  Result<void> Registered(const platform::Context& ctx, const reg::Data& data, bool updateRoles,
                          etc::DeleteRegistrationFunc deleteRegistration) override;
  // Stops the stager without flushing, then tells the proxy.
  Result<void> Unregistered(const platform::Context& ctx) override;

  Result<void> Added(const dto::Unit& unit) override;
  Result<void> Deleted(const dto::UnitKey& key) override;
  Result<void> Offline(const dto::UnitKey& key) override;
  Result<void> Online(const dto::UnitKey& key, const std::string& location) override;

  void OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) override;
  void OnNetworkAvailable(const platform::Context& ctx) override;

  // The upstream access token, or the identity provider's error unchanged.
  Result<std::string> getAuth() const;

  const std::shared_ptr<log::staging::Stager>& logStager() const { return logStager_; }

 private:
  std::shared_ptr<idp::ClientIdpAPI> idp_;
  std::weak_ptr<UnitRequests> units_;
  std::shared_ptr<RoutingProxy> proxy_;
  std::shared_ptr<log::staging::Stager> logStager_;
  std::shared_ptr<log::Logger> logger_;
};

}  // namespace ovmera::svc
