#include "schedule/lib/lumbrest.h"

#include <windows.h>

#include <memory>

#include "common/error.h"
#include "schedule/lib/shared_library.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace SchedulerVer3 {
namespace {

CRITICAL_SECTION g_loader_lock;
Common::SharedLibrary* g_library = nullptr;  // kept for the life of the process
RemovableDriveLibrary::GetDeviceIdByPath g_entry = nullptr;

}  // namespace

std::wstring RemovableDriveLibraryPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH);
  std::wstring folder(path, length < MAX_PATH ? length : 0);
  folder.erase(folder.find_last_of(L"\\/") + 1);  // npos + 1 empties a path without a folder
  return folder + L"lumbrest.dll";
}

void InitRemovableDriveLoader() noexcept {
  InitializeCriticalSection(&g_loader_lock);
}

bool RemovableDriveLibrary::Load() noexcept {
  try {
    return Load(RemovableDriveLibraryPath().c_str());
  } catch (...) {
    return false;
  }
}

bool RemovableDriveLibrary::Load(const wchar_t* file_name) noexcept {
  EnterCriticalSection(&g_loader_lock);
  if (g_library == nullptr) {
    try {
      std::unique_ptr<Common::SharedLibrary> library = Common::LoadSharedLibrary(file_name, 0);
      g_entry = reinterpret_cast<GetDeviceIdByPath>(
          reinterpret_cast<void*>(library->SymbolAddress("GetDeviceIDByPath")));
      g_library = library.release();
    } catch (...) {
      g_entry = nullptr;
    }
  }
  const bool found = g_entry != nullptr;
  LeaveCriticalSection(&g_loader_lock);
  return found;
}

int RemovableDriveLibrary::Call(void* drive_root, void* device_id) noexcept {
  EnterCriticalSection(&g_loader_lock);
  const GetDeviceIdByPath entry = g_entry;
  LeaveCriticalSection(&g_loader_lock);
  return entry != nullptr ? entry(drive_root, device_id) : 0;
}

}  // namespace SchedulerVer3
