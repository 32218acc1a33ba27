// What the library sets up when it is loaded, in this order: the core's assertion reports off, the command
// privilege sets, the removable-drive loader's lock, the Windows version value and the optional Windows entry
// points (the process error mode and the invalid-parameter handler come from the DLL entry). RunStartup runs
// it once per process.
#pragma once

#include <windows.h>

#include <cstdint>

namespace SchedulerVer3 {

void RunStartup() noexcept;

// build << 16 | minor << 8 | major from ntdll's RtlGetVersion; 0 when the routine is missing or fails.
std::uint32_t ComputeWindowsVersion(FARPROC rtl_get_version) noexcept;
// The value made at start-up.
std::uint32_t WindowsVersion() noexcept;

}  // namespace SchedulerVer3
