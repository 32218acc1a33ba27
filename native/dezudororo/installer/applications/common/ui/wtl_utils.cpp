/*
 * Reads the screen's resolution once, at the first scaling call, and scales design sizes by it;
 * the system calls go through a replaceable table.
 */
#include "dezudororo/installer/applications/common/ui/wtl_utils.h"

namespace WTLUtils {
namespace {

FARPROC FindSetProcessDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) user32 = LoadLibraryW(L"user32.dll");
  return user32 != nullptr ? GetProcAddress(user32, "SetProcessDPIAware") : nullptr;
}

}  // namespace

namespace detail {

ScreenDpiCalls g_screen_dpi_calls{FindSetProcessDpiAware, GetDC, GetDeviceCaps, ReleaseDC};

void FillScreenDpi(ScreenDpi& record) {
  // Awareness must be declared before the reading: Windows reports 96 to a process that is not
  // aware, and nothing would be scaled.
  if (FARPROC found = g_screen_dpi_calls.find_set_process_dpi_aware()) {
    reinterpret_cast<BOOL(WINAPI*)()>(reinterpret_cast<void (*)()>(found))();
  }
  HDC screen = g_screen_dpi_calls.get_dc(nullptr);
  // Without a device context the record keeps its defaults of 96, so sizes stay as designed.
  if (screen == nullptr) return;
  record.x = g_screen_dpi_calls.get_device_caps(screen, LOGPIXELSX);
  record.y = g_screen_dpi_calls.get_device_caps(screen, LOGPIXELSY);
  g_screen_dpi_calls.release_dc(nullptr, screen);
}

}  // namespace detail

ScreenDpi* GetScreenDpi() {
  // Made during single-threaded start-up and never freed: windows scale by it until the process ends.
  static ScreenDpi* const record = [] {
    auto* made = new ScreenDpi;
    detail::FillScreenDpi(*made);
    return made;
  }();
  return record;
}

// At 120 dots per inch, ScaleX(272) is 272 × 120 ÷ 96 = 340.
int ScaleX(int n) { return MulDiv(n, GetScreenDpi()->x, 96); }
int ScaleY(int n) { return MulDiv(n, GetScreenDpi()->y, 96); }

}  // namespace WTLUtils
