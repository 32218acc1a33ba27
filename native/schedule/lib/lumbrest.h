// The removable-drive library: loaded once per process for its entry "GetDeviceIDByPath", which the library's
// calls reach through the loader. A failed load keeps nothing, so a later call tries again.
#pragma once

#include <string>

namespace SchedulerVer3 {

class RemovableDriveLibrary {
 public:
  using GetDeviceIdByPath = int(__cdecl*)(void* drive_root, void* device_id);

  // Whether the entry is available; loads the library at the first call that succeeds. Without a file name,
  // lumbrest.dll beside this library's own file.
  static bool Load() noexcept;
  static bool Load(const wchar_t* file_name) noexcept;
  // The entry's result for the two records, or 0 when it is not loaded.
  static int Call(void* drive_root, void* device_id) noexcept;
};

// lumbrest.dll in the folder of the module that holds this code.
std::wstring RemovableDriveLibraryPath();

// Made at load, before any export (the loader's lock).
void InitRemovableDriveLoader() noexcept;

}  // namespace SchedulerVer3
