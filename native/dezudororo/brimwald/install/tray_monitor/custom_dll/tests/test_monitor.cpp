// BrimwaldMonitor.exe of the tests: appends its command line's arguments as one line to "<program>.args"
// beside itself, then shows a top-level window of the monitor's class until WM_CLOSE ends it. "/NoWindow"
// makes it wait without a window (as a monitor in another session would look) until it is ended.
#include <windows.h>

#include <fstream>
#include <string>

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line;
  bool window = true;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += L" ";
    line += argv[i];
    if (std::wstring(argv[i]) == L"/NoWindow") window = false;
  }
  { std::wofstream((std::wstring(self) + L".args").c_str(), std::ios::app) << line << L"\n"; }
  if (!window) {
    Sleep(INFINITE);
    return 0;
  }
  WNDCLASSA type{};
  type.lpfnWndProc = WindowProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = "BRIMWALD_MONITOR_WINDOW_CLASS_NAME";
  RegisterClassA(&type);
  CreateWindowA(type.lpszClassName, "monitor", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, type.hInstance,
                nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
