// The replication processor: one run at a time exports the users and groups that the rules of the current
// registration select, in batches, to the account server, and then closes the run there.
//
// A run is a pipeline of three stages joined by queues that hold one item each (rules, then objects, then
// batches), so memory stays at one batch being gathered and one being sent whatever the directory's size.
// A fourth task collects the stages' errors and finalises the run. The run does not follow the caller's
// cancellation: it ends by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "quorvane/internal/replication/processor.h"
#include "skelmar/skelmar.h"

namespace quorvane::replication::processor {

inline constexpr std::uint32_t kDefaultExportBatchSize = 100;
inline constexpr std::uint32_t kMaxExportBatchSize = 1000;

class process;

class Processor final : public replication::Processor {
 public:
  Processor(std::shared_ptr<skelmar::Skelmar> l, std::uint32_t exportBatchSize);

  platform::Result<boost::uuids::uuid> StartProcess(const platform::Context& ctx, ProcessConfig config) override;
  platform::Result<bool> IsProcessRunning(const platform::Context& ctx, const boost::uuids::uuid& id) override;
  platform::Result<ProcessResult> GetProcessResult(const platform::Context& ctx,
                                                   const boost::uuids::uuid& id) override;

  std::uint32_t ExportBatchSize() const { return batch_; }

 private:
  std::shared_ptr<skelmar::Skelmar> l_;
  std::uint32_t batch_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<process> current_;
};

// Without a logger one writing to standard output is made. A batch size of 0 becomes 100 and one above 1000
// becomes 1000, each with a WARN log.
std::shared_ptr<Processor> New(std::shared_ptr<skelmar::Skelmar> l, std::uint32_t exportBatchSize);

}  // namespace quorvane::replication::processor
