#include "platform/trace.h"

#include <algorithm>

namespace platform {
namespace {

const ContextKey<SpanContext> kSpanContextKey{"span-context"};

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * N, '0');
  for (std::size_t i = 0; i < N; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

template <std::size_t N>
bool NonZero(const std::array<std::uint8_t, N>& bytes) {
  return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

bool SpanContext::HasTraceID() const { return NonZero(trace_id); }
bool SpanContext::HasSpanID() const { return NonZero(span_id); }
std::string SpanContext::TraceIDHex() const { return Hex(trace_id); }
std::string SpanContext::SpanIDHex() const { return Hex(span_id); }

Context WithSpanContext(const Context& parent, const SpanContext& sc) { return WithValue(parent, kSpanContextKey, sc); }

std::optional<SpanContext> SpanContextFromContext(const Context& ctx) {
  if (const SpanContext* sc = ctx.Value(kSpanContextKey)) return *sc;
  return std::nullopt;
}

}  // namespace platform
