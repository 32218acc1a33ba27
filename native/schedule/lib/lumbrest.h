// The removable-drive library: loaded by file name once per process for its entry "GetDeviceIDByPath", which
// the library's calls reach through the loader. A failed load keeps nothing, so a later call tries again.
#pragma once

#include <windows.h>

#include <string>

namespace SchedulerVer3 {

// A library loaded with the altered search path, its handle and full path kept; a failed load throws a
// Common::Error (code 15 "Cannot load the dynamic library." with the Windows error).
class SharedLibraryWin {
 public:
  explicit SharedLibraryWin(const wchar_t* file_name);
  SharedLibraryWin(const SharedLibraryWin&) = delete;
  SharedLibraryWin& operator=(const SharedLibraryWin&) = delete;
  ~SharedLibraryWin();

  // The named entry, or null.
  FARPROC Find(const char* name) const noexcept;
  const std::wstring& Path() const noexcept { return path_; }

 private:
  HMODULE module_;
  std::wstring path_;
};

class RemovableDriveLibrary {
 public:
  using GetDeviceIdByPath = int(__cdecl*)(void* drive_root, void* device_id);

  // Whether the entry is available; loads the library at the first call that succeeds.
  static bool Load(const wchar_t* file_name) noexcept;
  // The entry's result for the two records, or 0 when it is not loaded.
  static int Call(void* drive_root, void* device_id) noexcept;
};

// Made at load, before any export (the loader's lock).
void InitRemovableDriveLoader() noexcept;

}  // namespace SchedulerVer3
