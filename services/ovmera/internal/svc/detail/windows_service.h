// The glue between the service object and the service manager: the reported state machine.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ovmera/internal/log/log.h"
#include "platform/error.h"
#include "platform/os/service_manager.h"

namespace ovmera::svc {

class windowsService {
 public:
  std::string name;
  platform::os::StatusHandle statusHandle;
  platform::os::ServiceStatus status;
  std::function<platform::Result<void>()> startCallback;
  std::function<platform::Result<void>()> stopCallback;
  std::shared_ptr<std::promise<void>> stopEvent = std::make_shared<std::promise<void>>();
  std::shared_ptr<log::Logger> logger;

  // The failure of startCallback, reported as the service-specific exit code 1.
  std::optional<platform::Error> startFailure;

  // Connects to the service manager and returns when the service has stopped; a failed start is returned
  // once the stopped state is reported.
  platform::Result<void> Run();
  void serviceMain();
  std::uint32_t ctrlHandler(std::uint32_t control);
  bool reportStatus();

 private:
  void setState(std::uint32_t state, std::uint32_t accepted);
  std::mutex mx;
};

}  // namespace ovmera::svc
