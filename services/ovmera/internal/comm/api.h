// The services behind the local API's handlers: the unit supervisor, the registration manager, the
// identity provider, each reached through an interface of its own so that handlers can be tested alone, and
// the publish/subscribe broker.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/pubsub/pubsub.h"
#include "ovmera/internal/reg/reg.h"
#include "ovmera/internal/units/unit.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/error.h"

namespace ovmera::comm {

using idp::ServerIdpAPI;

class UnitsAPI {
 public:
  virtual ~UnitsAPI() = default;
  virtual platform::Result<void> AttachUnmanagedUnit(const platform::Context& ctx,
                                                     const Location& location) = 0;
  virtual platform::Result<void> Disable(const platform::Context& ctx, std::string_view name) = 0;
  virtual platform::Result<void> Enable(const platform::Context& ctx, std::string_view name) = 0;
  virtual void Event(const platform::Context& ctx, std::string_view name) = 0;
  virtual std::pair<Unit, bool> GetUnit(const platform::Context& ctx, const dto::UnitKey& key) = 0;
  // The unit-file records of every unit, managed and external.
  virtual std::vector<units::Unit> GetUnits(const platform::Context& ctx) = 0;
  virtual platform::Result<void> Kill(const platform::Context& ctx, std::string_view name, bool async) = 0;
  virtual void OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) = 0;
  virtual platform::Result<void> Reload(const platform::Context& ctx) = 0;
  virtual platform::Result<void> SetStandby(const platform::Context& ctx, bool standby) = 0;
  virtual platform::Result<void> Start(const platform::Context& ctx, std::string_view name, bool async) = 0;
  virtual ovmera::State State(const platform::Context& ctx) = 0;
  virtual platform::Result<void> Stop(const platform::Context& ctx, std::string_view name, bool async) = 0;
  virtual platform::Result<void> UpdateUnit(const platform::Context& ctx, std::string_view name,
                                            const Unit& unit) = 0;
};

class SettingsAPI {
 public:
  virtual ~SettingsAPI() = default;
  virtual platform::Result<void> DeleteRegistration(const platform::Context& ctx,
                                                    std::string_view forwardAuth, bool force, bool localOnly,
                                                    bool fromBrimwald) = 0;
  virtual platform::Result<Registration> EnsureRegistration(
      const platform::Context& ctx, std::string_view forwardAuth, const RegistrationRequest& request,
      const std::map<std::string, nlohmann::json>& extra, bool fromBrimwald) = 0;
  virtual Identity GetID(const platform::Context& ctx) = 0;
  virtual reg::Data GetRegistration(const platform::Context& ctx) = 0;
  virtual platform::Result<void> Pull(const platform::Context& ctx, bool force) = 0;
  virtual void PullAsync(const platform::Context& ctx) = 0;
};

// The services of the handlers; any may be absent in tests that do not reach it.
struct API {
  std::shared_ptr<UnitsAPI> Units;
  std::shared_ptr<SettingsAPI> Settings;
  std::shared_ptr<ServerIdpAPI> Idp;
  std::shared_ptr<pubsub::Broker> Pubsub;
};

}  // namespace ovmera::comm
