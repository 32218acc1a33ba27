// The restart policy of a managed unit: after an unexpected stop the unit is started again after
// `attempt-delay`, unless `max-attempts` stops fell within the sliding window of `attempt-interval`, when
// it is given up as failed. The worker owns the timers; the policy only decides and counts.
//
//   restartPolicy policy(unit.RestartPolicy, logger, clock);
//   if (auto delay = policy.scheduleRestart()) armRestartTimer(*delay);   // worker state "restarting"
//   else failUnit(delay.error());      // "maximum retries attempt count reached 3"
//   ...
//   policy.unscheduled();  // a stop during the delay: the cancelled attempt is not counted
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "ovmera/internal/log/log.h"
#include "ovmera/internal/units/unit.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/time.h"

namespace ovmera::units {

using clockFunc = std::function<platform::Time()>;
// The wall clock.
platform::Time systemNow();

// Attempts within a sliding window, oldest first.
class intervalCounter {
 public:
  intervalCounter(Duration interval, clockFunc now) : interval_(interval), now_(std::move(now)) {}
  // Drops the attempts at least `interval` old, adds one now and answers how many there are.
  std::int64_t count();
  // Drops the newest attempt, if any.
  void decrement();
  void reset() { timestamps_.clear(); }

 private:
  Duration interval_;
  clockFunc now_;
  std::deque<platform::Time> timestamps_;
};

class restartPolicy {
 public:
  restartPolicy(const RestartPolicy& settings, std::shared_ptr<const log::Logger> logger, clockFunc now)
      : settings_(settings), logger_(std::move(logger)), counter_(settings.AttemptInterval, std::move(now)) {}
  // The delay to arm the restart timer with, or, when this stop is the `max-attempts`-th in the window,
  // "maximum retries attempt count reached %d" with the count cleared.
  platform::Result<Duration> scheduleRestart();
  // A scheduled restart was cancelled: its attempt does not count.
  void unscheduled() { counter_.decrement(); }

 private:
  RestartPolicy settings_;
  std::shared_ptr<const log::Logger> logger_;
  intervalCounter counter_;
};

}  // namespace ovmera::units
