// The program's own pieces behind app.h: the configuration file, the command line and the closers. Private
// to the program and its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivant/brivant.h"
#include "pavlet/config.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "quorvane/internal/app/app.h"
#include "quorvane/internal/ds/service.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"

namespace quorvane::app {

// The graceful HTTP shutdown's bound when the file sets none: below the agent core's kill time-out.
inline constexpr platform::Duration kDefaultShutdownTimeout = std::chrono::seconds(30);

struct ReplicationConfig {
  std::uint32_t ExportBatchSize = 0;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("export_batch_size", &ReplicationConfig::ExportBatchSize));
  }
};

// The configuration file. Unknown keys are ignored, missing ones are zero.
struct config {
  tolvik::config::Config Tolvik;
  pavlet::Config HTTP;
  bool Swagger = false;
  brivant::Config Databases;
  ds::Config DirectoryService;
  ReplicationConfig Replication;
  // The bound of the graceful HTTP shutdown; absent: kDefaultShutdownTimeout, "0s": none.
  std::optional<platform::Duration> ShutdownTimeout;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        Field("tolvik", &config::Tolvik), Field("http", &config::HTTP), Field("swagger", &config::Swagger),
        Field("databases", &config::Databases), Field("directory_service", &config::DirectoryService),
        Field("replication", &config::Replication), Field("shutdown_timeout", &config::ShutdownTimeout));
  }
};

// The one option -config (also --config, -config=path); -h prints the usage and succeeds with no path.
platform::Result<std::string> parseConfigPath(const std::vector<std::string>& args);

// Reads the file (joined onto the unit's configuration folder in unit mode), parses it, puts the log file
// under the unit's log folder in unit mode and checks the TLS files.
platform::Result<config> loadConfig(const std::string& path, const unit::Config& unit);

}  // namespace quorvane::app
