// The tests' stand-in for the uninstaller: writes its command line, its arguments as CommandLineToArgvW reads
// them, its own path and its process id to the file that RUSKEL_HELPER_PROBE_OUT names (UTF-16LE, one line
// each; written beside it, then renamed into place). With RUSKEL_HELPER_PROBE_HOLD it then waits, at most 30
// seconds, for the event of that name, so that its image stays in use.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  return length > 0 && length < 1024 ? std::wstring(buffer, length) : std::wstring();
}

}  // namespace

int wmain() {
  const std::wstring out = Environment(L"RUSKEL_HELPER_PROBE_OUT");
  if (out.empty()) return 2;
  std::wstring text = GetCommandLineW();
  text += L'\n';
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  text += std::to_wstring(count - 1) + L'\n';
  for (int i = 1; i < count; ++i) text += std::wstring(arguments[i]) + L'\n';
  LocalFree(arguments);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  text += std::wstring(self) + L'\n' + std::to_wstring(GetCurrentProcessId()) + L'\n';
  const std::wstring partial = out + L".part";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  if (!MoveFileExW(partial.c_str(), out.c_str(), MOVEFILE_REPLACE_EXISTING)) return 4;
  const std::wstring hold = Environment(L"RUSKEL_HELPER_PROBE_HOLD");
  if (!hold.empty()) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str());
    if (event != nullptr) {
      WaitForSingleObject(event, 30000);
      CloseHandle(event);
    }
  }
  return 0;
}
