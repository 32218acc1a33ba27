// Test helper: the folder of the running test program, where the build puts its DLLs, packages and helper
// programs beside it, and the user's temporary folder. Both come without a trailing backslash; the narrow
// forms ("A") are for tests over narrow Windows calls (the build's paths are ASCII). ReadAll reads a file back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace native_testing {

inline std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      const std::wstring full(path.data(), n);
      return full.substr(0, full.find_last_of(L"\\/"));
    }
    path.resize(path.size() * 2);
  }
}

inline std::wstring TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  std::wstring path(temp, GetTempPathW(MAX_PATH + 1, temp));
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

inline std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

inline std::string ProgramFolderA() { return Narrow(ProgramFolder()); }
inline std::string TempFolderA() { return Narrow(TempFolder()); }

// The Linux path of a file of the clone named relative to the clone's root ("tests/npm/peer.mjs",
// "build/win64/..."): the test programs stand in build/<preset>/bin, three folders below the root, on Wine's
// drive Z. A definition that names such a file relative to the root is the same in every clone, so a clone at
// another path finds the units that use it in the compiler cache.
inline std::string CloneLinuxPath(const std::string& relative) {
  std::string folder = ProgramFolderA();
  for (int up = 0; up < 3; ++up) folder.erase(folder.find_last_of("\\/"));
  if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder + "/" + relative;
}
inline std::wstring CloneLinuxPathW(const std::string& relative) {
  const std::string path = CloneLinuxPath(relative);
  return std::wstring(path.begin(), path.end());
}

// The file's bytes, also while a writer keeps it open; empty when it cannot be opened.
inline std::string ReadAll(const std::wstring& path) {
  std::string bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

}  // namespace native_testing
