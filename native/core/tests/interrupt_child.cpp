// Installs an interrupt frame over an earlier one, sends its own console two Ctrl+C events and one Ctrl+Break,
// and exits with 0 when the later function ran exactly once, the replaced one never, and the process outlived
// every event (else 10 + the calls + 100 for each call of the replaced function).
#include <windows.h>

#include <atomic>

#include "common/utilities.h"

int wmain() {
  static std::atomic<int> calls{0};
  static std::atomic<int> replaced{0};
  HANDLE called = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  { Core::InterruptFrame first([] { ++replaced; }); }
  {
    Core::InterruptFrame frame([called] {
      ++calls;
      SetEvent(called);
    });
  }  // ending the frame leaves the function in place
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return 2;
  if (WaitForSingleObject(called, 10000) != WAIT_OBJECT_0) return 3;
  GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
  Sleep(1000);
  return calls == 1 && replaced == 0 ? 0 : 10 + calls + 100 * replaced;
}
