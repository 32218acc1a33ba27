// Samplers decide at the start of a span whether it is recorded and exported.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {

enum class SamplingDecision { kDrop, kRecordOnly, kRecordAndSample };

struct SamplingParameters {
  const Context& parent;  // the context the span is started under
  const std::array<std::uint8_t, 16>& trace_id;
  std::string_view name;
  SpanKind kind;
  std::span<const KeyValue> attributes;
  std::span<const Link> links;
};

struct SamplingResult {
  SamplingDecision decision = SamplingDecision::kDrop;
  std::vector<KeyValue> attributes;  // added to the span
  TraceState trace_state;            // the new span's trace state
};

class Sampler {
 public:
  virtual ~Sampler() = default;
  virtual SamplingResult ShouldSample(const SamplingParameters& p) const = 0;
  virtual std::string Description() const = 0;
};

std::shared_ptr<Sampler> AlwaysSample();
std::shared_ptr<Sampler> NeverSample();
// Samples the traces whose identifier (its lower 8 bytes) falls under fraction: 1 or more samples all, 0 or
// less none. It does not look at the parent.
std::shared_ptr<Sampler> TraceIDRatioBased(double fraction);

// Follows the parent's sampled flag; root spans are decided by root.
struct ParentBasedOptions {
  std::shared_ptr<Sampler> remote_sampled;      // AlwaysSample when null
  std::shared_ptr<Sampler> remote_not_sampled;  // NeverSample when null
  std::shared_ptr<Sampler> local_sampled;       // AlwaysSample when null
  std::shared_ptr<Sampler> local_not_sampled;   // NeverSample when null
};
std::shared_ptr<Sampler> ParentBased(std::shared_ptr<Sampler> root, ParentBasedOptions options = {});

}  // namespace platform::telemetry
