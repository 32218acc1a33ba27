// The millisecond clock (the counter, and the tick-count fallback through a replaced call table) and the
// growing text buffer.
#include <gtest/gtest.h>

#include <string>

#include "http/include/http/clock.h"
#include "http/include/http/string_stream.h"

namespace {

TEST(Clock, ReadingsNeverDecrease) {
  std::uint64_t last = Http::Milliseconds();
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t now = Http::Milliseconds();
    ASSERT_GE(now, last);
    last = now;
  }
  Sleep(20);
  // Five milliseconds less than the sleep, to allow for the coarse grain of the system timer.
  EXPECT_GE(Http::Milliseconds(), last + 15);
}

DWORD g_ticks[4];
int g_tick_index = 0;
BOOL WINAPI NoFrequency(LARGE_INTEGER*) {
  return FALSE;
}
BOOL WINAPI NoCounter(LARGE_INTEGER*) {
  return FALSE;
}
// Each call uses up one reading, so a test may read the clock no more often than it gave ticks,
// four at most.
DWORD WINAPI NextTicks() {
  return g_ticks[g_tick_index++];
}

struct FakeClock {
  explicit FakeClock(std::initializer_list<DWORD> ticks) {
    int i = 0;
    for (DWORD t : ticks) g_ticks[i++] = t;
    g_tick_index = 0;
    Http::SetClockApiForTest(&api);
  }
  ~FakeClock() { Http::SetClockApiForTest(nullptr); }
  // Member initialisers run before the constructor's body, so the table is filled by the time its
  // address is installed. Both counter functions fail, which forces the tick fallback.
  Http::ClockApi api = {NoFrequency, NoCounter, NextTicks};
};

TEST(Clock, TheTickFallbackCarriesAcrossTheWrap) {
  // 0x100 after 0xFFFFFF00 is a step down, so it counts as one wrap and 0x100000000 is added to it
  // and to the next reading.
  FakeClock clock({0x10, 0xFFFFFF00, 0x100, 0x200});
  EXPECT_EQ(Http::Milliseconds(), 0x10u);
  EXPECT_EQ(Http::Milliseconds(), 0xFFFFFF00u);
  EXPECT_EQ(Http::Milliseconds(), 0x100000100u);
  EXPECT_EQ(Http::Milliseconds(), 0x100000200u);
}

// 128 grows to 257 and then to 515, the first size that holds 300 characters.
TEST(BufferedStringStream, GrowsToTwiceAndOneUntilTheTextFits) {
  Http::BufferedStringStream<128> text;
  EXPECT_EQ(text.Capacity(), 128u);
  EXPECT_EQ(text.Str(), "");
  std::string expected;
  for (int i = 0; i < 300; ++i) expected.push_back(static_cast<char>('a' + i % 26));
  text.Printf("%s", expected.c_str());
  EXPECT_EQ(text.Capacity(), 515u);
  EXPECT_EQ(text.Str(), expected);
  text.Printf("-%d-", 42);
  EXPECT_EQ(text.Str(), expected + "-42-");
}

TEST(BufferedStringStream, FillsTheWholeRoomBeforeGrowing) {
  Http::BufferedStringStream<1024> text;
  text.Printf("%s", std::string(1000, 'x').c_str());
  text.Printf("%s", std::string(24, 'y').c_str());
  // 1000 and 24 characters fill the 1024 exactly, so the terminator is not counted in the
  // capacity. One more character gives 2 * 1024 + 1.
  EXPECT_EQ(text.Capacity(), 1024u);
  text.Printf("z");
  EXPECT_EQ(text.Capacity(), 2049u);
  EXPECT_EQ(text.Str(), std::string(1000, 'x') + std::string(24, 'y') + "z");
}

}  // namespace
