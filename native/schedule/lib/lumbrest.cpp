#include "schedule/lib/lumbrest.h"

#include <memory>
#include <mutex>

#include "common/error.h"

namespace SchedulerVer3 {
namespace {

constexpr std::uint32_t kLoadLibraryErrorCode = 15;

CRITICAL_SECTION g_loader_lock;
SharedLibraryWin* g_library = nullptr;  // kept for the life of the process
RemovableDriveLibrary::GetDeviceIdByPath g_entry = nullptr;

}  // namespace

SharedLibraryWin::SharedLibraryWin(const wchar_t* file_name)
    : module_(LoadLibraryExW(file_name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
  if (module_ == nullptr) {
    Common::Error error = Common::MakeError(COMMON_ERROR_SITE, kLoadLibraryErrorCode);
    Common::Error::AddWindowsError(error, static_cast<std::int32_t>(GetLastError()));
    throw error;
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module_, path, MAX_PATH);
  path_.assign(path, length < MAX_PATH ? length : 0);
}

SharedLibraryWin::~SharedLibraryWin() { FreeLibrary(module_); }

FARPROC SharedLibraryWin::Find(const char* name) const noexcept { return GetProcAddress(module_, name); }

void InitRemovableDriveLoader() noexcept { InitializeCriticalSection(&g_loader_lock); }

bool RemovableDriveLibrary::Load(const wchar_t* file_name) noexcept {
  EnterCriticalSection(&g_loader_lock);
  if (g_library == nullptr) {
    try {
      auto library = std::make_unique<SharedLibraryWin>(file_name);
      g_entry = reinterpret_cast<GetDeviceIdByPath>(reinterpret_cast<void*>(library->Find("GetDeviceIDByPath")));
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
