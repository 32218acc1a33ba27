// The unit manager: the agent core's table of unit controls, built from the unit files and kept in step with
// them on every reload, with programs attached by their location and the external units of the
// registration. Every unit that enters or leaves the table is reported to the notifier; the operator's and
// the local API's commands go to the right control; the fan-outs (standby, events, network and
// configuration notifications, registration metadata) address all units at once, one task per unit.
//
//   auto m = PLATFORM_TRY(NewManager(false, [&] { return server.Location(); }, logger, files, 30s, 0));
//   m->Wire(notifier, forwarder, [&](const platform::Context& ctx) { settings.CheckUnitsConsistency(ctx); });
//                                  // once, before Startup
//   PLATFORM_TRY(m->Startup());        // every unit file is an added unit
//   auto err = m->SetStandby(ctx, true);
//   (void)m->Shutdown(ctx);            // ctx bounds how long managed units may take to stop
//
// Lock order: the manager's lock before a control's lock and before the notifier's; the manager's lock is
// never held while a unit is started, stopped or asked over HTTP (external units in SetExternalUnits
// excepted, whose controls never block).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ovmera/internal/dto/dto.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/svc/parts.h"
#include "ovmera/internal/units/control.h"
#include "ovmera/internal/units/process.h"
#include "ovmera/internal/units/requests.h"
#include "ovmera/internal/units/unit.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"

namespace ovmera::units {

struct ManagerConfig {
  bool Interactive = false;
  std::function<std::string()> Location;  // the agent core's own URL
  std::shared_ptr<log::Logger> Logger;    // on the channel "units" with module=units
  storage::Storage* Storage = nullptr;
  platform::Duration RequestTimeout{};  // 0: 30 s
  std::int64_t StdMaxFileSize = 0;
};

// One unit's part of a metadata collection: its record and, when it was asked, the object it gave.
struct UnitMetadata {
  units::Unit Unit;
  std::optional<nlohmann::json> Data;
};

// The public record of a unit: the unit record's fields, no registration path, the uptime since StartTime
// in whole seconds (0 when unset).
ovmera::Unit convertUnit(const Unit& unit);

class Manager final : public svc::UnitSupervisor, public svc::UnitRequests {
 public:
  Manager(ManagerConfig cfg, std::shared_ptr<processControl> procs);
  ~Manager() override;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Once, before Startup: the receiver of unit events, the way out for requests to units (none: they fail
  // with the bug error "forwarder is nil"), what runs after each reload (none: nothing) and what readies a
  // managed unit as it enters the table and before each start of its program (none: nothing; its failure
  // is logged, and before a start it is the start's).
  void Wire(std::shared_ptr<Notifier> reporter, std::shared_ptr<Forwarder> services,
            std::function<void(const platform::Context&)> onUnitsReload,
            std::function<platform::Result<void>(const std::string& unit)> beforeStart = {});

  platform::Result<void> Startup() override;
  platform::Result<void> Shutdown(const platform::Context& ctx) override;
  platform::Result<void> Reload(const platform::Context& ctx);

  std::vector<Unit> GetUnits(const platform::Context& ctx) const;
  std::pair<ovmera::Unit, bool> GetUnit(const platform::Context& ctx, const dto::UnitKey& key) const;
  bool IsUnit(const dto::UnitKey& key) const;

  platform::Result<void> Enable(const platform::Context& ctx, const std::string& name);
  platform::Result<void> Disable(const platform::Context& ctx, const std::string& name);
  platform::Result<void> Start(const platform::Context& ctx, const std::string& name, bool async);
  platform::Result<void> Stop(const platform::Context& ctx, const std::string& name, bool async);
  platform::Result<void> Kill(const platform::Context& ctx, const std::string& name, bool async);
  // A unit's report about itself. callerUnit is the unit that the caller's token was issued to: a report
  // for another unit is ACCESS_DENIED (403) and changes nothing.
  platform::Result<void> UpdateUnit(const platform::Context& ctx, const std::string& name,
                                    const ovmera::Unit& report, std::string_view callerUnit);

  void OnRequestCallback(const platform::Context& ctx, const dto::UnitKey& key) override;
  platform::Result<void> AttachUnmanagedUnit(const platform::Context& ctx, const std::string& location);
  platform::Result<void> SetExternalUnits(const platform::Context& ctx,
                                          const std::vector<ovmera::Unit>& units);

  // "ready", "standby" or "mixed" from the non-external units' standby flags.
  ovmera::State State(const platform::Context& ctx) const;
  platform::Result<void> SetStandby(const platform::Context& ctx, bool standby);
  void Event(const platform::Context& ctx, const std::string& name);
  platform::Result<void> NotifyOnUpdate(const platform::Context& ctx, const std::string& name,
                                        const configurations& configs);
  void NotifyUnitsNetworkAvailable(const platform::Context& ctx) override;

  // fromBrimwald: the request came from the unit "brimwald", which is then left out.
  platform::Result<void> SendRegistrationMetadata(const platform::Context& ctx,
                                                  const nlohmann::json& metadata, bool fromBrimwald);
  platform::Result<void> SendUnregistrationMetadata(const platform::Context& ctx,
                                                    const nlohmann::json& metadata, bool fromBrimwald);
  platform::Result<std::vector<UnitMetadata>> GetRegistrationMetadata(const platform::Context& ctx,
                                                                      bool fromBrimwald);
  platform::Result<std::vector<UnitMetadata>> GetUnregistrationMetadata(const platform::Context& ctx,
                                                                        bool fromBrimwald);

 private:
  platform::Result<void> withUnit(const std::string& name, bool external,
                                  const std::function<platform::Result<void>(unitControl&)>& operation);
  std::shared_ptr<unitControl> newControl(const Unit& unit);
  platform::Result<void> addUnit(const platform::Context& ctx, const Unit& unit);
  platform::Result<void> sendMetadata(const platform::Context& ctx, std::string_view type,
                                      const nlohmann::json& metadata, bool fromBrimwald);
  platform::Result<std::vector<UnitMetadata>> getMetadata(const platform::Context& ctx, std::string_view type,
                                                          bool fromBrimwald);
  std::vector<unitKey> keysLocked() const;

  std::shared_ptr<Notifier> reporter_;
  std::shared_ptr<Forwarder> services_;
  std::function<void(const platform::Context&)> onUnitsReload_;
  std::function<platform::Result<void>(const std::string& unit)> beforeStart_;
  std::map<unitKey, std::shared_ptr<unitControl>> units_;
  mutable std::mutex lock_;
  std::shared_ptr<processControl> procs_;
  bool standby_ = false;
  bool standbyInProgress_ = false;
  ManagerConfig cfg_;
};

// Logs "create unit manager"; the manager's logger is logger on the channel "units" (with the sub-channel
// "external" made at once) carrying module=units. Never fails.
platform::Result<std::shared_ptr<Manager>> NewManager(bool interactive, std::function<std::string()> location,
                                                      std::shared_ptr<log::Logger> logger,
                                                      storage::Storage& files,
                                                      platform::Duration requestTimeout,
                                                      std::int64_t stdMaxFileSize);

}  // namespace ovmera::units
