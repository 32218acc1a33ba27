// A library planted where a bare-name load would find it: loading it writes a marker file into the
// temporary folder.
#include <windows.h>

extern "C" int __stdcall PlantedMarker() {
  return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 20] = {};
    const DWORD length = GetTempPathW(MAX_PATH, path);
    if (length > 0 && length < MAX_PATH) {
      lstrcatW(path, L"planted.marker");
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
