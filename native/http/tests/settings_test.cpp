// The time settings from the environment, through the C runtime's own environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "http/settings.h"
#include "loop_support.h"

namespace {

// Sets (or with null removes) a variable for one scope.
struct Variable {
  Variable(const char* name, const char* value) : name(name) {
    _putenv_s(name, value != nullptr ? value : "");
  }
  ~Variable() { _putenv_s(name, ""); }
  const char* name;
};

TEST(TimeSettings, ReadTimeSettingTakesNumbersAndFallsBackOnAnythingElse) {
  const struct {
    const char* value;  // null: absent
    std::int32_t expected;
  } cases[] = {
      {nullptr, 777}, {"0x3A98", 15000}, {"3A98h", 15000}, {" 15000 ", 15000},
      {"15s", 777},   {"-1", 777},       {"", 777},        {"0x1FFFFFFFF", -1},
  };
  for (const auto& c : cases) {
    Variable variable("DIRLINK_HTTP_TEST_TIME", c.value);
    EXPECT_EQ(Http::ReadTimeSetting("DIRLINK_HTTP_TEST_TIME", 777), c.expected)
        << (c.value ? c.value : "absent");
  }
}

TEST(TimeSettings, PeriodsAndLimitsThatWouldMisfireFallBackWithAWarning) {
  const struct {
    const char* awakening;
    const char* heart_beat;
    const char* limit;
    std::int32_t expected_awakening, expected_heart_beat, expected_limit;
    const char* warned;  // the variables named in warning lines, by first letters
  } cases[] = {
      {nullptr, nullptr, nullptr, 30000, 15000, 900000, ""},
      {"100", "100", "201", 100, 100, 201, ""},
      {"0", nullptr, nullptr, 30000, 15000, 900000, "M"},
      {nullptr, "50", nullptr, 30000, 15000, 900000, "H"},
      {nullptr, nullptr, "0", 30000, 15000, 900000, "N"},
      {nullptr, nullptr, "20000", 30000, 15000, 900000, "N"},
      {nullptr, "20000", "40000", 30000, 15000, 900000, "NH"},
  };
  for (const auto& c : cases) {
    Variable awakening(Http::kMonitorAwakeningPeriodVariable, c.awakening);
    Variable heart_beat(Http::kHeartBeatPeriodVariable, c.heart_beat);
    Variable limit(Http::kNoHeartBeatTimeLimitVariable, c.limit);
    http_test::LineLog log;
    const Http::TimeSettings settings = Http::ReadTimeSettings();
    const std::string label = std::string(c.awakening ? c.awakening : "-") + "/" +
                              (c.heart_beat ? c.heart_beat : "-") + "/" + (c.limit ? c.limit : "-");
    EXPECT_EQ(settings.monitor_awakening_period, c.expected_awakening) << label;
    EXPECT_EQ(settings.heart_beat_period, c.expected_heart_beat) << label;
    EXPECT_EQ(settings.no_heart_beat_time_limit, c.expected_limit) << label;
    std::string warned;
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.level, 3) << line.text;
      if (line.text.find(Http::kMonitorAwakeningPeriodVariable) != std::string::npos) warned += 'M';
      if (line.text.find(Http::kNoHeartBeatTimeLimitVariable) != std::string::npos) warned += 'N';
      if (line.text.find(Http::kHeartBeatPeriodVariable) != std::string::npos) warned += 'H';
    }
    EXPECT_EQ(warned, c.warned) << label;
  }
}

}  // namespace
