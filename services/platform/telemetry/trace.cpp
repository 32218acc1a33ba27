/*
 * Keeps the current span inside a Context and supplies the tracer that works when nothing records.
 * ContextWithSpan stores a span together with its identifiers, and SpanFromContext reads it back,
 * falling back to one shared empty span. The no-op tracer is built on both, so identifiers
 * received from a remote caller pass through it unchanged.
 */
#include "platform/telemetry/trace.h"

namespace platform::telemetry {
namespace {

const ContextKey<std::shared_ptr<Span>> kSpanKey{"telemetry-span"};

}  // namespace

std::string_view SpanKindName(SpanKind kind) {
  switch (kind) {
    case SpanKind::kInternal: return "internal";
    case SpanKind::kServer: return "server";
    case SpanKind::kClient: return "client";
    case SpanKind::kProducer: return "producer";
    case SpanKind::kConsumer: return "consumer";
  }
  return "internal";
}

std::string_view StatusCodeName(StatusCode code) {
  switch (code) {
    case StatusCode::kUnset: return "Unset";
    case StatusCode::kError: return "Error";
    case StatusCode::kOk: return "Ok";
  }
  return "Unset";
}

Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span) {
  // Read before span is moved from in the next statement. Copying into the base struct leaves
  // trace_state out, so that stays reachable only through the span.
  const platform::SpanContext ids = span->GetSpanContext();
  return WithSpanContext(WithValue(parent, kSpanKey, std::move(span)), ids);
}

std::shared_ptr<Span> SpanFromContext(const Context& ctx) {
  if (const auto* span = ctx.Value(kSpanKey)) return *span;
  static const auto kEmpty = std::make_shared<NonRecordingSpan>(SpanContext{});
  return kEmpty;
}

Context ContextWithRemoteSpanContext(const Context& parent, SpanContext sc) {
  sc.remote = true;
  return ContextWithSpan(parent, std::make_shared<NonRecordingSpan>(std::move(sc)));
}

std::pair<Context, std::shared_ptr<Span>> NoopTracer::Start(const Context& ctx, std::string_view,
                                                            const SpanStartOptions& options) {
  std::shared_ptr<Span> span = SpanFromContext(ctx);
  // A context whose span records nothing already carries what a no-op child would.
  if (!options.new_root && !span->IsRecording()) return {ctx, span};
  // Reached for a new root or under a recording span: the span from the background context
  // replaces the one in ctx, while the other values of ctx are kept.
  span = SpanFromContext(Context::Background());
  return {ContextWithSpan(ctx, span), span};
}

std::shared_ptr<Tracer> NoopTracerProvider::GetTracer(std::string_view, std::string_view, std::string_view) {
  static const auto kTracer = std::make_shared<NoopTracer>();
  return kTracer;
}

}  // namespace platform::telemetry
