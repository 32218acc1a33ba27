// A feature checker library of the restriction tests (cdecl entries taking the installer handle):
// - Allow: 1. Refuse: 0.
// - Mark: appends "ran <size of its own file>\n" to the file that CHECKER_MARKER names, then 1.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>

#include <string>

extern "C" BYTE __cdecl Allow(MSIHANDLE) { return 1; }

extern "C" BYTE __cdecl Refuse(MSIHANDLE) { return 0; }

extern "C" BYTE __cdecl Mark(MSIHANDLE install) {
  wchar_t marker[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH + 1;
  if (MsiGetPropertyW(install, L"CHECKER_MARKER", marker, &size) != ERROR_SUCCESS || marker[0] == 0) return 1;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&Mark), &self);
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(self, path, MAX_PATH + 1);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  GetFileAttributesExW(path, GetFileExInfoStandard, &data);
  const std::string line = "ran " + std::to_string(data.nFileSizeLow) + "\n";
  const HANDLE file = CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return 1;
}
