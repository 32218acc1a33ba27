// Where the uninstaller's logs go when the command line names no folder: one folder per run under the
// machine's common application data, named by the second the run started in.
//
//   std::wstring folder = DezudororoInstaller::GetDefaultLogDirectory();
//   // C:\ProgramData\Ostrivane\InstallationLogs\2026-12-30-03-15-42
#pragma once

#include <cstdint>
#include <string>

namespace DezudororoInstaller {

// "Installation error.": the common application-data folder cannot be opened.
inline constexpr std::uint32_t kInstallationErrorCode = 0x00624E29;

// <common application data>\<company folder>\InstallationLogs; the common folder is created when missing.
// Throws kInstallationErrorCode over the file library's error.
std::wstring GetInstallLogDir();

// GetInstallLogDir joined with the local time as "YYYY-MM-DD-HH-MM-SS".
std::wstring GetDefaultLogDirectory();

}  // namespace DezudororoInstaller
