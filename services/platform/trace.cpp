/*
 * Renders trace and span identifiers as hexadecimal and stores a SpanContext in a Context under
 * one file-local key, which both the storing and the reading function use.
 */
#include "platform/trace.h"

#include <algorithm>

namespace platform {
namespace {

const ContextKey<SpanContext> kSpanContextKey{"span-context"};

// The high half of each byte comes first, so 0xA7 becomes "a7"; the fixed extent of out ties the
// buffer's size to N at compile time.
template <std::size_t N>
void WriteHex(const std::array<std::uint8_t, N>& bytes, std::span<char, 2 * N> out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < N; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
}

template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
  std::string out(2 * N, '0');
  WriteHex(bytes, std::span<char, 2 * N>(out.data(), 2 * N));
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
void SpanContext::WriteTraceIDHex(std::span<char, 32> out) const { WriteHex(trace_id, out); }
void SpanContext::WriteSpanIDHex(std::span<char, 16> out) const { WriteHex(span_id, out); }

Context WithSpanContext(const Context& parent, const SpanContext& sc) { return WithValue(parent, kSpanContextKey, sc); }

std::optional<SpanContext> SpanContextFromContext(const Context& ctx) {
  // Value gives a pointer, null when ctx carries none; the caller gets a copy, so the result
  // doesn't depend on how long the context lives.
  if (const SpanContext* sc = ctx.Value(kSpanContextKey)) return *sc;
  return std::nullopt;
}

}  // namespace platform
