// The watchdog's observer: told after every watchdog cycle.
#pragma once

#include "common/noncopyable.h"

namespace Http {

class MonitorCallback : public Common::NonCopyable {
 public:
  virtual ~MonitorCallback() = default;
  virtual void OnWatchdogCycle() = 0;
};

}  // namespace Http
