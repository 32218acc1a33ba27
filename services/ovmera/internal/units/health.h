// Health checks: a task that polls a unit's location followed by its health endpoint through the
// Forwarder, the first check at once and then one per interval, never two at a time, and hands each outcome
// to a callback. The task ends when its context is cancelled or when the callback returns
// errStopHealthcheck (found by identity, also inside wrapped errors).
//
//   auto hc = startHealthcheck(ctx, 10s, 5s, unit.Location + unit.Healthcheck.Endpoint, fwd, logger,
//                              managedHealthcheckCallback(...));
//   hc->Close();        // cancels, does not wait
//   hc->Done().Wait();  // ended
//
// The callbacks count consecutive failures (a transport error, a time-out or a status other than 200 and
// 204) and act once the count passes `max-failures`: a managed unit's offers a stop event to its worker,
// an unmanaged unit's changes its state to "stopped" ("ready" again on the next success).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/units/requests.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace ovmera::units {

using platform::Duration;

// "stop healthcheck": returned by a callback to end its health check.
extern const platform::Error& errStopHealthcheck;

// (check context, transport failure or none, response or none); the response body is the callback's to read.
using healthcheckCallback = std::function<platform::Result<void>(
    const platform::Context&, const std::optional<platform::Error>&, platform::http::Response*)>;

struct healthcheckConfig {
  Duration interval{};
  Duration timeout{};  // 0: none
  std::string path;    // the full URL polled
  std::shared_ptr<Forwarder> services;
  std::shared_ptr<const log::Logger> logger;
  healthcheckCallback callback;
};

class healthcheck {
 public:
  virtual ~healthcheck() = default;
  // Cancels the task; does not wait.
  virtual void Close() = 0;
  // Done once the task has ended.
  virtual platform::Context Done() const = 0;
};

// Starts the task under a cancellable child of ctx and returns at once. A negative interval is replaced by
// 10 s with a warning.
std::shared_ptr<healthcheck> startHealthcheck(const platform::Context& ctx, Duration interval,
                                              Duration timeout, std::string path,
                                              std::shared_ptr<Forwarder> services,
                                              std::shared_ptr<const log::Logger> logger,
                                              healthcheckCallback callback);

// Offers a health event to the worker (1: stop and restart, 0: stop and stay stopped) until it is taken or
// the context ends; whether it was taken. A callback whose event was not taken goes on checking.
using healthEventOffer = std::function<bool(const platform::Context&, int event)>;

// The managed unit's callback. onDemand reads `on-demand-start` under the unit's lock; isInactive(reported)
// answers whether the unit was found inactive twice in a row with no request in between.
healthcheckCallback managedHealthcheckCallback(std::shared_ptr<const log::Logger> logger,
                                               std::int64_t maxFailures, healthEventOffer offer,
                                               std::function<bool()> onDemand,
                                               std::function<bool(bool reported)> isInactive);

// The unmanaged unit's callback: changeState("ready") on every success, changeState("stopped") once the
// failures pass the limit while online; it never ends the health check.
healthcheckCallback unmanagedHealthcheckCallback(std::shared_ptr<const log::Logger> logger,
                                                 std::int64_t maxFailures,
                                                 std::function<void(const std::string& state)> changeState);

}  // namespace ovmera::units
