// Holds Wine's desktop open for a whole test run. The first program of a prefix that needs the desktop
// starts explorer.exe, which inherits that program's standard error, and the desktop closes a moment after
// its last user ends. Started by a test, explorer would hold the test's output open for as long as other
// tests use the desktop, and CTest would wait for it until the time-out. Started by this program first, with
// its standard error on /dev/null, it never is: the program says "desktop ready" once the desktop is up and
// stays one of its users until the Wine server ends it.
#include <windows.h>

#include <cstdio>

int main() {
  if (GetDesktopWindow() == nullptr) return 1;
  std::puts("desktop ready");
  std::fflush(stdout);
  Sleep(INFINITE);
  return 0;
}
