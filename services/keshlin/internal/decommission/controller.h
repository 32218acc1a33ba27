// The tenant decommission job: pulls "provisioning" tasks from a task-manager queue one at a time, deletes
// every credential of a tenant named by a "tenant.delete" event, and reports each task back as completed.
//
//   auto job = PLATFORM_TRY(decommission::NewController({.TaskManagerURL = url, .QueueName = queue, ...}));
//   job->ServeDecommissionEvents(platform::Context::Background());
//   ...
//   job->Stop();  // the loop ends at its next wait; destroying the controller waits for it
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/decommission/tm/client.h"
#include "keshlin/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::decommission {

inline constexpr platform::Duration kDefaultTaskPullTimeout = std::chrono::minutes(5);
inline constexpr platform::Duration kDefaultFailedDecommissionRoundDelay = std::chrono::seconds(60);
// The time limit of a task-manager request; a pull may take its hold on top.
inline constexpr platform::Duration kTaskManagerRequestTimeout = std::chrono::seconds(10);

struct Settings {
  std::string TaskManagerURL;
  std::string QueueName;
  std::string TaskPullTimeout;               // duration text; empty: 5 minutes
  std::string FailedDecommissionRoundDelay;  // duration text; empty: 60 s
  std::shared_ptr<skelmar::Skelmar> Logger;
  std::shared_ptr<platform::http::Transport> Transport;
  std::shared_ptr<storage::Storage> Storage;
  std::string ServiceName;
  std::string NodeID;
  std::shared_ptr<sevrane::metrics::MetricsFactory> Metrics;  // none: no request summary
};

class Controller {
 public:
  virtual ~Controller() = default;
  // The pull's hold time and the wait after a failed pass, each 90 to 100 % of its setting.
  virtual platform::Duration TaskPullTimeout() const = 0;
  virtual platform::Duration FailedDecommissionRoundDelay() const = 0;
  // Starts the loop on a thread of its own with ctx for the requests and deletions; a second call does
  // nothing.
  virtual void ServeDecommissionEvents(const platform::Context& ctx) = 0;
  // Ends the loop at its next wait without interrupting a pass; later calls do nothing.
  virtual void Stop() = 0;
};

// Fails with "malformed taskPullTimeout value '%s'" or "malformed failedDecommissionRoundDelay value '%s'".
platform::Result<std::unique_ptr<Controller>> NewController(Settings settings);

}  // namespace keshlin::decommission
