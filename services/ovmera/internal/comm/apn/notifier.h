// What the tunnel reports of its peers' streams: joined when a stream starts, alive on some of its
// heartbeats, left when it ends. Versions grow within a stream, so a receiver can order the reports.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time.h"

namespace ovmera::comm::apn {

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual void DeviceJoined(const std::string& id, platform::Time at, std::int64_t version) = 0;
  virtual void DeviceAlive(const std::string& id, platform::Time at, std::int64_t version) = 0;
  virtual void DeviceLeft(const std::string& id, platform::Time at, std::int64_t version) = 0;
};

}  // namespace ovmera::comm::apn
