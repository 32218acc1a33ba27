// The time settings of the HTTP library, read from the environment once, when the library loads. Their
// warnings wait for TraceTimeSettingWarnings: the load runs under the loader lock, where no trace line may go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// A setting that fell back to its default: the variable, its value, the value used and why.
struct TimeSettingFallback {
  const char* name;
  std::int32_t value;
  std::int32_t used;
  const char* why;
};

// Reads the five variables. A period under 100 ms falls back to its default, and a no-heart-beat limit not
// above twice the heart-beat period makes both fall back to their defaults, each fallback added to fallbacks.
TimeSettings ReadTimeSettings(std::vector<TimeSettingFallback>& fallbacks);

// The settings in force: the defaults until LoadTimeSettings stores what ReadTimeSettings gives, and keeps
// its fallbacks for the warnings.
const TimeSettings& GetTimeSettings();
void LoadTimeSettings();
// Traces the kept fallbacks as warning lines (level 3), once: later calls trace nothing. Called by the
// library's first HTTP_Initialize or server run; a trace failure passes to the caller.
void TraceTimeSettingWarnings();

}  // namespace Http
