// Tracing through the error-reporting service: a span processor that turns each local root span into a
// transaction carrying the spans of its trace, the propagator of the service's "sentry-trace" header, and the
// client's own spans for code that starts them directly.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/sentry/client.h"
#include "platform/telemetry/propagation.h"
#include "platform/telemetry/span_processor.h"

namespace platform::sentry {

// Creating one also adds to client an event processor that puts the trace of the event's context on
// every error event. A root whose trace an incoming "sentry-trace" header decided keeps that decision;
// other roots are sampled by traces_sample_rate.
class SpanProcessor final : public telemetry::SpanProcessor {
 public:
  explicit SpanProcessor(std::shared_ptr<Client> client);

  void OnStart(const Context& parent, telemetry::Span& span) override;
  void OnEnd(std::shared_ptr<const telemetry::SpanData> span) override;
  Result<void> ForceFlush(const Context& ctx) override;
  Result<void> Shutdown(const Context& ctx) override;

 private:
  struct Trace {
    bool keep = false;
    std::vector<std::shared_ptr<const telemetry::SpanData>> children;
  };
  std::shared_ptr<Client> client_;
  std::mutex mu_;
  std::map<std::array<std::uint8_t, 16>, Trace> traces_;  // open local roots by trace id
};

// "sentry-trace": "{trace id}-{span id}[-{1|0}]". An extracted parent is remote; a missing flag leaves the
// decision to the local root.
class TracePropagator final : public telemetry::TextMapPropagator {
 public:
  void Inject(const Context& ctx, telemetry::TextMapCarrier& carrier) const override;
  Context Extract(const Context& ctx, const telemetry::TextMapCarrier& carrier) const override;
  std::vector<std::string> Fields() const override { return {"sentry-trace"}; }
};

// "sentry-trace" and "baggage", in that order.
std::shared_ptr<telemetry::TextMapPropagator> NewPropagator();

// A span of the client's own. A span started under a context without one is a transaction, sent when it
// finishes with its children that finished before it; nothing is recorded without an enabled client.
class Span {
 public:
  struct Shared;  // the transaction's state, shared by its spans
  Span(std::shared_ptr<Shared> shared, TraceContext trace, std::string description, bool root);

  // Only the first call counts.
  void Finish();
  TraceContext Trace() const;
  bool Sampled() const;
  void SetData(std::string key, std::string value);
  void SetStatus(std::string status);
  void SetDescription(std::string description);

 private:
  friend std::shared_ptr<Span> StartSpan(const Context&, std::string, const std::vector<std::function<void(Span&)>>&);

  std::shared_ptr<Shared> shared_;
  mutable std::mutex mu_;
  TraceContext trace_;
  std::string description_;
  const bool root_;
  const Time start_;
  std::map<std::string, std::string> data_;
  bool finished_ = false;
};

using SpanOption = std::function<void(Span&)>;
SpanOption WithDescription(std::string description);

// Starts a span under the client's span in ctx, or a transaction (continuing the trace of the OpenTelemetry
// span in ctx, when there is one).
std::shared_ptr<Span> StartSpan(const Context& ctx, std::string operation, const std::vector<SpanOption>& options = {});
Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span);
std::shared_ptr<Span> SpanFromContext(const Context& ctx);

}  // namespace platform::sentry
