#include "http/include/http/settings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/text_format.h"
#include "common/trace_logic.h"
#include "http/include/http/trace.h"
#include "http/include/http/trace_line.h"

namespace Http {

namespace {

constexpr std::int32_t kShortestPeriod = 100;

TimeSettings g_settings;
std::vector<TimeSettingFallback> g_fallbacks;
std::atomic<bool> g_fallbacks_traced{false};

void CheckPeriod(const char* name, std::int32_t& value, std::int32_t default_value,
                 std::vector<TimeSettingFallback>& fallbacks) {
  if (value >= kShortestPeriod) return;
  fallbacks.push_back({name, value, default_value, "is under 100 ms"});
  value = default_value;
}

}  // namespace

std::int32_t ReadTimeSetting(const char* name, std::int32_t default_value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return default_value;
  const auto wide = Common::WidenBytes(text, std::strlen(text));
  std::uint64_t value = 0;
  if (!Common::ParseNumber(value, wide.get())) return default_value;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

TimeSettings ReadTimeSettings(std::vector<TimeSettingFallback>& fallbacks) {
  const TimeSettings defaults;
  TimeSettings settings;
  settings.monitor_awakening_period =
      ReadTimeSetting(kMonitorAwakeningPeriodVariable, defaults.monitor_awakening_period);
  settings.heart_beat_period = ReadTimeSetting(kHeartBeatPeriodVariable, defaults.heart_beat_period);
  settings.no_heart_beat_time_limit =
      ReadTimeSetting(kNoHeartBeatTimeLimitVariable, defaults.no_heart_beat_time_limit);
  settings.request_time_limit = ReadTimeSetting(kRequestTimeLimitVariable, defaults.request_time_limit);
  settings.response_time_limit = ReadTimeSetting(kResponseTimeLimitVariable, defaults.response_time_limit);

  CheckPeriod(kMonitorAwakeningPeriodVariable, settings.monitor_awakening_period,
              defaults.monitor_awakening_period, fallbacks);
  CheckPeriod(kHeartBeatPeriodVariable, settings.heart_beat_period, defaults.heart_beat_period, fallbacks);
  // A limit within two beats would count a healthy worker as hung between its beats.
  if (static_cast<std::int64_t>(settings.no_heart_beat_time_limit) <=
      2 * static_cast<std::int64_t>(settings.heart_beat_period)) {
    fallbacks.push_back({kNoHeartBeatTimeLimitVariable, settings.no_heart_beat_time_limit,
                         defaults.no_heart_beat_time_limit, "is not above twice the heart-beat period"});
    if (settings.heart_beat_period != defaults.heart_beat_period)
      fallbacks.push_back({kHeartBeatPeriodVariable, settings.heart_beat_period, defaults.heart_beat_period,
                           "leaves the no-heart-beat limit within two beats"});
    settings.no_heart_beat_time_limit = defaults.no_heart_beat_time_limit;
    settings.heart_beat_period = defaults.heart_beat_period;
  }
  return settings;
}

const TimeSettings& GetTimeSettings() {
  return g_settings;
}

void LoadTimeSettings() {
  g_fallbacks.clear();
  g_settings = ReadTimeSettings(g_fallbacks);
  g_fallbacks_traced = false;
}

void TraceTimeSettingWarnings() {
  if (g_fallbacks_traced.exchange(true)) return;
  for (const TimeSettingFallback& f : g_fallbacks)
    TraceLine(3, kModuleNumber, 0, 0, nullptr, "%s=%d %s: %d ms is used.", f.name, static_cast<int>(f.value),
              f.why, static_cast<int>(f.used));
}

}  // namespace Http
