#include "dezudororo/installer/include/installer/temporary_dll_storage.h"

#include <string>

#include "common/format.h"
#include "common/text.h"
#include "common/text_format.h"
#include "common/translate.h"
#include "dezudororo/installer/include/installer/common.h"
#include "ruskel/message_keys.h"

namespace DezudororoInstaller {
namespace {

TemporaryDllStorage* g_live_storage = nullptr;

// A name that cannot be mapped keeps its letter case.
std::wstring Lowered(std::wstring name) {
  Common::ToLower(name);
  return name;
}

Common::Error MakeDelayLoadError(const Common::ErrorLocation& location, std::uint32_t code,
                                 std::uint32_t message, const std::wstring& first, const std::wstring& second,
                                 DWORD last_error) {
  const std::wstring text = Common::Format(std::wstring(Common::TranslateText(message)), first, second);
  Common::Error error = Common::MakeErrorWithMessage(location, code, text.c_str());
  Common::Error::AddWindowsError(error, static_cast<std::int32_t>(last_error));
  return error;
}

}  // namespace

TemporaryDllStorage::TemporaryDllStorage(const std::vector<std::wstring>& names)
    : names_(names), previous_notify_(__pfnDliNotifyHook2), previous_failure_(__pfnDliFailureHook2) {
  if (g_live_storage != nullptr) throw MakeInternalError(COMMON_ERROR_SITE);
  for (std::wstring& name : names_) {
    const std::wstring path = resources_.ExtractFile(name);
    // Read access, read sharing only: nobody writes, renames or deletes the file while it may be loaded.
    Common::KernelHandle held(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!held) {
      Common::Error error = MakeInternalError(COMMON_ERROR_SITE);
      Common::Error::AddWindowsError(error, static_cast<std::int32_t>(GetLastError()));
      throw error;
    }
    held_.push_back(std::move(held));
    name = Lowered(name);
  }
  g_live_storage = this;
  __pfnDliNotifyHook2 = &TemporaryDllStorage::NotifyHook;
  __pfnDliFailureHook2 = &FailureHook;
}

TemporaryDllStorage::~TemporaryDllStorage() {
  while (!loaded_.empty()) {
    FreeLibrary(loaded_.back());
    loaded_.pop_back();
  }
  __pfnDliNotifyHook2 = previous_notify_;
  g_live_storage = nullptr;
  __pfnDliFailureHook2 = previous_failure_;
}

FARPROC WINAPI TemporaryDllStorage::NotifyHook(unsigned notification, PDelayLoadInfo info) {
  TemporaryDllStorage* storage = g_live_storage;
  if (notification != dliNotePreLoadLibrary || storage == nullptr || info == nullptr) return nullptr;
  const std::wstring requested = Lowered(Common::Utf8ToWide(info->szDll));
  for (const std::wstring& name : storage->names_) {
    if (name != requested) continue;
    const std::wstring path = storage->GetPath() + name;
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
      info->dwLastError = GetLastError();
      return FailureHook(dliFailLoadLib, info);
    }
    storage->loaded_.push_back(module);
    return reinterpret_cast<FARPROC>(module);
  }
  return nullptr;
}

FARPROC WINAPI FailureHook(unsigned notification, PDelayLoadInfo info) {
  if (info == nullptr) return nullptr;
  const std::wstring library = Common::Utf8ToWide(info->szDll);
  if (notification == dliFailLoadLib) {
    throw MakeDelayLoadError(COMMON_ERROR_SITE, kLibraryLoadFailedCode, Ruskel::Msg::DelayLoadLibraryFailed,
                             library, std::wstring(), info->dwLastError);
  }
  if (notification != dliFailGetProc) return nullptr;
  if (info->dlp.fImportByName) {
    throw MakeDelayLoadError(COMMON_ERROR_SITE, kProcedureByNameFailedCode,
                             Ruskel::Msg::DelayLoadByNameFailed, Common::Utf8ToWide(info->dlp.szProcName),
                             library, info->dwLastError);
  }
  throw MakeDelayLoadError(COMMON_ERROR_SITE, kProcedureByOrdinalFailedCode,
                           Ruskel::Msg::DelayLoadByOrdinalFailed, std::to_wstring(info->dlp.dwOrdinal),
                           library, info->dwLastError);
}

}  // namespace DezudororoInstaller
