// The identifiers of the current span, carried in a context: the telemetry library puts them there when it
// starts a span, and the logger reads them for the "span-context" of its records.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/context.h"

namespace platform {

struct SpanContext {
  std::array<std::uint8_t, 16> trace_id{};
  std::array<std::uint8_t, 8> span_id{};
  std::uint8_t trace_flags = 0;  // bit 0: sampled
  bool remote = false;           // received from a peer rather than started here

  bool HasTraceID() const;
  bool HasSpanID() const;
  // Both identifiers non-zero.
  bool IsValid() const { return HasTraceID() && HasSpanID(); }
  bool IsSampled() const { return (trace_flags & 1) != 0; }
  // 32 and 16 lower-case hexadecimal digits.
  std::string TraceIDHex() const;
  std::string SpanIDHex() const;
  // The same digits written over out.
  void WriteTraceIDHex(std::span<char, 32> out) const;
  void WriteSpanIDHex(std::span<char, 16> out) const;
  bool operator==(const SpanContext&) const = default;
};

Context WithSpanContext(const Context& parent, const SpanContext& sc);
// The span context carried by ctx, if any (it may still be invalid).
std::optional<SpanContext> SpanContextFromContext(const Context& ctx);

}  // namespace platform
