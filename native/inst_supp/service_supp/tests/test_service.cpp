// A service program for the service object's tests, set by its command line:
//   test_service.exe [--start-delay MS] [--exit-code N] [--ignore-stop]
// --start-delay: start-pending for MS milliseconds, the checkpoint moving, then running; --exit-code: stops
// during the start with that Win32 exit code; --ignore-stop: running, but refuses the stop control.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

SERVICE_STATUS_HANDLE status_handle;
HANDLE stop_event;
DWORD start_delay_ms = 0;
DWORD exit_code = 0;
bool ignore_stop = false;

void Report(DWORD state, DWORD checkpoint = 0, DWORD code = 0) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING && !ignore_stop ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = code;
  status.dwCheckPoint = checkpoint;
  status.dwWaitHint = 2000;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control != SERVICE_CONTROL_STOP) return NO_ERROR;
  if (ignore_stop) return ERROR_CALL_NOT_IMPLEMENTED;
  Report(SERVICE_STOP_PENDING, 1);
  SetEvent(stop_event);
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  status_handle = RegisterServiceCtrlHandlerExW(L"", Control, nullptr);
  if (status_handle == nullptr) return;
  DWORD checkpoint = 0;
  for (DWORD waited = 0; waited < start_delay_ms; waited += 200) {
    Report(SERVICE_START_PENDING, ++checkpoint);
    Sleep(200);
  }
  if (exit_code != 0) {
    Report(SERVICE_START_PENDING, ++checkpoint);
    Report(SERVICE_STOPPED, 0, exit_code);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(stop_event, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring option = argv[i];
    if (option == L"--start-delay" && i + 1 < argc) start_delay_ms = std::wcstoul(argv[++i], nullptr, 10);
    if (option == L"--exit-code" && i + 1 < argc) exit_code = std::wcstoul(argv[++i], nullptr, 10);
    if (option == L"--ignore-stop") ignore_stop = true;
  }
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}
