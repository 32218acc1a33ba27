// The time settings from the environment, through the C runtime's own environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "http/include/http/settings.h"
#include "loop_support.h"

namespace {

// Sets (or with null removes) a variable for one scope.
struct Variable {
  // A null value is passed on as "", and `_putenv_s` with an empty value removes the variable, so
  // null and "" leave the same state: absent. Only the pointer to the name is kept, so the name
  // must outlive this object.
  Variable(const char* name, const char* value) : name(name) {
    _putenv_s(name, value != nullptr ? value : "");
  }
  // Removes the variable instead of restoring an earlier value, so nothing set here reaches the
  // next case or test.
  ~Variable() { _putenv_s(name, ""); }
  const char* name;
};

TEST(TimeSettings, ReadTimeSettingTakesNumbersAndFallsBackOnAnythingElse) {
  // Hexadecimal is taken with a 0x prefix or an h suffix: 0x3A98 is 12288 + 2560 + 144 + 8 =
  // 15000. The last row expects the low 32 bits of the number, all ones, which read as -1 in an
  // int32, while the text "-1" gives the fallback.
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
  // The limit has to be above twice the heart-beat period: 201 passes with 100, but 20000 fails
  // against the default 15000. In the last row 40000 is exactly twice 20000, so both variables
  // fall back, the limit reported first.
  const struct {
    const char* awakening;
    const char* heart_beat;
    const char* limit;
    std::int32_t expected_awakening, expected_heart_beat, expected_limit;
    const char* warned;  // the variables that fell back, by first letters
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
    // A null entry also clears a value inherited from the environment, so the default rows don't
    // depend on the machine.
    Variable awakening(Http::kMonitorAwakeningPeriodVariable, c.awakening);
    Variable heart_beat(Http::kHeartBeatPeriodVariable, c.heart_beat);
    Variable limit(Http::kNoHeartBeatTimeLimitVariable, c.limit);
    std::vector<Http::TimeSettingFallback> fallbacks;
    const Http::TimeSettings settings = Http::ReadTimeSettings(fallbacks);
    const std::string label = std::string(c.awakening ? c.awakening : "-") + "/" +
                              (c.heart_beat ? c.heart_beat : "-") + "/" + (c.limit ? c.limit : "-");
    EXPECT_EQ(settings.monitor_awakening_period, c.expected_awakening) << label;
    EXPECT_EQ(settings.heart_beat_period, c.expected_heart_beat) << label;
    EXPECT_EQ(settings.no_heart_beat_time_limit, c.expected_limit) << label;
    // Letters are added in the order of the fallbacks, so the comparison also catches a wrong
    // order, a duplicate or, through '?', an unexpected name.
    std::string warned;
    for (const auto& fallback : fallbacks) {
      const std::string name = fallback.name;
      warned += name == Http::kMonitorAwakeningPeriodVariable ? 'M'
                : name == Http::kNoHeartBeatTimeLimitVariable ? 'N'
                : name == Http::kHeartBeatPeriodVariable      ? 'H'
                                                              : '?';
    }
    EXPECT_EQ(warned, c.warned) << label;
  }
}

// The load reads the settings silently (it runs under the loader lock); the warnings go out once, later.
TEST(TimeSettings, FallbackWarningsWaitForTheirTraceAndGoOutOnce) {
  // Declared outside the block so that the lines outlive the log and the two variables, which must
  // be gone before the settings are loaded again.
  std::vector<http_test::LoggedLine> lines;
  {
    Variable heart_beat(Http::kHeartBeatPeriodVariable, "50");
    Variable limit(Http::kNoHeartBeatTimeLimitVariable, "20");
    http_test::LineLog log;
    Http::LoadTimeSettings();
    EXPECT_EQ(Http::GetTimeSettings().heart_beat_period, 15000);
    EXPECT_TRUE(log.Lines().empty());
    Http::TraceTimeSettingWarnings();
    // The second call must add nothing; the count of two lines below proves it.
    Http::TraceTimeSettingWarnings();
    lines = log.Lines();
  }
  Http::LoadTimeSettings();  // the defaults again
  const std::string expected[] = {
      std::string(Http::kHeartBeatPeriodVariable) + "=50 is under 100 ms: 15000 ms is used.",
      std::string(Http::kNoHeartBeatTimeLimitVariable) +
          "=20 is not above twice the heart-beat period: 900000 ms is used.",
  };
  // Must stop the test on a mismatch, because the loop indexes both lines.
  ASSERT_EQ(lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].level, 3);
    EXPECT_NE(lines[i].text.find(expected[i]), std::string::npos) << lines[i].text;
  }
}

}  // namespace
