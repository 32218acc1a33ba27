/*
 * Carries log records from LoggerProvider::Emit to an exporter. Emit trims and stamps the record
 * on the calling thread, then shares one immutable copy with the processors; BatchLogProcessor
 * puts it in a BatchQueue, whose own thread calls the exporter. Shutdown runs the same way down:
 * the provider closes its processors, and the batch processor drains its queue before it closes
 * the exporter.
 */
#include "platform/telemetry/log.h"

#include <algorithm>

#include "platform/telemetry/detail/text.h"

namespace platform::telemetry {

BatchLogProcessorOptions BatchLogProcessorOptions::Resolved() const {
  BatchLogProcessorOptions o = *this;
  if (o.max_queue_size == 0) o.max_queue_size = detail::EnvPositive("OTEL_BLRP_MAX_QUEUE_SIZE").value_or(2048);
  if (o.export_interval <= Duration::zero()) {
    o.export_interval = detail::EnvMillis("OTEL_BLRP_SCHEDULE_DELAY").value_or(std::chrono::seconds(1));
  }
  if (o.export_timeout <= Duration::zero()) {
    o.export_timeout = detail::EnvMillis("OTEL_BLRP_EXPORT_TIMEOUT").value_or(std::chrono::seconds(30));
  }
  if (o.max_export_batch_size == 0) {
    o.max_export_batch_size = detail::EnvPositive("OTEL_BLRP_MAX_EXPORT_BATCH_SIZE").value_or(512);
  }
  // Must come after both sizes are settled. With a queue of 100 and no batch size set, 512 is
  // lowered to 100; a larger batch could never fill, so the queue would not wake its worker for
  // size.
  o.max_export_batch_size = std::min(o.max_export_batch_size, o.max_queue_size);
  return o;
}

BatchLogProcessor::BatchLogProcessor(std::shared_ptr<LogExporter> exporter, BatchLogProcessorOptions options)
    : exporter_(std::move(exporter)), options_(options.Resolved()) {
  queue_ = std::make_unique<detail::BatchQueue<std::shared_ptr<const LogRecord>>>(
      detail::BatchQueueOptions{
          .max_queue_size = options_.max_queue_size,
          .schedule_delay = options_.export_interval,
          .export_timeout = options_.export_timeout,
          .max_export_batch_size = options_.max_export_batch_size,
          .when_full = detail::WhenFull::kDropOldest,
      },
      [exporter = exporter_](const Context& ctx, LogBatch& batch) { return exporter->Export(ctx, batch); });
}

// After an explicit Shutdown this does nothing more, because Stop then returns false.
BatchLogProcessor::~BatchLogProcessor() { (void)Shutdown(Context::Background()); }

void BatchLogProcessor::OnEmit(std::shared_ptr<const LogRecord> record) { queue_->Push(std::move(record)); }

std::uint64_t BatchLogProcessor::Dropped() const { return queue_->Dropped(); }

Result<void> BatchLogProcessor::ForceFlush(const Context& ctx) { return queue_->Flush(ctx); }

Result<void> BatchLogProcessor::Shutdown(const Context& ctx) {
  auto stopped = queue_->Stop(ctx);
  // Stop gives false when an earlier call already stopped the queue, so the exporter is shut down
  // once. An error from Stop is not that case and goes on to close the exporter.
  if (stopped && !*stopped) return {};
  auto closed = exporter_->Shutdown(ctx);
  // A failed drain is reported ahead of the exporter's own result.
  if (!stopped) return Fail(stopped.error());
  return closed;
}

std::string TruncateUTF8(std::string s, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes (10xxxxxx) belong to the character before them.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    // Reached only at the first byte of a character, so the cut never splits one. For "aéb" (four
    // bytes) and n = 2, the count is 2 at index 3, and the first three bytes, "aé", are kept.
    if (chars == n) {
      s.resize(i);
      return s;
    }
    ++chars;
  }
  return s;
}

namespace {

// Walks lists and maps recursively and shortens the texts inside in place; map keys and values
// that are not text stay as they are.
void LimitValue(AnyValue& v, std::size_t length) {
  if (auto* s = std::get_if<std::string>(&v.value)) {
    *s = TruncateUTF8(std::move(*s), length);
  } else if (auto* list = std::get_if<AnyValue::List>(&v.value)) {
    for (auto& item : *list) LimitValue(item, length);
  } else if (auto* map = std::get_if<AnyValue::Map>(&v.value)) {
    for (auto& kv : *map) LimitValue(kv.value, length);
  }
}

std::shared_ptr<const Resource> ProviderResource(const std::optional<Resource>& configured) {
  if (configured) return std::make_shared<const Resource>(*configured);
  auto env = EnvironmentResource();
  return std::make_shared<const Resource>(MergeResources(Resource::Default(), env.resource).resource);
}

}  // namespace

LoggerProvider::LoggerProvider(LoggerProviderOptions options)
    : resource_(ProviderResource(options.resource)),
      processors_(std::move(options.processors)),
      limits_(options.limits) {}

// Relaxed order is enough because the flag publishes no other data. An Emit that passes just
// before a Shutdown is still refused by a batch queue that is stopping.
bool LoggerProvider::Enabled() const { return !shut_down_.load(std::memory_order_relaxed) && !processors_.empty(); }

void LoggerProvider::Emit(const InstrumentationScope& scope, LogRecord record) {
  if (!Enabled()) return;
  if (limits_.attribute_count > 0 && record.attributes.size() > static_cast<std::size_t>(limits_.attribute_count)) {
    // Counted before the resize, which loses the old size: 130 attributes under a limit of 128 add
    // 2 to what the caller had already dropped.
    record.dropped_attributes += static_cast<int>(record.attributes.size()) - limits_.attribute_count;
    record.attributes.resize(static_cast<std::size_t>(limits_.attribute_count));
  }
  if (limits_.attribute_value_length > 0) {
    for (auto& kv : record.attributes) LimitValue(kv.value, static_cast<std::size_t>(limits_.attribute_value_length));
  }
  if (record.observed_timestamp == Time{}) record.observed_timestamp = std::chrono::system_clock::now();
  record.resource = resource_;
  record.scope = scope;
  // From here on the record is const and shared, so processors can hold it across threads without
  // copying it.
  auto shared = std::make_shared<const LogRecord>(std::move(record));
  for (const auto& p : processors_) p->OnEmit(shared);
}

Result<void> LoggerProvider::ForceFlush(const Context& ctx) {
  Result<void> first;
  for (const auto& p : processors_) {
    // A failure does not end the loop: each processor is flushed, and the first error is the one
    // returned.
    if (auto r = p->ForceFlush(ctx); !r && first) first = r;
  }
  return first;
}

Result<void> LoggerProvider::Shutdown(const Context& ctx) {
  // The exchange lets one caller through; later or concurrent calls return success at once,
  // without waiting for the first to finish.
  if (shut_down_.exchange(true)) return {};
  Result<void> first;
  for (const auto& p : processors_) {
    if (auto r = p->Shutdown(ctx); !r && first) first = r;
  }
  return first;
}

}  // namespace platform::telemetry
