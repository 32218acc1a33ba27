// The recording meter provider: aggregates measurements per instrument and attribute set, cumulatively,
// and hands the collected metrics to its readers.
//
//   auto reader = std::make_shared<ManualReader>();
//   auto provider = std::make_shared<MeterProviderImpl>(MeterProviderOptions{.readers = {reader}});
//   ... record through provider->GetMeter("example.library") ...
//   ResourceMetrics m = PLATFORM_TRY(reader->Collect(ctx));
//
// Counters and up-down counters keep a sum, histograms explicit buckets with count, sum, min and max;
// observable instruments report what their callbacks observed in the current collection. Recording on an
// attribute set already seen takes a shared lock and an atomic add (a short per-set lock for histograms).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/telemetry/metric.h"
#include "platform/telemetry/metric_reader.h"
#include "platform/telemetry/resource.h"

namespace platform::telemetry {

// 0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000.
std::vector<double> DefaultHistogramBoundaries();

// Changes how matching instruments are aggregated.
struct View {
  std::string instrument_name;  // the exact name, or "*" for every instrument
  std::string meter_name;       // empty for every meter
  // The bucket boundaries of matching histograms, over the instrument's own.
  std::optional<std::vector<double>> explicit_bucket_boundaries;
};

struct MeterProviderOptions {
  // The default resource merged with the environment's when absent.
  std::optional<Resource> resource;
  std::vector<std::shared_ptr<MetricReader>> readers;
  // The first matching view applies.
  std::vector<View> views;
  // Most attribute sets per instrument; measurements beyond go to one set {otel.metric.overflow=true}.
  int cardinality_limit = 2000;
};

namespace detail {
class MeterPipeline;
}

class MeterProviderImpl final : public MeterProvider {
 public:
  explicit MeterProviderImpl(MeterProviderOptions options = {});
  ~MeterProviderImpl() override;

  // Meters are kept per scope; after Shutdown the meters record nothing.
  std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version = {},
                                  std::string_view schema_url = {}) override;
  const Resource& GetResource() const;

  // Flushes every reader; the first failure is returned, the others still run.
  Result<void> ForceFlush(const Context& ctx);
  // Shuts every reader down once.
  Result<void> Shutdown(const Context& ctx);

 private:
  std::shared_ptr<detail::MeterPipeline> pipeline_;
  std::vector<std::shared_ptr<MetricReader>> readers_;
};

}  // namespace platform::telemetry
