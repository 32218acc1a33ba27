// The values that cross the boundary between the SQL layer and its drivers.
//
// A driver hands every column value as one of seven forms and accepts arguments in the same forms: NULL,
// a 64-bit integer, a double, a boolean, a text, a byte string and a point in time. Conversions to and from
// the caller's own types happen above the drivers (convert.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/time.h"

namespace platform::sql {

using Bytes = std::vector<std::uint8_t>;

// The alternatives in this order; the index is stable (drivers switch on it).
using Value = std::variant<std::nullptr_t, std::int64_t, double, bool, std::string, Bytes, Time>;

// "NULL", "int64", "float64", "bool", "text", "bytes" or "time": for messages.
std::string_view KindName(const Value& v);

// A printable form of v for messages and logs: numbers and times as text, texts quoted, bytes in hex.
std::string FormatValue(const Value& v);

// Time stamps as databases write them in text: "2006-01-02", "2006-01-02 15:04", "2006-01-02 15:04:05" with
// an optional fraction, 'T' or a blank between date and time, and an optional zone ("Z", "+07", "+0700",
// "+07:00"). Without a zone the time is read as UTC.
Result<Time> ParseTimestamp(std::string_view text);

// "2006-01-02 15:04:05.999999999+00:00" in UTC with trailing fraction zeros dropped; such texts sort in time
// order and every database's date functions read them.
std::string FormatTimestamp(Time t);

}  // namespace platform::sql
