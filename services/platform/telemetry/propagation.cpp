/*
 * Carries a span's identity between processes as text. On the way out the context's span is
 * formatted into traceparent and, if it has any, tracestate; on the way in the strict parser below
 * checks the header and the result becomes a remote parent in a new context. A composite passes
 * one context through its propagators in turn, so each adds to what the earlier ones extracted.
 * Bad input is not an error: the caller's context comes back as it was.
 */
#include "platform/telemetry/propagation.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"
#include "platform/telemetry/trace.h"

namespace platform::telemetry {
namespace {

int LowerHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads 2*N lower-case hexadecimal digits.
template <std::size_t N>
bool ReadHex(std::string_view s, std::array<std::uint8_t, N>& out) {
  // The size check keeps the indexing below in range. A bad digit later on leaves out partly
  // written, so callers must drop it on false.
  if (s.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = LowerHex(s[2 * i]);
    const int lo = LowerHex(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // For the digits a7 this is 10 * 16 + 7 = 167.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return true;
}

std::optional<SpanContext> ParseTraceParent(std::string_view h) {
  // 00-<32 hex>-<16 hex>-<2 hex>; a later version may append "-..." fields.
  constexpr std::size_t kLength = 55;
  // The size test must come first, since it makes the fixed indexes valid. The dashes follow from
  // the field widths: 2 digits, dash at 2, 32 digits, dash at 35, 16 digits, dash at 52, 2 digits,
  // 55 in all.
  if (h.size() < kLength || h[2] != '-' || h[35] != '-' || h[52] != '-') return std::nullopt;
  std::array<std::uint8_t, 1> version{};
  std::array<std::uint8_t, 1> flags{};
  if (!ReadHex(h.substr(0, 2), version) || version[0] == 0xff) return std::nullopt;
  // Version 00 has exactly these four fields, so extra text is refused; for other versions the
  // next test lets it pass if it begins with a dash.
  if (version[0] == 0 && h.size() != kLength) return std::nullopt;
  if (h.size() > kLength && h[kLength] != '-') return std::nullopt;
  SpanContext sc;
  if (!ReadHex(h.substr(3, 32), sc.trace_id) || !ReadHex(h.substr(36, 16), sc.span_id) ||
      !ReadHex(h.substr(53, 2), flags)) {
    return std::nullopt;
  }
  if (!sc.IsValid()) return std::nullopt;
  sc.trace_flags = flags[0] & kTraceFlagsSampled;
  sc.remote = true;
  return sc;
}

}  // namespace

MapCarrier::MapCarrier(std::initializer_list<std::pair<const std::string, std::string>> items) {
  for (const auto& [k, v] : items) Set(k, v);
}

std::string MapCarrier::Get(std::string_view key) const {
  auto it = items_.find(text::ToLower(key));
  return it == items_.end() ? std::string() : it->second;
}

// Keys that differ only in case share one entry and the later value wins.
void MapCarrier::Set(std::string_view key, std::string_view value) { items_[text::ToLower(key)] = value; }

std::vector<std::string> MapCarrier::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [k, v] : items_) keys.push_back(k);
  return keys;
}

void TraceContextPropagator::Inject(const Context& ctx, TextMapCarrier& carrier) const {
  const SpanContext sc = SpanFromContext(ctx)->GetSpanContext();
  // Without a valid span the carrier is left untouched, including a traceparent already in it.
  if (!sc.IsValid()) return;
  const char flags[] = {'0', (sc.trace_flags & kTraceFlagsSampled) ? '1' : '0', '\0'};
  carrier.Set("traceparent", "00-" + sc.TraceIDHex() + "-" + sc.SpanIDHex() + "-" + flags);
  if (!sc.trace_state.Empty()) carrier.Set("tracestate", sc.trace_state.String());
}

Context TraceContextPropagator::Extract(const Context& ctx, const TextMapCarrier& carrier) const {
  auto sc = ParseTraceParent(carrier.Get("traceparent"));
  if (!sc) return ctx;
  // A tracestate that fails to parse is dropped alone; the parent from traceparent is still used.
  if (auto ts = TraceState::Parse(carrier.Get("tracestate"))) sc->trace_state = std::move(*ts);
  return ContextWithRemoteSpanContext(ctx, std::move(*sc));
}

CompositePropagator::CompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> propagators)
    : propagators_(std::move(propagators)) {
  // The loops below dereference each entry without a test, so null ones have to go here.
  std::erase(propagators_, nullptr);
}

void CompositePropagator::Inject(const Context& ctx, TextMapCarrier& carrier) const {
  for (const auto& p : propagators_) p->Inject(ctx, carrier);
}

Context CompositePropagator::Extract(const Context& ctx, const TextMapCarrier& carrier) const {
  Context out = ctx;
  for (const auto& p : propagators_) out = p->Extract(out, carrier);
  return out;
}

std::vector<std::string> CompositePropagator::Fields() const {
  std::vector<std::string> fields;
  for (const auto& p : propagators_) {
    for (auto& f : p->Fields()) {
      if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(std::move(f));
    }
  }
  return fields;
}

}  // namespace platform::telemetry
