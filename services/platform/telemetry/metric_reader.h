// Metric readers collect a meter provider's metrics: on demand (ManualReader, for tests and pull endpoints)
// or every interval into a metric exporter (PeriodicReader). Every instrument's temporality is cumulative.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/telemetry/metric_data.h"

namespace platform::telemetry {

// "telemetry: reader is not registered" and "telemetry: reader is shut down".
extern const Error ErrReaderNotRegistered;
extern const Error ErrReaderShutdown;

// What a meter provider gives its readers. Callback failures are reported through the error handler and the
// collection goes on.
class MetricProducer {
 public:
  virtual ~MetricProducer() = default;
  virtual ResourceMetrics Produce(const Context& ctx) = 0;
};

class MetricReader {
 public:
  virtual ~MetricReader() = default;
  // Called once by the meter provider that this reader reads.
  virtual Result<void> Register(std::shared_ptr<MetricProducer> producer) = 0;
  virtual Result<void> ForceFlush(const Context& ctx) = 0;
  // Later calls do nothing; afterwards collections fail with ErrReaderShutdown.
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

class MetricExporter {
 public:
  virtual ~MetricExporter() = default;
  // ctx bounds the export. Calls come from one thread at a time.
  virtual Result<void> Export(const Context& ctx, const ResourceMetrics& metrics) = 0;
  virtual Result<void> ForceFlush(const Context& ctx) = 0;
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

namespace detail {
// A producer slot shared by the readers: registration once, collection until shutdown.
class ProducerSlot {
 public:
  Result<void> Register(std::shared_ptr<MetricProducer> producer);
  Result<ResourceMetrics> Collect(const Context& ctx);
  // Returns false when it was already shut down.
  bool Shutdown();

 private:
  std::mutex mu_;
  std::shared_ptr<MetricProducer> producer_;
  bool shut_down_ = false;
};
}  // namespace detail

class ManualReader final : public MetricReader {
 public:
  Result<void> Register(std::shared_ptr<MetricProducer> producer) override { return slot_.Register(std::move(producer)); }
  Result<ResourceMetrics> Collect(const Context& ctx) { return slot_.Collect(ctx); }
  Result<void> ForceFlush(const Context&) override { return {}; }
  Result<void> Shutdown(const Context&) override;

 private:
  detail::ProducerSlot slot_;
};

// A zero field takes its OTEL_METRIC_EXPORT_* environment variable (milliseconds), else the default shown.
struct PeriodicReaderOptions {
  Duration interval{};  // OTEL_METRIC_EXPORT_INTERVAL, 60 s between two collections
  Duration timeout{};   // OTEL_METRIC_EXPORT_TIMEOUT, 30 s for one collection and export

  PeriodicReaderOptions Resolved() const;
};

class PeriodicReader final : public MetricReader {
 public:
  explicit PeriodicReader(std::shared_ptr<MetricExporter> exporter, PeriodicReaderOptions options = {});
  ~PeriodicReader() override;

  Result<void> Register(std::shared_ptr<MetricProducer> producer) override { return slot_.Register(std::move(producer)); }
  // Collects and exports now, then flushes the exporter.
  Result<void> ForceFlush(const Context& ctx) override;
  // Stops the schedule, exports a last time and shuts the exporter down.
  Result<void> Shutdown(const Context& ctx) override;

  const PeriodicReaderOptions& Options() const { return options_; }

 private:
  void Run();
  Result<void> CollectAndExport(const Context& ctx);
  Result<void> CollectAndExportLocked(const Context& ctx);

  std::shared_ptr<MetricExporter> exporter_;
  const PeriodicReaderOptions options_;
  detail::ProducerSlot slot_;
  std::mutex export_mu_;  // one collection and export at a time
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace platform::telemetry
