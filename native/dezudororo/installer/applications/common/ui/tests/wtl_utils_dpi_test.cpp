// A screen of 144 dots per inch: the prefix's LogPixels set for one child run of the record's tests, then
// put back.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "dezudororo/installer/applications/common/ui/wtl_utils.h"
#include "testing/child_run.h"

namespace {

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// Holds the user's LogPixels for a scope: the constructor reads it, the destructor writes it back,
// or deletes it when there was none. Being a destructor, it also runs when a failed ASSERT leaves
// the test early.
struct LogPixels {
  LogPixels() {
    DWORD size = sizeof saved;
    had = RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &saved, &size) ==
          ERROR_SUCCESS;
  }
  ~LogPixels() {
    if (had) {
      Set(saved);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels");
    }
  }
  static bool Set(DWORD value) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", REG_DWORD, &value, sizeof value) ==
           ERROR_SUCCESS;
  }
  DWORD saved = 0;
  bool had = false;
};

// The value is set before the child starts, because the record is filled once per process and this
// one may already hold 96. 272 * 144 / 96 = 408.
TEST(ScreenDpi, HighResolutionScreenScales272To408) {
  LogPixels restore;
  ASSERT_TRUE(LogPixels::Set(144));
  const native_testing::ChildOutput child =
      native_testing::RunSelf("ScreenDpiChild.*", {"RUSKEL_DPI_CHILD=1"});
  EXPECT_EQ(child.status, 0u) << child.out << child.err;
  // A child whose test was skipped also exits with 0, so the count of passed tests proves that it
  // ran.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

TEST(ScreenDpiChild, HighResolutionScreen) {
  if (std::getenv("RUSKEL_DPI_CHILD") == nullptr) GTEST_SKIP() << "runs as a child only";
  EXPECT_EQ(WTLUtils::GetScreenDpi()->x, 144);
  EXPECT_EQ(WTLUtils::GetScreenDpi()->y, 144);
  EXPECT_EQ(WTLUtils::ScaleX(272), 408);
  EXPECT_EQ(WTLUtils::ScaleY(272), 408);
}

}  // namespace
