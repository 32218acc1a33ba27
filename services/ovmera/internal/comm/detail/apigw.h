// The settings of the announcement to the local API gateway (etc/apigw.yaml) and what they resolve to.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/record.h"

namespace ovmera::comm {

struct registerConfig {
  bool Enabled = false;
  std::string Service;     // name of the plain HTTP server's announcement
  std::string ApnService;  // name of the tunnel endpoint's announcement
  std::string Pipe;        // the gateway's named pipe
  int Retries = 0;         // extra attempts after the first; 0: 10
  std::string Delay;       // between attempts; empty: 1s; only whole seconds count
  static constexpr auto Fields() {
    using C = registerConfig;
    return platform::Fields(platform::Field("enabled", &C::Enabled), platform::Field("service", &C::Service),
                            platform::Field("apn-service", &C::ApnService), platform::Field("pipe", &C::Pipe),
                            platform::Field("retries", &C::Retries), platform::Field("delay", &C::Delay));
  }
};

struct registerAttempts {
  int attempts = 0;
  int delaySeconds = 0;
};

// The number of attempts and the whole seconds between them; a delay that is no duration is
// "parse delay: %w". A negative delay waits nothing, one beyond the int range waits the most it can.
platform::Result<registerAttempts> resolveAttempts(const registerConfig& config);

}  // namespace ovmera::comm
