// The recording tracer provider: samples spans as they start, records them, and hands them to its span
// processors as they start and end.
//
//   auto exporter = std::make_shared<InMemorySpanExporter>();
//   auto provider = std::make_shared<TracerProviderImpl>(TracerProviderOptions{
//       .sampler = AlwaysSample(),
//       .processors = {std::make_shared<BatchSpanProcessor>(exporter)}});
//   SetTracerProvider(provider);
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/context.h"
#include "platform/telemetry/resource.h"
#include "platform/telemetry/sampler.h"
#include "platform/telemetry/span_processor.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {

// Most attributes, events and links one span keeps; what comes beyond is counted as dropped.
struct SpanLimits {
  int attribute_count = 128;
  int event_count = 128;
  int link_count = 128;
  int attributes_per_event = 128;
  int attributes_per_link = 128;
};

struct TracerProviderOptions {
  // The default resource merged with the environment's when absent.
  std::optional<Resource> resource;
  // ParentBased(AlwaysSample()) when null.
  std::shared_ptr<Sampler> sampler;
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  SpanLimits limits;
};

// Random identifiers, never all zero.
std::array<std::uint8_t, 16> RandomTraceID();
std::array<std::uint8_t, 8> RandomSpanID();

namespace detail {
struct TracerProviderState;
}

class TracerProviderImpl final : public TracerProvider {
 public:
  explicit TracerProviderImpl(TracerProviderOptions options = {});
  ~TracerProviderImpl() override;

  // While a tracer is held, the same name, version and schema URL give that tracer again.
  std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version = {},
                                    std::string_view schema_url = {}) override;
  void RegisterSpanProcessor(std::shared_ptr<SpanProcessor> processor);
  const Resource& GetResource() const;

  // Flushes every processor; the first failure is returned, the others still run.
  Result<void> ForceFlush(const Context& ctx);
  // Shuts every processor down once; afterwards tracers start spans that record nothing.
  Result<void> Shutdown(const Context& ctx);

 private:
  std::shared_ptr<detail::TracerProviderState> state_;
};

}  // namespace platform::telemetry
