/*
 * Converts levels to text and back through one table of named values. Writing finds the band a
 * value falls in and appends the signed distance from its base; parsing splits the text at the
 * first sign, looks up the name and adds the offset. An offset may leave its band, so "INFO+5"
 * parses to 5 and is written back as "WARN+1".
 */
#include "skelmar/level.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>

#include "platform/format.h"
#include "platform/text.h"

namespace skelmar {
namespace {

struct Named {
  std::string_view name;
  Level level;
};

// Ascending by level, since Band scans from the end and takes the first base not above the value.
constexpr std::array<Named, 6> kNames{{{"TRACE", LevelTrace},
                                       {"DEBUG", LevelDebug},
                                       {"INFO", LevelInfo},
                                       {"WARN", LevelWarn},
                                       {"ERROR", LevelError},
                                       {"FATAL", LevelFatal}}};

// The named level whose band holds v: below DEBUG is TRACE, at or above FATAL is FATAL.
const Named& Band(int v) {
  for (std::size_t i = kNames.size() - 1; i > 0; --i) {
    if (v >= kNames[i].level.Value()) return kNames[i];
  }
  return kNames[0];
}

// A decimal integer with its sign, all of text.
platform::Result<int> ParseOffset(std::string_view text) {
  const bool negative = text.front() == '-';
  const std::string_view digits = text.substr(1);
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  // On overflow from_chars still moves end past all the digits, so "+99999999999999999999x" is a
  // syntax error, not a range error.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return platform::Failf("parsing %q: invalid syntax", text);
  }
  // The negative side reaches one further, down to -2147483648, which is why the negation is done
  // in 64 bits.
  const std::uint64_t limit = negative ? std::uint64_t{INT_MAX} + 1 : std::uint64_t{INT_MAX};
  if (ec == std::errc::result_out_of_range || magnitude > limit) {
    return platform::Failf("parsing %q: value out of range", text);
  }
  return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
}

}  // namespace

const platform::Error ErrUnknownLevel = platform::Error::New("skelmar: unknown level");

std::string Level::String() const {
  const Named& band = Band(value_);
  if (value_ == band.level.Value()) return std::string(band.name);
  return platform::Sprintf("%s%+d", band.name, value_ - band.level.Value());
}

std::string_view Level::BandName() const {
  return Band(value_).name;
}

platform::Result<Level> ParseLevel(std::string_view text) {
  const std::size_t sign = text.find_first_of("+-");
  int offset = 0;
  if (sign != std::string_view::npos) {
    // Read before the name, so a bad offset is reported even when the name is unknown too.
    auto parsed = ParseOffset(text.substr(sign));
    if (!parsed) return platform::Failf("skelmar: level string %q: %w", text, parsed.error());
    offset = *parsed;
  }
  const std::string name = platform::text::ToUpper(text.substr(0, sign));
  for (const Named& n : kNames) {
    if (name != n.name) continue;
    // Added in 64 bits, as "WARN+2147483647" passes the offset check but not the int range.
    const std::int64_t value = std::int64_t{n.level.Value()} + offset;
    if (value < INT_MIN || value > INT_MAX) {
      return platform::Failf("skelmar: level string %q: %w", text,
                             platform::Errorf("parsing %q: value out of range", text.substr(sign)));
    }
    return Level(static_cast<int>(value));
  }
  return platform::Fail(ErrUnknownLevel);
}

}  // namespace skelmar
