// What a native DLL sets up when a process loads it, shared by every library that has its own entry point:
// critical-error boxes off for the process, an invalid-parameter handler of the C runtime that returns when
// none is installed, the module's own handle recorded before the runtime's start-up runs the static
// initialisers, and its optional Windows entry points bound by name in modules already loaded. When the
// process ends the entry returns at once, so no static clean-up runs then; unloaded from a process that goes
// on, the library runs its clean-up and gives the invalid-parameter handler back.
//
// The library's entry point (linked with dirlink_module_startup(TARGET ENTRY name)):
//
//   extern "C" BOOL WINAPI SettingsEntry(HINSTANCE module, DWORD reason, LPVOID reserved) {
//     return Common::Startup::ModuleEntry(module, reason, reserved);
//   }
//
// Optional entry points, bound from a static initialiser of the library:
//
//   const Common::Startup::OptionalEntryRow rows[] = {{"version", kVersionEntries, 3}, ...};
//   Common::Startup::BindOptionalEntries(rows);
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

namespace Common::Startup {

// The runtime's own entry, which runs the static initialisers at attach and the clean-up at detach.
using RuntimeEntry = BOOL(WINAPI*)(HINSTANCE module, DWORD reason, LPVOID reserved);

// The entry's work for every reason; runtime is the C runtime's DLL entry.
BOOL ModuleEntry(HINSTANCE module, DWORD reason, LPVOID reserved, RuntimeEntry runtime);
BOOL ModuleEntry(HINSTANCE module, DWORD reason, LPVOID reserved);

// The handle recorded at attach; null before (a program, or a library without this entry).
HMODULE ModuleHandle() noexcept;

// One optional entry point: its name and where its address goes (null when the module is not loaded or lacks
// the name).
struct OptionalEntry {
  const char* name;
  FARPROC* slot;
};
// The module's name as GetModuleHandleA takes it and its entries.
struct OptionalEntryRow {
  const char* module;
  const OptionalEntry* entries;
  std::size_t count;
};
void BindOptionalEntries(std::span<const OptionalEntryRow> rows) noexcept;

// The entries of "kernel32.dll" and "ntdll.dll" that Windows::LayerNTBound does not hold, bound by the
// libraries whose start-up lists them (null until then, or when missing).
namespace NtEntries {
extern FARPROC GetFinalPathNameByHandleW;
extern FARPROC NtClose;
extern FARPROC NtCreateFile;
extern FARPROC NtQueryDirectoryFile;
extern FARPROC NtQueryInformationFile;
extern FARPROC NtQueryVolumeInformationFile;
extern FARPROC NtSetInformationFile;
extern FARPROC RtlNtStatusToDosError;
}  // namespace NtEntries

// The four rows of Windows::LayerNTBound: "advapi32", "version", "kernel32" and "shell32".
void BindLayerOptionalEntries() noexcept;
// The six rows of a library that binds the whole set: "advapi32", "version", "kernel32" (into
// Windows::LayerNTBound), "kernel32.dll" and "ntdll.dll" (into NtEntries), "shell32".
void BindStandardOptionalEntries() noexcept;

}  // namespace Common::Startup
