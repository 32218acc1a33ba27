#include "ovmera/internal/units/restart.h"

#include <chrono>

namespace ovmera::units {

platform::Time systemNow() {
  return std::chrono::system_clock::now();
}

std::int64_t intervalCounter::count() {
  const auto now = now_();
  while (!timestamps_.empty() && now - timestamps_.front() >= interval_) timestamps_.pop_front();
  timestamps_.push_back(now);
  return static_cast<std::int64_t>(timestamps_.size());
}

void intervalCounter::decrement() {
  if (!timestamps_.empty()) timestamps_.pop_back();
}

platform::Result<Duration> restartPolicy::scheduleRestart() {
  const std::int64_t max = settings_.MaxAttempts;
  if (max == 0) {
    logger_->Debugf("schedule next restart after %v", settings_.AttemptDelay);
    return settings_.AttemptDelay;
  }
  const std::int64_t count = counter_.count();
  if (count > max - 1) {
    logger_->Infof("maximum attempt count (%d) reached", max);
    counter_.reset();
    return platform::Fail(platform::Errorf("maximum retries attempt count reached %d", max));
  }
  logger_->Debugf("schedule next restart after %v, attempts left %d", settings_.AttemptDelay, max - count);
  return settings_.AttemptDelay;
}

}  // namespace ovmera::units
