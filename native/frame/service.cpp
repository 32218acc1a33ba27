// A service program for the service-control-manager check: reports running, and stops when asked. With a
// number of milliseconds as its argument it accepts the stop control only once that time has passed.
#include <windows.h>

#include <cwchar>

namespace {

SERVICE_STATUS_HANDLE status_handle;
HANDLE stop_event;
DWORD stop_delay_ms = 0;

void Report(DWORD state, bool stoppable = true) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING && stoppable ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = 5000;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  status_handle = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  if (status_handle == nullptr) {
    return;
  }
  if (stop_delay_ms != 0) {
    Report(SERVICE_RUNNING, false);
    Sleep(stop_delay_ms);
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) stop_delay_ms = static_cast<DWORD>(wcstoul(argv[1], nullptr, 10));
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
