// The shared start-up of the native DLLs.
#include "common/module_startup.h"

#include <cstdlib>

#include "winex/layer_nt.h"

namespace Common::Startup {
namespace {

HMODULE g_module = nullptr;

void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {}

template <typename Pointer>
FARPROC* Slot(Pointer& pointer) {
  static_assert(sizeof(Pointer) == sizeof(FARPROC));
  return reinterpret_cast<FARPROC*>(&pointer);
}

}  // namespace

namespace NtEntries {
FARPROC GetFinalPathNameByHandleW = nullptr;
FARPROC NtClose = nullptr;
FARPROC NtCreateFile = nullptr;
FARPROC NtQueryDirectoryFile = nullptr;
FARPROC NtQueryInformationFile = nullptr;
FARPROC NtQueryVolumeInformationFile = nullptr;
FARPROC NtSetInformationFile = nullptr;
FARPROC RtlNtStatusToDosError = nullptr;
}  // namespace NtEntries

BOOL ModuleEntry(HINSTANCE module, DWORD reason, LPVOID reserved, RuntimeEntry runtime) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    SetErrorMode(SEM_FAILCRITICALERRORS);
    if (_get_invalid_parameter_handler() == nullptr) _set_invalid_parameter_handler(&IgnoreInvalidParameter);
    const BOOL attached = runtime(module, reason, reserved);
    // A library that refuses to load takes its handler's code with it.
    if (!attached && _get_invalid_parameter_handler() == &IgnoreInvalidParameter)
      _set_invalid_parameter_handler(nullptr);
    return attached;
  }
  if (reason == DLL_PROCESS_DETACH) {
    // The process is ending: its other threads are gone and its memory goes with it.
    if (reserved != nullptr) return TRUE;
    const BOOL result = runtime(module, reason, reserved);
    // The handler's code leaves with the library.
    if (_get_invalid_parameter_handler() == &IgnoreInvalidParameter) _set_invalid_parameter_handler(nullptr);
    return result;
  }
  return runtime(module, reason, reserved);
}

HMODULE ModuleHandle() noexcept {
  return g_module;
}

void BindOptionalEntries(std::span<const OptionalEntryRow> rows) noexcept {
  for (const OptionalEntryRow& row : rows) {
    // Only modules already in the process: nothing is loaded for this.
    const HMODULE handle = GetModuleHandleA(row.module);
    for (std::size_t i = 0; i < row.count; ++i)
      *row.entries[i].slot = handle == nullptr ? nullptr : GetProcAddress(handle, row.entries[i].name);
  }
}

void BindLayerOptionalEntries() noexcept {
  namespace Bound = Windows::LayerNTBound;
  const OptionalEntry advapi32[] = {{"CredDeleteW", Slot(Bound::CredDeleteW)},
                                    {"CredEnumerateW", Slot(Bound::CredEnumerateW)},
                                    {"CredFree", Slot(Bound::CredFree)},
                                    {"CredMarshalCredentialW", Slot(Bound::CredMarshalCredentialW)},
                                    {"CredReadW", Slot(Bound::CredReadW)},
                                    {"CredUnmarshalCredentialW", Slot(Bound::CredUnmarshalCredentialW)},
                                    {"CredWriteW", Slot(Bound::CredWriteW)},
                                    {"RegDeleteKeyExW", Slot(Bound::RegDeleteKeyExW)}};
  const OptionalEntry version[] = {{"GetFileVersionInfoW", Slot(Bound::GetFileVersionInfoW)},
                                   {"GetFileVersionInfoSizeW", Slot(Bound::GetFileVersionInfoSizeW)},
                                   {"VerQueryValueW", Slot(Bound::VerQueryValueW)}};
  const OptionalEntry kernel32[] = {
      {"GetNativeSystemInfo", Slot(Bound::GetNativeSystemInfo)},
      {"Module32First", Slot(Bound::NarrowModule32First)},
      {"Module32FirstW", Slot(Bound::Module32FirstW)},
      {"Process32First", Slot(Bound::NarrowProcess32First)},
      {"Process32FirstW", Slot(Bound::Process32FirstW)},
      {"Process32Next", Slot(Bound::NarrowProcess32Next)},
      {"Process32NextW", Slot(Bound::Process32NextW)},
      {"Wow64DisableWow64FsRedirection", Slot(Bound::Wow64DisableWow64FsRedirection)},
      {"Wow64RevertWow64FsRedirection", Slot(Bound::Wow64RevertWow64FsRedirection)}};
  const OptionalEntry shell32[] = {{"SHGetFileInfoW", Slot(Bound::SHGetFileInfoW)},
                                   {"SHGetPathFromIDListW", Slot(Bound::SHGetPathFromIDListW)},
                                   {"Shell_NotifyIconW", Slot(Bound::Shell_NotifyIconW)}};
  const OptionalEntryRow rows[] = {{"advapi32", advapi32, std::size(advapi32)},
                                   {"version", version, std::size(version)},
                                   {"kernel32", kernel32, std::size(kernel32)},
                                   {"shell32", shell32, std::size(shell32)}};
  BindOptionalEntries(rows);
}

void BindStandardOptionalEntries() noexcept {
  BindLayerOptionalEntries();
  const OptionalEntry kernel32_dll[] = {{"GetFinalPathNameByHandleW", &NtEntries::GetFinalPathNameByHandleW}};
  const OptionalEntry ntdll[] = {{"NtClose", &NtEntries::NtClose},
                                 {"NtCreateFile", &NtEntries::NtCreateFile},
                                 {"NtQueryDirectoryFile", &NtEntries::NtQueryDirectoryFile},
                                 {"NtQueryInformationFile", &NtEntries::NtQueryInformationFile},
                                 {"NtQueryVolumeInformationFile", &NtEntries::NtQueryVolumeInformationFile},
                                 {"NtSetInformationFile", &NtEntries::NtSetInformationFile},
                                 {"RtlNtStatusToDosError", &NtEntries::RtlNtStatusToDosError}};
  const OptionalEntryRow rows[] = {{"kernel32.dll", kernel32_dll, std::size(kernel32_dll)},
                                   {"ntdll.dll", ntdll, std::size(ntdll)}};
  BindOptionalEntries(rows);
}

}  // namespace Common::Startup
