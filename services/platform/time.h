// RFC 3339 time stamps.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {

using Time = std::chrono::system_clock::time_point;

enum class Zone { kLocal, kUTC };

// "2006-01-02T15:04:05.000+01:00": digits fraction digits (0 to 9); with trim, trailing zeros of the fraction
// are dropped (and the dot with them). A zero offset is written "Z".
std::string FormatRFC3339(Time t, int digits, bool trim, Zone zone);
void AppendRFC3339(std::string& out, Time t, int digits, bool trim, Zone zone);
// The fraction part of such a stamp for nanos (0 to 999,999,999): a dot and digits digits, with trim
// without trailing zeros; nothing when no digit is left.
void AppendRFC3339Fraction(std::string& out, std::int64_t nanos, int digits, bool trim);

// Fixed three fraction digits, as text log lines write time.
inline std::string FormatRFC3339Millis(Time t, Zone zone) { return FormatRFC3339(t, 3, false, zone); }
// Up to nine fraction digits, trailing zeros dropped.
inline std::string FormatRFC3339Nano(Time t, Zone zone) { return FormatRFC3339(t, 9, true, zone); }

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)".
Result<Time> ParseRFC3339(std::string_view s);

}  // namespace platform
