// Tracing: the API that instrumented code uses to start spans, whatever provider is installed.
//
//   auto [ctx2, span] = tracer->Start(ctx, "GET /ds", {.kind = SpanKind::kServer});
//   span->SetAttributes({String("url.path", "/ds")});
//   ...                                   // work under ctx2: its spans are children of span
//   span->End();
//
// A context that carries a span also carries its platform::SpanContext, which the logger reads. Spans are
// safe for use from any thread. Without a recording provider spans record nothing, but a remote parent taken
// from request headers still travels in their contexts, so it is propagated further.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/telemetry/attribute.h"
#include "platform/telemetry/trace_state.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace platform::telemetry {

inline constexpr std::uint8_t kTraceFlagsSampled = 1;

// The identifiers of a span with the trace state that travels with them.
struct SpanContext : platform::SpanContext {
  TraceState trace_state;
  bool operator==(const SpanContext&) const = default;
};

enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };
enum class StatusCode { kUnset, kError, kOk };

std::string_view SpanKindName(SpanKind kind);      // "internal", "server", ...
std::string_view StatusCodeName(StatusCode code);  // "Unset", "Error", "Ok"

struct Link {
  SpanContext span_context;
  std::vector<KeyValue> attributes;
};

struct SpanStartOptions {
  SpanKind kind = SpanKind::kInternal;
  std::vector<KeyValue> attributes;
  std::vector<Link> links;
  std::optional<Time> start_time;  // now when absent
  bool new_root = false;           // ignore the parent in the context
};

struct EventOptions {
  std::vector<KeyValue> attributes;
  std::optional<Time> timestamp;  // now when absent
};

struct EndOptions {
  std::optional<Time> timestamp;  // now when absent
};

class Span {
 public:
  virtual ~Span() = default;

  virtual SpanContext GetSpanContext() const = 0;
  // False for spans that record nothing (not sampled, no provider, or already ended).
  virtual bool IsRecording() const = 0;
  virtual void SetName(std::string_view name) = 0;
  virtual void SetAttributes(std::span<const KeyValue> attributes) = 0;
  void SetAttributes(std::initializer_list<KeyValue> attributes) {
    SetAttributes(std::span(attributes.begin(), attributes.size()));
  }
  // The same, taking the entries' names and values out of attributes where the span keeps them (the
  // entries are left valid but unspecified): for a caller that is done with its list.
  virtual void MoveAttributes(std::span<KeyValue> attributes) { SetAttributes(std::span<const KeyValue>(attributes)); }
  virtual void AddEvent(std::string_view name, const EventOptions& options = {}) = 0;
  virtual void AddLink(const Link& link) = 0;
  // Adds an "exception" event with "exception.type" and "exception.message"; the status is left alone.
  virtual void RecordError(const Error& err, const EventOptions& options = {}) = 0;
  // Unset is ignored; Error is kept with its description unless the status is Ok; Ok is final.
  virtual void SetStatus(StatusCode code, std::string_view description = {}) = 0;
  // Only the first call counts.
  virtual void End(const EndOptions& options = {}) = 0;
};

// Ends a span when the scope that holds it is left, whichever way:
//   auto [sctx, span] = tracer->Start(ctx, "export");
//   ScopedSpan scope(span);
class ScopedSpan {
 public:
  explicit ScopedSpan(std::shared_ptr<Span> span) : span_(std::move(span)) {}
  ScopedSpan(const ScopedSpan&) = delete;
  ScopedSpan& operator=(const ScopedSpan&) = delete;
  ~ScopedSpan() {
    if (span_) span_->End();
  }

 private:
  std::shared_ptr<Span> span_;
};

// A span that only carries its identifiers: a remote parent, or the span of a provider that records nothing.
class NonRecordingSpan final : public Span {
 public:
  explicit NonRecordingSpan(SpanContext sc) : sc_(std::move(sc)) {}
  using Span::SetAttributes;
  SpanContext GetSpanContext() const override { return sc_; }
  bool IsRecording() const override { return false; }
  void SetName(std::string_view) override {}
  void SetAttributes(std::span<const KeyValue>) override {}
  void AddEvent(std::string_view, const EventOptions&) override {}
  void AddLink(const Link&) override {}
  void RecordError(const Error&, const EventOptions&) override {}
  void SetStatus(StatusCode, std::string_view) override {}
  void End(const EndOptions&) override {}

 private:
  SpanContext sc_;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // Starts a span as a child of the span in ctx (unless options.new_root) and returns a context carrying it.
  virtual std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name,
                                                          const SpanStartOptions& options = {}) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version = {},
                                            std::string_view schema_url = {}) = 0;
};

// Records nothing; a span started under a context with a remote parent is that parent again, so the trace
// is still propagated.
class NoopTracer final : public Tracer {
 public:
  std::pair<Context, std::shared_ptr<Span>> Start(const Context& ctx, std::string_view name,
                                                  const SpanStartOptions& options = {}) override;
};

class NoopTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string_view, std::string_view = {}, std::string_view = {}) override;
};

// A context carrying span, and span's identifiers as the platform::SpanContext.
Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span);
// The span in ctx, or a non-recording span with invalid identifiers; never null.
std::shared_ptr<Span> SpanFromContext(const Context& ctx);
// A context carrying sc, marked remote, as the parent for spans started under it.
Context ContextWithRemoteSpanContext(const Context& parent, SpanContext sc);

}  // namespace platform::telemetry
