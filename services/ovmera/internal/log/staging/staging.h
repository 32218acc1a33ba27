// Log staging: the structured records that units post to the agent core's logger API are queued, kept in
// memory or in two buffer files in the data folder, and uploaded in size-limited batches to the management
// server's logger endpoint. What the buffer files still hold survives a restart.
//
//   auto stager = std::make_shared<staging::Stager>();
//   stager->Persistent = true;
//   stager->Logger = logger;
//   stager->Wire(proxy);                            // the agent core's forwarder
//   PLATFORM_TRY(stager->Start(serverURL, "/api/logger/v1/structured", agentID, tokenFunc));
//   staging::Logger api(stager, log::Level::Info);  // the JSONLogger of the logger API
//   api.LogJSON(record);                            // never waits; a full queue drops and counts
//   stager->Shutdown(ctx);                          // last upload until ctx ends (FlushOnShutdown)
//
// Each record becomes one JSON line with sorted keys plus "localTime", "agentID" and "unit". A request body
// ends at a line boundary soon after passing the soft limit and never exceeds the hard limit; a line longer
// than the hard limit is dropped and counted. Only a 200 answer accepts a request; after a refused one the
// next upload resumes with that request, so nothing accepted is sent again while the stager runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ovmera/internal/comm/forwarder.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/http/message.h"

namespace ovmera::log::staging {

// The access token for the management server.
using AuthFunc = std::function<platform::Result<std::string>()>;

// The target of the current registration.
struct Options {
  std::string TargetAddress;
  std::string TargetEndpoint;
  std::string AgentID;
  AuthFunc Auth;
};

class Logger;

class Stager {
 public:
  Stager();
  // Stops without a last upload.
  ~Stager();
  Stager(const Stager&) = delete;
  Stager& operator=(const Stager&) = delete;

  // File mode (two buffer files) when true, memory mode when false.
  bool Persistent = false;
  // Queue capacity; 0 or less: 10000.
  int MaxMemLines = 0;
  // Upload period; 0 or less: 5 s.
  platform::Duration BatchDelay{0};
  // Request body limits in bytes; soft 0 or less: 524288; hard below soft: soft + 262144.
  int RequestSizeSoftLimit = 0;
  int RequestSizeHardLimit = 0;
  // Try a last upload when shutting down.
  bool FlushOnShutdown = false;
  // The stager's own messages; none: nothing is logged.
  std::shared_ptr<log::Logger> Logger;

  // Once, before Start: the way out for the uploads.
  void Wire(std::shared_ptr<comm::Forwarder> services) { services_ = std::move(services); }

  // Starts staging for the target (restarts when started). Fails without auth ("log stager: auth func is
  // nil") or when the buffer files cannot be prepared; the stager is then stopped.
  platform::Result<void> Start(std::string_view targetAddress, std::string_view targetEndpoint,
                               std::string_view agentID, AuthFunc auth);
  // Stops without a last upload; a stopped stager succeeds at once.
  platform::Result<void> Stop();
  // Stops; with FlushOnShutdown a last upload is retried every 500 ms until it succeeds or ctx ends.
  platform::Result<void> Shutdown(const platform::Context& ctx);

  // Records not staged (full queue, over-long lines, the oldest of a full memory batch) or whose upload
  // failed.
  std::int64_t SkippedCount() const;

  struct Impl;

 private:
  friend class staging::Logger;
  // Stages message on the caller's thread; never waits.
  void bufferMessage(log::Message message);

  std::shared_ptr<comm::Forwarder> services_;
  std::unique_ptr<Impl> impl_;
};

// The JSONLogger that the logger API uses while staging is on.
class Logger final : public log::JSONLogger {
 public:
  Logger(std::shared_ptr<staging::Stager> stager, log::Level level);

  log::Level Level() const override;
  // Stages message when its level is at or above the logger's.
  void LogJSON(log::Message message) const override;
  void SetLevel(log::Level level) override;

 private:
  std::map<std::string, nlohmann::json> fields_;
  std::shared_ptr<std::atomic<std::int32_t>> lvl_;
  std::shared_ptr<staging::Stager> stager_;
};

}  // namespace ovmera::log::staging
