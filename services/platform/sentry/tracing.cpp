/*
 * Two sources of spans feed the client here. Ended OpenTelemetry spans are gathered by trace id:
 * OnStart opens an entry for a local root, OnEnd adds children to it, and the end of the root
 * sends them as one transaction. Spans begun with StartSpan gather in a Shared state instead,
 * which the root's Finish sends. Extract stores the caller's sampling decision in the context, and
 * both sources consult it before they fall back to the client's own sampling. A child has to end
 * before its root to be part of the transaction.
 */
#include "platform/sentry/tracing.h"

#include "platform/telemetry/baggage.h"
#include "platform/telemetry/span_data.h"
#include "platform/telemetry/trace.h"

namespace platform::sentry {

namespace telemetry = platform::telemetry;

namespace {

// Set by the propagator when an incoming header carried a sampling decision.
const ContextKey<bool> kIncomingDecision{"sentry-incoming-decision"};

// Takes exactly 2 * N hex digits in either case, so "0a" gives the byte 10. An id of only zeros is
// refused as invalid. When the result is false, out may be partly written.
template <std::size_t N>
bool ParseHex(std::string_view s, std::array<std::uint8_t, N>& out) {
  if (s.size() != 2 * N) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return std::any_of(out.begin(), out.end(), [](std::uint8_t b) { return b != 0; });
}

// With a remote parent there is no span in this process to wait for, so the span heads a
// transaction of its own, like one without a parent.
bool IsLocalRoot(const telemetry::SpanContext& parent) { return !parent.IsValid() || parent.remote; }

// The operation by the span's kind and its conventional attributes, as the service groups them.
std::string Operation(const telemetry::SpanData& s) {
  // The order decides: a client span with both an HTTP method and "db.system" is "http.client",
  // while an HTTP span of another kind falls through to the later checks.
  const bool http = s.attributes.Find("http.request.method") || s.attributes.Find("http.method");
  if (http && s.kind == telemetry::SpanKind::kServer) return "http.server";
  if (http && s.kind == telemetry::SpanKind::kClient) return "http.client";
  if (s.attributes.Find("db.system")) return "db";
  return s.name;
}

std::string StatusText(const telemetry::Status& status) {
  return status.code == telemetry::StatusCode::kError ? "internal_error" : "ok";
}

std::map<std::string, std::string> Data(const telemetry::AttributeSet& attrs) {
  std::map<std::string, std::string> out;
  for (const auto& kv : attrs.Items()) out[kv.key] = telemetry::ValueString(kv.value);
  return out;
}

TraceContext TraceOf(const telemetry::SpanData& s) {
  TraceContext t{.trace_id = s.span_context.TraceIDHex(), .span_id = s.span_context.SpanIDHex(),
                 .op = Operation(s), .status = StatusText(s.status)};
  // A root that continues a remote trace keeps the caller's span id here, which links it to the
  // caller.
  if (s.parent.HasSpanID()) t.parent_span_id = s.parent.SpanIDHex();
  return t;
}

// Traces that stay open this long without their root ending are not worth a growing map.
constexpr std::size_t kMaxOpenTraces = 1000;
// Counts children without the root. Further ones are dropped and the transaction goes out without
// them, for both sources of spans.
constexpr std::size_t kMaxSpansPerTrace = 1000;

}  // namespace

SpanProcessor::SpanProcessor(std::shared_ptr<Client> client) : client_(std::move(client)) {
  // The callback captures nothing, so it stays valid if the client outlives this object. A trace
  // already set on the event wins.
  client_->AddEventProcessor([](const Context& ctx, Event& event) {
    if (event.trace) return;
    const auto sc = telemetry::SpanFromContext(ctx)->GetSpanContext();
    if (sc.IsValid()) event.trace = TraceContext{.trace_id = sc.TraceIDHex(), .span_id = sc.SpanIDHex()};
  });
}

void SpanProcessor::OnStart(const Context& parent, telemetry::Span& span) {
  const auto parent_sc = telemetry::SpanFromContext(parent)->GetSpanContext();
  if (!IsLocalRoot(parent_sc)) return;
  // The stored decision counts only beside a valid parent; other roots are sampled afresh.
  const bool* incoming = parent_sc.IsValid() ? parent.Value(kIncomingDecision) : nullptr;
  const bool keep = incoming ? *incoming : client_->SampleTrace();
  std::lock_guard lock(mu_);
  // A trace turned away here has no entry, so OnEnd ignores its spans.
  if (traces_.size() >= kMaxOpenTraces) return;
  traces_[span.GetSpanContext().trace_id] = Trace{.keep = keep};
}

// Children wait in the entry until their local root ends. A span that finds no entry, because its
// root has ended or the limit was reached, is dropped.
void SpanProcessor::OnEnd(std::shared_ptr<const telemetry::SpanData> span) {
  Trace trace;
  {
    std::lock_guard lock(mu_);
    auto it = traces_.find(span->span_context.trace_id);
    if (it == traces_.end()) return;
    if (!IsLocalRoot(span->parent)) {
      if (it->second.keep && it->second.children.size() < kMaxSpansPerTrace) it->second.children.push_back(std::move(span));
      return;
    }
    // Taking the entry out under the lock lets the transaction be built and sent without it.
    trace = std::move(it->second);
    traces_.erase(it);
  }
  if (!trace.keep) return;
  Transaction t{.name = span->name, .context = TraceOf(*span), .start = span->start_time, .end = span->end_time,
                .data = Data(span->attributes)};
  for (const auto& child : trace.children) {
    t.spans.push_back(TransactionSpan{.context = TraceOf(*child), .description = child->name,
                                      .start = child->start_time, .end = child->end_time,
                                      .data = Data(child->attributes)});
  }
  client_->CaptureTransaction(std::move(t));
}

Result<void> SpanProcessor::ForceFlush(const Context& ctx) {
  // Flush tells only success or failure, so the error is taken from ctx, with ErrCanceled when ctx
  // has none.
  if (!client_->Flush(ctx)) return Fail(ctx.Err().value_or(ErrCanceled));
  return {};
}

Result<void> SpanProcessor::Shutdown(const Context& ctx) { return ForceFlush(ctx); }

void TracePropagator::Inject(const Context& ctx, telemetry::TextMapCarrier& carrier) const {
  const auto sc = telemetry::SpanFromContext(ctx)->GetSpanContext();
  if (!sc.IsValid()) return;
  carrier.Set("sentry-trace", sc.TraceIDHex() + "-" + sc.SpanIDHex() + (sc.IsSampled() ? "-1" : "-0"));
}

// A missing dash or a malformed id gives back ctx unchanged, so such a header has no effect.
Context TracePropagator::Extract(const Context& ctx, const telemetry::TextMapCarrier& carrier) const {
  const std::string header = carrier.Get("sentry-trace");
  const auto first = header.find('-');
  if (first == std::string::npos) return ctx;
  const auto second = header.find('-', first + 1);
  telemetry::SpanContext sc;
  if (!ParseHex(std::string_view(header).substr(0, first), sc.trace_id)) return ctx;
  // With dashes at 32 and 49 the span id is 49 - 32 - 1 = 16 characters long; without a second
  // dash it runs to the end.
  const auto span_end = second == std::string::npos ? header.size() : second;
  if (!ParseHex(std::string_view(header).substr(first + 1, span_end - first - 1), sc.span_id)) return ctx;
  std::optional<bool> decision;
  if (second != std::string::npos) {
    // Text other than "1" or "0" is treated like a missing flag.
    const std::string_view flag = std::string_view(header).substr(second + 1);
    if (flag == "1") decision = true;
    if (flag == "0") decision = false;
  }
  // Without a decision the span is recorded and its local root decides.
  sc.trace_flags = decision.value_or(true) ? telemetry::kTraceFlagsSampled : 0;
  // OnStart recognises a local root by this mark.
  sc.remote = true;
  Context out = telemetry::ContextWithRemoteSpanContext(ctx, sc);
  if (decision) out = WithValue(out, kIncomingDecision, *decision);
  return out;
}

std::shared_ptr<telemetry::TextMapPropagator> NewPropagator() {
  return std::make_shared<telemetry::CompositePropagator>(std::vector<std::shared_ptr<telemetry::TextMapPropagator>>{
      std::make_shared<TracePropagator>(), std::make_shared<telemetry::BaggagePropagator>()});
}

// The transaction's spans: the root's client and decision, and the children finished so far.
struct Span::Shared {
  // May be null; sampled is then false, and Finish returns before it uses the client.
  std::shared_ptr<Client> client;
  bool sampled = false;
  std::mutex mu;
  std::vector<TransactionSpan> children;
};

namespace {
const ContextKey<std::shared_ptr<Span>> kSpan{"sentry-span"};
}

Span::Span(std::shared_ptr<Shared> shared, TraceContext trace, std::string description, bool root)
    : shared_(std::move(shared)), trace_(std::move(trace)), description_(std::move(description)), root_(root),
      start_(std::chrono::system_clock::now()) {}

TraceContext Span::Trace() const {
  std::lock_guard lock(mu_);
  return trace_;
}

bool Span::Sampled() const { return shared_->sampled; }

void Span::SetData(std::string key, std::string value) {
  std::lock_guard lock(mu_);
  data_[std::move(key)] = std::move(value);
}

void Span::SetStatus(std::string status) {
  std::lock_guard lock(mu_);
  trace_.status = std::move(status);
}

void Span::SetDescription(std::string description) {
  std::lock_guard lock(mu_);
  description_ = std::move(description);
}

// Copies the span's fields under mu_ and releases it before taking the shared lock. A child adds
// its record to the shared list; the root takes that list and sends it with no lock held.
void Span::Finish() {
  TransactionSpan record;
  {
    std::lock_guard lock(mu_);
    // The exchange comes first so that an unsampled span is marked as finished too.
    if (std::exchange(finished_, true) || !shared_->sampled) return;
    record = TransactionSpan{.context = trace_, .description = description_, .start = start_,
                             .end = std::chrono::system_clock::now(), .data = data_};
  }
  if (record.context.status.empty()) record.context.status = "ok";
  std::vector<TransactionSpan> children;
  {
    std::lock_guard lock(shared_->mu);
    if (!root_) {
      if (shared_->children.size() < kMaxSpansPerTrace) shared_->children.push_back(std::move(record));
      return;
    }
    children = std::move(shared_->children);
  }
  shared_->client->CaptureTransaction(Transaction{.name = record.description, .context = record.context,
                                                  .start = record.start, .end = record.end,
                                                  .data = std::move(record.data), .spans = std::move(children)});
}

SpanOption WithDescription(std::string description) {
  return [description = std::move(description)](Span& s) { s.SetDescription(description); };
}

// The new span is not put into ctx: pass it through ContextWithSpan for later spans to become its
// children.
std::shared_ptr<Span> StartSpan(const Context& ctx, std::string operation, const std::vector<SpanOption>& options) {
  std::shared_ptr<Span> span;
  const std::string span_id = NewEventID().substr(0, 16);
  if (auto parent = SpanFromContext(ctx)) {
    const TraceContext p = parent->Trace();
    // Sharing the parent's state gives a child at any depth the root's client, sampling decision
    // and list of children.
    span = std::make_shared<Span>(parent->shared_,
                                  TraceContext{.trace_id = p.trace_id, .span_id = span_id, .parent_span_id = p.span_id,
                                               .op = operation},
                                  operation, false);
  } else {
    auto shared = std::make_shared<Span::Shared>();
    shared->client = CurrentClient();
    TraceContext trace{.trace_id = NewEventID(), .span_id = span_id, .op = operation};
    // Continue the trace that the OpenTelemetry side is in, so both views line up.
    const auto sc = telemetry::SpanFromContext(ctx)->GetSpanContext();
    if (sc.IsValid()) {
      trace.trace_id = sc.TraceIDHex();
      trace.parent_span_id = sc.SpanIDHex();
    }
    // An incoming decision replaces only the sampling draw; it cannot turn on tracing that the
    // client has disabled.
    if (shared->client && shared->client->Enabled() && shared->client->Options().enable_tracing) {
      const bool* incoming = ctx.Value(kIncomingDecision);
      shared->sampled = incoming ? *incoming : shared->client->SampleTrace();
    }
    span = std::make_shared<Span>(std::move(shared), std::move(trace), operation, true);
  }
  // Options run last, so WithDescription replaces the operation, which is the default description.
  for (const auto& option : options) option(*span);
  return span;
}

Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span) { return WithValue(parent, kSpan, std::move(span)); }

// Null when ctx holds no span of the client's own; an OpenTelemetry span in ctx is not returned
// here.
std::shared_ptr<Span> SpanFromContext(const Context& ctx) {
  const auto* span = ctx.Value(kSpan);
  return span ? *span : nullptr;
}

}  // namespace platform::sentry
