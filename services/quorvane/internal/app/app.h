// The connector program's frame: the command line, the configuration file, the construction of every
// service object in a fixed order, serving until a stop signal, and the orderly shutdown with its closers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brivant/brivant.h"
#include "pavlet/config.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/record.h"
#include "quorvane/internal/ds/service.h"
#include "quorvane/internal/server/http/server.h"
#include "quorvane/internal/unit/unit.h"
#include "skelmar/skelmar.h"
#include "tolvik/config/config.h"
#include "tolvik/tolvik.h"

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
    return platform::Fields(Field("tolvik", &config::Tolvik), Field("http", &config::HTTP),
                            Field("swagger", &config::Swagger), Field("databases", &config::Databases),
                            Field("directory_service", &config::DirectoryService),
                            Field("replication", &config::Replication),
                            Field("shutdown_timeout", &config::ShutdownTimeout));
  }
};

// A command line that the program refuses: the usage was printed, the program ends with status 2.
class UsageError final : public platform::ErrorImpl {
 public:
  explicit UsageError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// "flag: help requested": -h or -help; the usage was printed, the program ends with status 0.
extern const platform::Error ErrHelp;

// The one option -config (also --config, -config=path); -h prints the usage and succeeds with no path.
platform::Result<std::string> parseConfigPath(const std::vector<std::string>& args);

// Reads the file (joined onto the unit's configuration folder in unit mode), parses it, puts the log file
// under the unit's log folder in unit mode and checks the TLS files.
platform::Result<config> loadConfig(const std::string& path, const unit::Config& unit);

class closersManager {
 public:
  explicit closersManager(std::shared_ptr<skelmar::Skelmar> l) : l_(std::move(l)) {}
  void Add(std::string owner, std::function<platform::Result<void>()> close);
  // Runs the closers last first (failures logged), then closes the logger and returns its result.
  platform::Result<void> Close();

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::function<platform::Result<void>()>>> closers_;
  bool closed_ = false;
};

// The bootstrap logger: INFO, text, standard output, source at DEBUG, WARN, ERROR and FATAL.
std::shared_ptr<skelmar::Skelmar> BootstrapLogger();

class App {
 public:
  App(tolvik::TOLVIK root, std::unique_ptr<server::http::Server> srv, std::shared_ptr<closersManager> closers,
      std::shared_ptr<ds::Service> ds);
  // Serves until a stop signal (the signals must be blocked, platform::BlockStopSignals) or until
  // serving fails, then shuts down and closes.
  platform::Result<void> Run();
  // The same with the stop request coming from stop instead of a signal.
  platform::Result<void> Run(const platform::Context& stop);
  int Port() const { return srv_->Port(); }

 private:
  tolvik::TOLVIK root_;
  std::unique_ptr<server::http::Server> srv_;
  std::shared_ptr<closersManager> closers_;
  std::shared_ptr<ds::Service> ds_;
};

// Builds everything in its fixed order. On a failure after the closers exist, closers is set so that the
// caller releases what was opened.
platform::Result<std::unique_ptr<App>> New(const platform::Context& ctx, const std::vector<std::string>& args,
                                           std::shared_ptr<closersManager>& closers);

}  // namespace quorvane::app
