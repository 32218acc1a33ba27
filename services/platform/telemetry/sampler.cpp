/*
 * Decides whether a new span is recorded and exported. There are three strategies: a constant
 * answer, a share of the trace identifiers, and one that picks among five other samplers by
 * looking at the parent. They are reached only through the factory functions at the end, which
 * replace null samplers and out-of-range fractions before a sampler is built. No sampler changes
 * after construction, so one instance can serve many spans.
 */
#include "platform/telemetry/sampler.h"

#include <cmath>

#include "platform/format.h"

namespace platform::telemetry {
namespace {

// The result's trace state becomes the new span's, so the samplers pass on the parent's even when
// they drop the span.
TraceState ParentTraceState(const Context& parent) { return SpanFromContext(parent)->GetSpanContext().trace_state; }

class Fixed final : public Sampler {
 public:
  Fixed(SamplingDecision decision, std::string description) : decision_(decision), description_(std::move(description)) {}
  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    return {decision_, {}, ParentTraceState(p.parent)};
  }
  std::string Description() const override { return description_; }

 private:
  SamplingDecision decision_;
  std::string description_;
};

class Ratio final : public Sampler {
 public:
  // A fraction of 0.25 gives a bound of 2^61, a quarter of the 2^63 possible values. The negated
  // comparison also sends NaN to 0, which samples nothing.
  explicit Ratio(double fraction) : description_(Sprintf("TraceIDRatioBased{%g}", fraction)) {
    // The lower 63 bits of the trace identifier's last 8 bytes, compared with fraction * 2^63.
    bound_ = !(fraction > 0) ? 0 : static_cast<std::uint64_t>(std::ldexp(fraction, 63));
  }
  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    std::uint64_t x = 0;
    // Reads bytes 8 to 15 with the most significant first. The outcome depends on the identifier
    // alone, so spans of one trace get the same answer from equal fractions.
    for (int i = 8; i < 16; ++i) x = (x << 8) | p.trace_id[i];
    // The shift drops the lowest bit, which brings x into the 63-bit range of the bound.
    const bool sample = (x >> 1) < bound_;
    return {sample ? SamplingDecision::kRecordAndSample : SamplingDecision::kDrop, {}, ParentTraceState(p.parent)};
  }
  std::string Description() const override { return description_; }

 private:
  std::uint64_t bound_;
  std::string description_;
};

class Parent final : public Sampler {
 public:
  // Null options are filled in here so that ShouldSample and Description can call all five without
  // a test.
  Parent(std::shared_ptr<Sampler> root, ParentBasedOptions o)
      : root_(std::move(root)),
        remote_sampled_(o.remote_sampled ? o.remote_sampled : AlwaysSample()),
        remote_not_sampled_(o.remote_not_sampled ? o.remote_not_sampled : NeverSample()),
        local_sampled_(o.local_sampled ? o.local_sampled : AlwaysSample()),
        local_not_sampled_(o.local_not_sampled ? o.local_not_sampled : NeverSample()) {}

  SamplingResult ShouldSample(const SamplingParameters& p) const override {
    const SpanContext parent = SpanFromContext(p.parent)->GetSpanContext();
    // No valid parent means a root span; this must come before the flags, which mean nothing on an
    // invalid context.
    if (!parent.IsValid()) return root_->ShouldSample(p);
    if (parent.remote) return (parent.IsSampled() ? remote_sampled_ : remote_not_sampled_)->ShouldSample(p);
    return (parent.IsSampled() ? local_sampled_ : local_not_sampled_)->ShouldSample(p);
  }
  std::string Description() const override {
    return Sprintf("ParentBased{root:%s,remoteParentSampled:%s,remoteParentNotSampled:%s,localParentSampled:%s,"
                   "localParentNotSampled:%s}",
                   root_->Description(), remote_sampled_->Description(), remote_not_sampled_->Description(),
                   local_sampled_->Description(), local_not_sampled_->Description());
  }

 private:
  std::shared_ptr<Sampler> root_, remote_sampled_, remote_not_sampled_, local_sampled_, local_not_sampled_;
};

}  // namespace

std::shared_ptr<Sampler> AlwaysSample() {
  static const auto kSampler = std::make_shared<Fixed>(SamplingDecision::kRecordAndSample, "AlwaysOnSampler");
  return kSampler;
}

std::shared_ptr<Sampler> NeverSample() {
  static const auto kSampler = std::make_shared<Fixed>(SamplingDecision::kDrop, "AlwaysOffSampler");
  return kSampler;
}

std::shared_ptr<Sampler> TraceIDRatioBased(double fraction) {
  // Also keeps the bound below 2^63: a large fraction would scale to a double that does not fit
  // the 64-bit integer.
  if (fraction >= 1) return AlwaysSample();
  return std::make_shared<Ratio>(fraction);
}

std::shared_ptr<Sampler> ParentBased(std::shared_ptr<Sampler> root, ParentBasedOptions options) {
  return std::make_shared<Parent>(root ? std::move(root) : AlwaysSample(), std::move(options));
}

}  // namespace platform::telemetry
