// The program's configuration file as a record: what it holds, apart from reading it (load_config.h). Private
// to the program, its tests and its fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "brivant/config.h"
#include "pavlet/config.h"
#include "platform/duration.h"
#include "platform/record.h"
#include "quorvane/internal/ds/config.h"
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

}  // namespace quorvane::app
