/*
 * Pulls metrics from a registered producer and, for the periodic reader, pushes them to an
 * exporter. Both readers collect through a slot that holds the producer until shutdown. The
 * periodic reader's worker thread, ForceFlush and Shutdown share one collect-and-export path,
 * serialised by the export lock, while a second mutex guards only the stop flag.
 */
#include "platform/telemetry/metric_reader.h"

#include "platform/format.h"
#include "platform/telemetry/detail/text.h"
#include "platform/telemetry/error_handler.h"

namespace platform::telemetry {

const Error ErrReaderNotRegistered = Error::New("telemetry: reader is not registered");
const Error ErrReaderShutdown = Error::New("telemetry: reader is shut down");

namespace detail {

Result<void> ProducerSlot::Register(std::shared_ptr<MetricProducer> producer) {
  std::lock_guard lock(mu_);
  if (producer_) return Failf("telemetry: reader is already registered with a meter provider");
  producer_ = std::move(producer);
  return {};
}

Result<ResourceMetrics> ProducerSlot::Collect(const Context& ctx) {
  std::shared_ptr<MetricProducer> producer;
  {
    // The lock covers only the copy: Produce may be slow, and the copy keeps the producer alive if
    // Shutdown resets the slot meanwhile.
    std::lock_guard lock(mu_);
    // Tested first, because Shutdown also empties the slot and would otherwise look like a missing
    // registration.
    if (shut_down_) return Fail(ErrReaderShutdown);
    if (!producer_) return Fail(ErrReaderNotRegistered);
    producer = producer_;
  }
  if (auto err = ctx.Err()) return Fail(*err);
  return producer->Produce(ctx);
}

bool ProducerSlot::Shutdown() {
  std::lock_guard lock(mu_);
  if (shut_down_) return false;
  shut_down_ = true;
  producer_.reset();
  return true;
}

}  // namespace detail

Result<void> ManualReader::Shutdown(const Context&) {
  slot_.Shutdown();
  return {};
}

PeriodicReaderOptions PeriodicReaderOptions::Resolved() const {
  PeriodicReaderOptions o = *this;
  if (o.interval <= Duration::zero()) {
    o.interval = detail::EnvMillis("OTEL_METRIC_EXPORT_INTERVAL").value_or(std::chrono::seconds(60));
  }
  if (o.timeout <= Duration::zero()) {
    o.timeout = detail::EnvMillis("OTEL_METRIC_EXPORT_TIMEOUT").value_or(std::chrono::seconds(30));
  }
  return o;
}

PeriodicReader::PeriodicReader(std::shared_ptr<MetricExporter> exporter, PeriodicReaderOptions options)
    : exporter_(std::move(exporter)), options_(options.Resolved()) {
  // Started in the body, once every member that Run uses has been constructed.
  worker_ = std::thread([this] { Run(); });
}

PeriodicReader::~PeriodicReader() {
  (void)Shutdown(Context::Background());
  worker_.join();
}

Result<void> PeriodicReader::CollectAndExport(const Context& ctx) {
  std::lock_guard lock(export_mu_);
  return CollectAndExportLocked(ctx);
}

Result<void> PeriodicReader::CollectAndExportLocked(const Context& ctx) {
  auto metrics = slot_.Collect(ctx);
  if (!metrics) return Fail(metrics.error());
  return exporter_->Export(ctx, *metrics);
}

void PeriodicReader::Run() {
  std::unique_lock lock(mu_);
  // False means the interval passed without a stop, so the first export comes one full interval
  // after construction.
  while (!wake_.wait_for(lock, options_.interval, [&] { return stopping_; })) {
    // Released while exporting, so that Shutdown can set the flag without waiting for the
    // exporter.
    lock.unlock();
    auto [ctx, cancel] = WithTimeout(Context::Background(), options_.timeout);
    auto r = CollectAndExport(ctx);
    cancel();
    // A reader not yet registered has nothing to export.
    if (!r && !Is(r.error(), ErrReaderNotRegistered) && !Is(r.error(), ErrReaderShutdown)) HandleError(r.error());
    lock.lock();
  }
}

Result<void> PeriodicReader::ForceFlush(const Context& ctx) {
  auto [bounded, cancel] = WithTimeout(ctx, options_.timeout);
  auto r = CollectAndExport(bounded);
  cancel();
  if (!r) return r;
  // The timeout covers only the collection and export; this flush is bounded by the caller's
  // context alone.
  return exporter_->ForceFlush(ctx);
}

Result<void> PeriodicReader::Shutdown(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};
    stopping_ = true;
  }
  wake_.notify_all();
  // Under the export lock throughout, so that no scheduled export reaches the exporter after its shutdown.
  std::lock_guard exporting(export_mu_);
  auto [bounded, cancel] = WithTimeout(ctx, options_.timeout);
  auto last = CollectAndExportLocked(bounded);
  cancel();
  // Closed only after the last collection, which would otherwise fail. A worker still waiting for
  // the export lock then gets ErrReaderShutdown, which Run ignores.
  slot_.Shutdown();
  auto closed = exporter_->Shutdown(ctx);
  // The exporter has been shut down by now even if the last export failed; that earlier error
  // takes precedence.
  if (!last && !Is(last.error(), ErrReaderNotRegistered)) return last;
  return closed;
}

}  // namespace platform::telemetry
