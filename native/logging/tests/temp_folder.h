// Test helpers of the file back ends: a fresh folder under the temporary folder, removed with what it holds,
// and whole-file reads.
#pragma once

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

namespace logging_testing {

struct TempFolder {
  TempFolder() {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    path = std::string(base) + "logfiles-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial);
    CreateDirectoryA(path.c_str(), nullptr);
    directory = path + "\\";
  }
  ~TempFolder() {
    RemoveAll(path);
  }
  static void RemoveAll(const std::string& folder) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        const std::string full = folder + "\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveAll(full);
        } else {
          DeleteFileA(full.c_str());
        }
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(folder.c_str());
  }
  std::string operator/(const std::string& name) const { return path + "\\" + name; }
  std::string path;
  std::string directory;  // the path and a '\\'
  static inline int serial = 0;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace logging_testing
