// The time settings of the HTTP library, read from the environment once, when the library loads.
#pragma once

#include <cstdint>

namespace Http {

inline constexpr char kMonitorAwakeningPeriodVariable[] = "QUENLOR_HTTP_SERVER_MONITOR_AWAKENING_PERIOD";
inline constexpr char kHeartBeatPeriodVariable[] = "QUENLOR_HTTP_SERVER_HEART_BEAT_PERIOD";
inline constexpr char kNoHeartBeatTimeLimitVariable[] = "QUENLOR_HTTP_SERVER_NO_HEART_BEAT_TIME_LIMIT";
inline constexpr char kRequestTimeLimitVariable[] = "QUENLOR_HTTP_REQUEST_TIME_LIMIT";
inline constexpr char kResponseTimeLimitVariable[] = "QUENLOR_HTTP_RESPONSE_TIME_LIMIT";

// The variable's number (blanks around it allowed; decimal, "0x..." or "...h" hexadecimal), cut to its low
// 32 bits; the default when the variable is absent or not such a number.
std::int32_t ReadTimeSetting(const char* name, std::int32_t default_value);

// Milliseconds each.
struct TimeSettings {
  std::int32_t monitor_awakening_period = 30000;
  std::int32_t heart_beat_period = 15000;
  std::int32_t no_heart_beat_time_limit = 900000;
  std::int32_t request_time_limit = 60000;
  std::int32_t response_time_limit = 60000;
};

// Reads the five variables. A period under 100 ms falls back to its default, and a no-heart-beat limit not
// above twice the heart-beat period makes both fall back to their defaults, each with a warning line.
TimeSettings ReadTimeSettings();

// The settings in force: the defaults until LoadTimeSettings stores what ReadTimeSettings gives.
const TimeSettings& GetTimeSettings();
void LoadTimeSettings();

}  // namespace Http
