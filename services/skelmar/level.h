// Log levels: a signed integer where a larger value is more severe. Values between the named ones are a
// named level plus an offset ("INFO+2", "DEBUG-2").
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace skelmar {

class Level {
 public:
  constexpr Level() = default;
  constexpr explicit Level(int value) : value_(value) {}

  constexpr int Value() const { return value_; }
  // The name for the exact named values, else the band's name with the signed offset from its base:
  // 2 is "INFO+2", -9 is "TRACE-1", 15 is "FATAL+3".
  std::string String() const;
  // The band's bare name, as written records show the level: 2 is "INFO".
  std::string_view BandName() const;

  constexpr auto operator<=>(const Level&) const = default;

 private:
  int value_ = 0;
};

inline constexpr Level LevelTrace{-8};
inline constexpr Level LevelDebug{-4};
inline constexpr Level LevelInfo{0};
inline constexpr Level LevelWarn{4};
inline constexpr Level LevelError{8};
inline constexpr Level LevelFatal{12};

// "skelmar: unknown level".
extern const platform::Error ErrUnknownLevel;

// Reads "NAME", "NAME+N" or "NAME-N"; the name in any letter case, nothing trimmed. A bad offset fails with
// `skelmar: level string "<text>": <cause>`, any other name with ErrUnknownLevel.
platform::Result<Level> ParseLevel(std::string_view text);

}  // namespace skelmar
