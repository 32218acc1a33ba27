// The replication processor: one run at a time exports the users and groups that the rules of the current
// registration select, in batches, to the account server, and then closes the run there.
//
// The processor is made once with its neighbours (the rule repository, the directory, the account server),
// which New checks. A run is one task of the processor's and, inside it, an error group of stages joined by
// bounded queues: the rules stage hands on one rule at a time; a few lookups ask the directory for the rules'
// objects, several rules at once; the objects stage takes their answers in the rules' order and hands on one
// export record at a time; the export stage gathers batches of the batch size and hands each over to the
// one batch sender, which sends them one after the other while the next is gathered. Memory so stays at a
// few rules' answers, one batch being gathered and one being sent, whatever the directory's size. Errors of
// single rules and batches are recorded and the run goes on; a failure of the rules or an answer that stops
// the export fails the group, which ends the run. The run task then finalises the run on the account server
// and records the outcome. The directory questions of one run are asked under a work scope
// (platform/scope.h) that ends with the run, so that they share what the directory keeps there for them
// (the registration, the bind credentials, bound connections), and the next run reads them anew.
//
// A run does not follow the caller's cancellation: it ends by itself, or when Close stops it. A stopped run
// ends as a failed one: its finalisation says so (when the account server answers within a bound), and Close
// returns only after the run task and its stages have ended, so nothing of the run writes afterwards.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvane/internal/replication/client/account_server.h"
#include "quorvane/internal/replication/ds/service.h"
#include "quorvane/internal/replication/processor.h"
#include "quorvane/internal/replication/storage/repository.h"
#include "skelmar/skelmar.h"

namespace quorvane::replication::processor {

inline constexpr std::uint32_t kDefaultExportBatchSize = 100;
inline constexpr std::uint32_t kMaxExportBatchSize = 1000;

// "replication processor closed": a start after Close.
extern const platform::Error ErrProcessorClosed;

struct Config {
  std::shared_ptr<skelmar::Skelmar> Logger;  // none: one writing to standard output
  // 0 becomes 100 and one above 1000 becomes 1000, each with a WARN log.
  std::uint32_t ExportBatchSize = 0;
  std::shared_ptr<storage::Repository> Repo;
  std::shared_ptr<ds::Service> DSService;
  std::shared_ptr<client::AccountServer> AccSrvClient;
};

class Processor : public replication::Processor {
 public:
  std::uint32_t ExportBatchSize() const { return batch_; }
  // Stops the running process, if any, and waits until it has ended; later starts fail with
  // ErrProcessorClosed. A second call does nothing.
  virtual platform::Result<void> Close() = 0;

 protected:
  explicit Processor(std::uint32_t batch) : batch_(batch) {}

 private:
  std::uint32_t batch_;
};

// Fails with "processor config validate failed: ..." around ErrNotInitialized when the repository, the
// directory or the account-server client is missing (checked in this order).
platform::Result<std::shared_ptr<Processor>> New(Config config);

}  // namespace quorvane::replication::processor
