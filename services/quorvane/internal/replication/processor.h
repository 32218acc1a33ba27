// The runner of replication runs as the replication service uses it. One run at a time; only the latest run
// is remembered, and a run goes on after the request that started it has ended. The runner is made with the
// rule repository, the directory and the account server that its runs use.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/context.h"
#include "platform/error.h"

namespace quorvane::replication {

// "replication process not found": not the latest run, or no run since start.
extern const platform::Error ErrProcessNotFound;
// "replication process already exists": a run is created or running.
extern const platform::Error ErrProcessExists;

struct ProcessConfig {
  // Empty: every rule; otherwise a run for these objects only.
  std::vector<std::string> ObjectIDs;
};

struct ProcessResult {
  bool Finished = false;
  std::vector<platform::Error> Errors;
};

class Processor {
 public:
  virtual ~Processor() = default;
  // The new run's identifier; ErrProcessExists while another runs.
  virtual platform::Result<boost::uuids::uuid> StartProcess(const platform::Context& ctx,
                                                            ProcessConfig config) = 0;
  // Whether the run has not finished yet; ErrProcessNotFound for any identifier but the latest run's.
  virtual platform::Result<bool> IsProcessRunning(const platform::Context& ctx,
                                                  const boost::uuids::uuid& id) = 0;
  // Whether the run finished and the errors it recorded; ErrProcessNotFound as above.
  virtual platform::Result<ProcessResult> GetProcessResult(const platform::Context& ctx,
                                                           const boost::uuids::uuid& id) = 0;
};

}  // namespace quorvane::replication
