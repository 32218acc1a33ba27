// A span exporter that keeps what it is given, for tests.
#pragma once

#include <mutex>

#include "platform/telemetry/span_processor.h"

namespace platform::telemetry {

class InMemorySpanExporter final : public SpanExporter {
 public:
  Result<void> ExportSpans(const Context& ctx, const SpanBatch& batch) override;
  Result<void> Shutdown(const Context& ctx) override;

  // The spans exported so far, in export order.
  SpanBatch GetSpans() const;
  // The number of ExportSpans calls so far.
  std::size_t Exports() const;
  bool IsShutdown() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  SpanBatch spans_;
  std::size_t exports_ = 0;
  bool shut_down_ = false;
};

}  // namespace platform::telemetry
