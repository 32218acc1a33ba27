// Log records for export: the record that log processors and exporters receive, the batch log processor and
// the logger provider that applies the record limits and hands records to its processors.
//
//   auto provider = std::make_shared<LoggerProvider>(LoggerProviderOptions{
//       .resource = resource,
//       .processors = {std::make_shared<BatchLogProcessor>(exporter)},
//       .limits = {.attribute_count = 128}});
//   provider->Emit(scope, std::move(record));   // only queues it
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/time.h"
#include "platform/trace.h"
#include "platform/telemetry/detail/batch_queue.h"
#include "platform/telemetry/resource.h"

namespace platform::telemetry {

struct AnyKeyValue;

// A log value: empty, a flag, a whole number, a real, a text, a list of values or a map (a list of keys with
// values, in their order).
struct AnyValue {
  using List = std::vector<AnyValue>;
  using Map = std::vector<AnyKeyValue>;
  std::variant<std::monostate, bool, std::int64_t, double, std::string, List, Map> value;
};

struct AnyKeyValue {
  std::string key;
  AnyValue value;
};

struct LogRecord {
  Time timestamp;
  Time observed_timestamp;
  int severity_number = 0;  // 1 (TRACE) to 24 (FATAL4); 0 unspecified
  std::string severity_text;
  AnyValue body;
  std::vector<AnyKeyValue> attributes;
  int dropped_attributes = 0;
  platform::SpanContext span_context;  // invalid when the record was made outside a span
  std::shared_ptr<const Resource> resource;
  InstrumentationScope scope;
};

using LogBatch = std::vector<std::shared_ptr<const LogRecord>>;

class LogExporter {
 public:
  virtual ~LogExporter() = default;
  // ctx bounds the export. Calls come from one thread at a time.
  virtual Result<void> Export(const Context& ctx, const LogBatch& batch) = 0;
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

class LogProcessor {
 public:
  virtual ~LogProcessor() = default;
  // Called on the logging thread; must not wait for an export.
  virtual void OnEmit(std::shared_ptr<const LogRecord> record) = 0;
  virtual Result<void> ForceFlush(const Context& ctx) = 0;
  virtual Result<void> Shutdown(const Context& ctx) = 0;
};

// A zero field takes its OTEL_BLRP_* environment variable, else the default shown. A batch size above the
// queue size is lowered to the queue size.
struct BatchLogProcessorOptions {
  std::size_t max_queue_size = 0;         // OTEL_BLRP_MAX_QUEUE_SIZE, 2048
  Duration export_interval{};             // OTEL_BLRP_SCHEDULE_DELAY (ms), 1 s
  Duration export_timeout{};              // OTEL_BLRP_EXPORT_TIMEOUT (ms), 30 s
  std::size_t max_export_batch_size = 0;  // OTEL_BLRP_MAX_EXPORT_BATCH_SIZE, 512

  BatchLogProcessorOptions Resolved() const;
};

// Queues records and exports them in batches from a thread of its own; a full queue drops its oldest record.
class BatchLogProcessor final : public LogProcessor {
 public:
  explicit BatchLogProcessor(std::shared_ptr<LogExporter> exporter, BatchLogProcessorOptions options = {});
  ~BatchLogProcessor() override;

  void OnEmit(std::shared_ptr<const LogRecord> record) override;
  Result<void> ForceFlush(const Context& ctx) override;
  Result<void> Shutdown(const Context& ctx) override;

  const BatchLogProcessorOptions& Options() const { return options_; }
  std::uint64_t Dropped() const;

 private:
  std::shared_ptr<LogExporter> exporter_;
  const BatchLogProcessorOptions options_;
  std::unique_ptr<detail::BatchQueue<std::shared_ptr<const LogRecord>>> queue_;
};

struct LogRecordLimits {
  // Most attributes kept (the first ones); 0 or less keeps all.
  int attribute_count = 128;
  // Most characters kept in a text value (also inside lists and maps); 0 or less keeps texts whole.
  int attribute_value_length = 0;
};

struct LoggerProviderOptions {
  // The default resource merged with the environment's when absent.
  std::optional<Resource> resource;
  std::vector<std::shared_ptr<LogProcessor>> processors;
  LogRecordLimits limits;
};

class LoggerProvider {
 public:
  explicit LoggerProvider(LoggerProviderOptions options = {});

  // Every level is exported while the provider is not shut down.
  bool Enabled() const;
  // Applies the limits, stamps the resource, scope and observed time, and hands the record to every processor.
  void Emit(const InstrumentationScope& scope, LogRecord record);
  const Resource& GetResource() const { return *resource_; }

  Result<void> ForceFlush(const Context& ctx);
  // Shuts every processor down once; later records are ignored.
  Result<void> Shutdown(const Context& ctx);

 private:
  std::shared_ptr<const Resource> resource_;
  std::vector<std::shared_ptr<LogProcessor>> processors_;
  LogRecordLimits limits_;
  std::atomic<bool> shut_down_{false};
};

// s cut to at most n characters (UTF-8 code points, never splitting one).
std::string TruncateUTF8(std::string s, std::size_t n);

}  // namespace platform::telemetry
