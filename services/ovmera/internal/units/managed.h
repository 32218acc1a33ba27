// The control of a managed unit: the agent core starts the unit's program, waits for it to report its
// location, checks its health, restarts it by its restart policy and stops or kills it. One worker task
// per unit serialises every change of the unit's life; callers hand it actions and learn the outcome of a
// synchronous start or stop through a one-shot barrier.
//
//   auto control = newManagedUnit(unit, logger, files, notifier, procs, [] { return agentURL; }, fwd);
//   control->startup();                         // spawns (or takes over a surviving process)
//   control->update(report);                    // the unit's PUT with its location: "ready", Online
//   auto err = control->start(false, ctx);      // none once ready, else why it did not come up
//   control->shutdown(ctx);                     // stops the process (a kill once ctx ends) and the worker
//
// Unit states: "stopped", "starting", "running", "ready", "failed". Every hand-over to the worker waits
// until the worker takes it and fails with "unit is already shut down" once the worker has ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "ovmera/internal/units/control.h"
#include "ovmera/internal/units/process.h"
#include "ovmera/internal/units/requests.h"
#include "ovmera/internal/units/restart.h"
#include "ovmera/internal/units/unit.h"
#include "ovmera/records.h"
#include "platform/context.h"
#include "platform/error.h"

namespace ovmera::units {

// A one-shot gate carrying a result: the first Close counts, every waiter is released at once.
class barrier {
 public:
  void Close(std::optional<platform::Error> err);
  void Wait() const;
  // Waits until closed or ctx ends; false when ctx ended first.
  bool Wait(const platform::Context& ctx) const;
  std::optional<platform::Error> GetError() const;

 private:
  std::atomic<int> closed_{0};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool released_ = false;
  std::optional<platform::Error> err_;
};

enum class action : int { start = 1, stop = 2, kill = 3, attach = 4 };
// "start", "stop", "kill", "attach", or "unknown action %d".
std::string actionToString(int code);
// "stopped", "running", "restarting", or "unknown state %d".
std::string workerStateToString(int state);

// A managed unit's control. The requests to the running unit (configuration, network, standby, events,
// metadata) run in their callers' tasks and mostly act only while the unit is "ready".
class managedControl : public unitControl, public metadataOperator {
 public:
  // The location while the unit is "ready"; else "unit is offline".
  virtual platform::Result<std::string> getLocation() const = 0;
};

std::shared_ptr<managedControl> newManagedUnit(Unit unit, std::shared_ptr<log::Logger> logger,
                                               storage::Storage& files, std::shared_ptr<Notifier> reporter,
                                               std::shared_ptr<processControl> procs,
                                               std::function<std::string()> location,
                                               std::shared_ptr<Forwarder> services,
                                               clockFunc now = systemNow);

}  // namespace ovmera::units
