// The screen resolution record: filled once from the prefix's screen, and the fill itself over replaced
// calls.
#include <windows.h>

#include <gtest/gtest.h>

#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "testing/override.h"

namespace {

using WTLUtils::GetScreenDpi;
using WTLUtils::ScaleX;
using WTLUtils::ScaleY;
using WTLUtils::ScreenDpi;
using WTLUtils::detail::FillScreenDpi;
using WTLUtils::detail::g_screen_dpi_calls;
using WTLUtils::detail::ScreenDpiCalls;

// Replacements for the four screen calls. Their settings and counters are static and outlast a
// test, so a test sets the ones it relies on before using them.
struct FakeScreen {
  static inline int aware_calls = 0;
  static inline int released = 0;
  static inline bool has_dc = true;
  static inline int dpi_x = 120;
  static inline int dpi_y = 144;
  static BOOL WINAPI SetAware() {
    ++aware_calls;
    return TRUE;
  }
  // The step through void (*)() keeps compilers from warning about a cast between unlike function
  // types.
  static FARPROC Found() { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetAware)); }
  static FARPROC Missing() { return nullptr; }
  static HDC WINAPI GetDc(HWND) { return has_dc ? reinterpret_cast<HDC>(0x1234) : nullptr; }
  static int WINAPI Caps(HDC, int index) { return index == LOGPIXELSX ? dpi_x : index == LOGPIXELSY ? dpi_y : 0; }
  static int WINAPI Release(HWND, HDC dc) {
    // Counts only the handle that GetDc gave out; releasing a different one leaves the counter
    // alone and fails the test.
    released += dc == reinterpret_cast<HDC>(0x1234);
    return 1;
  }
};

// The replaced calls would report 120 and 144, so a record still at 96 and an untouched
// aware_calls show that the second call did not fill it again.
TEST(ScreenDpi, FilledOnceFromThePrefixScreen) {
  ScreenDpi* first = GetScreenDpi();
  EXPECT_EQ(first->x, 96);
  EXPECT_EQ(first->y, 96);
  // Later calls take the record as it is, whatever the screen says now.
  native_testing::Override calls(g_screen_dpi_calls, ScreenDpiCalls{FakeScreen::Found, FakeScreen::GetDc,
                                                                      FakeScreen::Caps, FakeScreen::Release});
  FakeScreen::aware_calls = 0;
  EXPECT_EQ(GetScreenDpi(), first);
  EXPECT_EQ(GetScreenDpi()->x, 96);
  EXPECT_EQ(FakeScreen::aware_calls, 0);
  EXPECT_EQ(ScaleX(272), 272);
  EXPECT_EQ(ScaleY(512), 512);
}

// Halves go away from zero. At 144, 1 gives 1.5 and so 2, and -3 gives -4.5 and so -5; at 120, 10
// gives 12.5 and so 13, while 1 gives 1.25 and so 1.
TEST(ScreenDpi, ScalingRoundsAsMulDiv) {
  ScreenDpi* record = GetScreenDpi();
  native_testing::Override x(record->x, 144);
  native_testing::Override y(record->y, 120);
  const struct {
    int n, x, y;
  } cases[] = {{272, 408, 340}, {10, 15, 13}, {1, 2, 1}, {-3, -5, -4}, {0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ScaleX(c.n), c.x) << c.n;
    EXPECT_EQ(ScaleY(c.n), c.y) << c.n;
  }
}

// Fills a local record, so the process-wide one keeps its values for the other tests. The lookup
// of the awareness call may fail without stopping the fill.
TEST(ScreenDpi, FillTakesBothCapabilitiesWithOrWithoutSetProcessDpiAware) {
  const struct {
    FARPROC (*find)();
    bool has_dc;
    ScreenDpi expected;
    int aware_calls;
  } cases[] = {
      {FakeScreen::Found, true, {120, 144}, 1},
      {FakeScreen::Missing, true, {120, 144}, 0},
      {FakeScreen::Found, false, {96, 96}, 1},  // no device context: the record stays
  };
  for (const auto& c : cases) {
    native_testing::Override calls(g_screen_dpi_calls,
                                   ScreenDpiCalls{c.find, FakeScreen::GetDc, FakeScreen::Caps, FakeScreen::Release});
    FakeScreen::aware_calls = 0;
    FakeScreen::released = 0;
    FakeScreen::has_dc = c.has_dc;
    // Made anew for each case: the one without a device context expects the 96 a new record starts
    // with, not values left by the case before.
    ScreenDpi record;
    FillScreenDpi(record);
    EXPECT_EQ(record.x, c.expected.x);
    EXPECT_EQ(record.y, c.expected.y);
    EXPECT_EQ(FakeScreen::aware_calls, c.aware_calls);
    // A release is expected only where a context was obtained.
    EXPECT_EQ(FakeScreen::released, c.has_dc ? 1 : 0);
  }
}

}  // namespace
