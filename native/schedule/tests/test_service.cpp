// The scheduler service and its helper as the setup tests need them. As a service it reports running and
// stops when asked: at once, or with "--slow-stop" stop pending for 3 s with a check point that moves every
// 100 ms, or with "--stuck-stop" stop pending for 3 s with a check point that stands still (wait hint 0 in
// both). With "--helper" it is a plain process that sleeps until it is ended (at most two minutes).
#include <windows.h>

#include <cwchar>

namespace {

SERVICE_STATUS_HANDLE status_handle;
HANDLE stop_event;
bool slow_stop = false;
bool stuck_stop = false;

void Report(DWORD state, DWORD check_point = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwCheckPoint = check_point;
  status.dwWaitHint = 0;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING, 1);
    SetEvent(stop_event);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  status_handle = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  if (status_handle == nullptr) return;
  Report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  if (slow_stop || stuck_stop) {
    for (DWORD step = 1; step <= 30; ++step) {
      Sleep(100);
      Report(SERVICE_STOP_PENDING, slow_stop ? step + 1 : 1);
    }
  }
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--helper") == 0) {
      Sleep(120000);
      return 0;
    }
    slow_stop = slow_stop || std::wcscmp(argv[i], L"--slow-stop") == 0;
    stuck_stop = stuck_stop || std::wcscmp(argv[i], L"--stuck-stop") == 0;
  }
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
