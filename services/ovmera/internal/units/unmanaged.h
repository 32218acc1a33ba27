// The control of an unmanaged unit: a program that runs on its own and is reached at its location (a unit
// file without a command, an attached program or an external unit). The agent core never starts or stops
// it; it watches it with the health check, reports it online and offline, and forwards configuration,
// network, standby, event and metadata requests to it. There is no worker: every operation runs in its
// caller's task.
//
//   auto c = newUnmanagedUnit(unit, logger, notifier, forwarder);
//   (void)c->startup();   // "ready" after the first good health check, or at once without one
//   c->start(false, ctx); // ACTION_IMPOSSIBLE: "this action cannot be performed on unmanaged units"
#pragma once

#include <memory>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/units/control.h"
#include "ovmera/internal/units/requests.h"
#include "ovmera/internal/units/unit.h"

namespace ovmera::units {

class unmanagedControl : public unitControl, public metadataOperator {
 public:
  // The location while the unit is "ready"; else "unit is offline".
  virtual platform::Result<std::string> getLocation() const = 0;
};

// The control starts in the state "stopped".
std::shared_ptr<unmanagedControl> newUnmanagedUnit(Unit unit, std::shared_ptr<log::Logger> logger,
                                                   std::shared_ptr<Notifier> reporter,
                                                   std::shared_ptr<Forwarder> services);

}  // namespace ovmera::units
