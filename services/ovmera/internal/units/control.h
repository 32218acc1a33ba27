// The contract between the unit manager and the control of each of its units, and the notifier that the
// controls and the manager report to. A managed control (the agent core runs the unit's program) and an
// unmanaged control (the program runs on its own, watched at its location) both implement unitControl
// and metadataOperator.
//
//   std::shared_ptr<unitControl> c = newUnmanagedUnit(unit, logger, notifier, forwarder);
//   (void)c->startup();                        // health check, or "ready" at once
//   auto err = c->setStandby(ctx, true);       // the unit's standby endpoint, or only the flag
//   (void)c->shutdown(ctx);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/units/requests.h"
#include "ovmera/internal/units/unit.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/error.h"

namespace ovmera::units {

// Told of every unit that enters or leaves the unit table (Added, Deleted) and of every unit that becomes
// ready or stops (Online, Offline).
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual platform::Result<void> Added(const dto::Unit& unit) = 0;
  virtual platform::Result<void> Deleted(const dto::UnitKey& key) = 0;
  virtual platform::Result<void> Offline(const dto::UnitKey& key) = 0;
  virtual platform::Result<void> Online(const dto::UnitKey& key, const std::string& location) = 0;
};

inline dto::UnitKey routingKey(const unitKey& key) {
  return {key.name, key.external};
}

using configurations = std::optional<std::vector<UnitConfiguration>>;

class unitControl {
 public:
  virtual ~unitControl() = default;
  // A consistent copy of the unit record with its run-time fields; never blocks on the unit.
  virtual Unit data() const = 0;
  virtual platform::Result<void> disable() = 0;
  virtual platform::Result<void> enable() = 0;
  virtual platform::Result<void> event(const platform::Context& ctx, const std::string& name) = 0;
  // Synchronous forms (async false) wait for the outcome, at most until ctx ends.
  virtual platform::Result<void> kill(bool async, const platform::Context& ctx) = 0;
  virtual platform::Result<void> notifyNetworkAvailable(const platform::Context& ctx) = 0;
  // A request arrived for the unit: an on-demand unit that is not ready is started and the call returns
  // once it is ready or its start has ended.
  virtual void notifyOnRequest(const platform::Context& ctx) = 0;
  virtual platform::Result<void> notifyOnUpdate(const platform::Context& ctx,
                                                const configurations& configs) = 0;
  virtual platform::Result<void> setStandby(const platform::Context& ctx, bool standby) = 0;
  virtual platform::Result<void> shutdown(const platform::Context& ctx) = 0;
  virtual platform::Result<void> start(bool async, const platform::Context& ctx) = 0;
  virtual platform::Result<void> startup() = 0;
  virtual platform::Result<void> stop(bool async, const platform::Context& ctx) = 0;
  // The unit reported itself (its location) to the agent core.
  virtual platform::Result<void> update(const ovmera::Unit& report) = 0;
};

// "registration" and "unregistration" select the unit file's hooks of that name.
class metadataOperator {
 public:
  virtual ~metadataOperator() = default;
  // None when the unit has no "pre" hook for the type.
  virtual platform::Result<std::optional<nlohmann::json>> getMetadata(const platform::Context& ctx,
                                                                      std::string_view type) = 0;
  // Nothing is sent when the unit has no "post" hook for the type.
  virtual platform::Result<void> sendMetadata(const platform::Context& ctx, std::string_view type,
                                              const nlohmann::json& data) = 0;
};

// "unsupported metadata type: %v".
class errUnsupportedMetadataType final : public platform::ErrorImpl {
 public:
  explicit errUnsupportedMetadataType(std::string type) : typ(std::move(type)) {}
  std::string Message() const override;
  std::string typ;
};

// The hook path of a metadata type: pre for getMetadata, post for sendMetadata; errUnsupportedMetadataType
// for another type.
platform::Result<std::string> metadataHook(const Unit& unit, std::string_view type, bool pre);

// The metadata exchanges of both controls: nothing to do without the type's hook; otherwise the request to
// location() followed by the hook, a failure wrapped with wrapFormat filled with the type and the unit name.
platform::Result<std::optional<nlohmann::json>> requestMetadata(
    const platform::Context& ctx, Forwarder& fwd, const Unit& unit, std::string_view type,
    const std::function<platform::Result<std::string>()>& location, std::string_view wrapFormat);
platform::Result<void> deliverMetadata(const platform::Context& ctx, Forwarder& fwd, const Unit& unit,
                                       std::string_view type, const nlohmann::json& data,
                                       const std::function<platform::Result<std::string>()>& location,
                                       std::string_view wrapFormat);

// "unit is offline" (SERVICE_UNAVAILABLE, 503).
platform::Error unitOffline();

}  // namespace ovmera::units
