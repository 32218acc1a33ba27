/*
 * Collects exported spans in memory under one mutex until Shutdown makes further exports fail;
 * what was collected stays readable afterwards.
 */
#include "platform/telemetry/in_memory_exporter.h"

namespace platform::telemetry {

Result<void> InMemorySpanExporter::ExportSpans(const Context&, const SpanBatch& batch) {
  std::lock_guard lock(mu_);
  // Checked before counting, so a refused batch changes neither exports_ nor spans_.
  if (shut_down_) return Fail(ErrProcessorShutdown);
  ++exports_;
  spans_.insert(spans_.end(), batch.begin(), batch.end());
  return {};
}

Result<void> InMemorySpanExporter::Shutdown(const Context&) {
  std::lock_guard lock(mu_);
  shut_down_ = true;
  return {};
}

SpanBatch InMemorySpanExporter::GetSpans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

std::size_t InMemorySpanExporter::Exports() const {
  std::lock_guard lock(mu_);
  return exports_;
}

bool InMemorySpanExporter::IsShutdown() const {
  std::lock_guard lock(mu_);
  return shut_down_;
}

// Leaves shut_down_ as it is: an exporter that was shut down still refuses spans after this.
void InMemorySpanExporter::Reset() {
  std::lock_guard lock(mu_);
  spans_.clear();
  exports_ = 0;
}

}  // namespace platform::telemetry
