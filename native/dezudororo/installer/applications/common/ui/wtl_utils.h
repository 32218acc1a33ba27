// The screen resolution every window metric of the uninstaller is scaled by. Sizes are designed at 96 dots
// per inch; the record is filled from the screen at its first use (during start-up) and kept for the process.
//
//   int width = WTLUtils::ScaleX(272);   // 408 on a screen of 144 dots per inch
//   int height = WTLUtils::ScaleY(512);
#pragma once

#include <windows.h>

#include <cstdint>

namespace WTLUtils {

struct ScreenDpi {
  std::int32_t x = 96;  // horizontal, dots per inch
  std::int32_t y = 96;  // vertical
};

// The process's one record, filled on the first call; valid for the life of the process.
ScreenDpi* GetScreenDpi();

// n × resolution ÷ 96, rounded as MulDiv rounds: the horizontal value for widths and x positions, the vertical
// one for heights and y positions.
int ScaleX(int n);
int ScaleY(int n);

namespace detail {
// The calls that fill the record; tests replace them.
struct ScreenDpiCalls {
  FARPROC (*find_set_process_dpi_aware)();  // SetProcessDPIAware in user32.dll, or null
  HDC(WINAPI* get_dc)(HWND window);
  int(WINAPI* get_device_caps)(HDC dc, int index);
  int(WINAPI* release_dc)(HWND window, HDC dc);
};
extern ScreenDpiCalls g_screen_dpi_calls;

// Declares the process aware of the resolution (when it can) and takes LOGPIXELSX/LOGPIXELSY of the screen
// into the record; the record stays as it was when the screen's device context cannot be had.
void FillScreenDpi(ScreenDpi& record);
}  // namespace detail

}  // namespace WTLUtils
