// Registers the certificate information of an early-launch anti-malware driver file with the system, where
// the system has the function for it (Windows 8.1 and later).
//
//   if (!RestartServices::InstallElamCertificateInfo(driver_path, L"svc")) { /* not on this system */ }
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace RestartServices {

inline constexpr std::uint32_t kElamCertificateErrorCode = 0x22F000D;

// True once installed; false when the system has no such function. Throws 0x22F000D (service_name in its
// text, the Windows error attached) when the file cannot be opened or the system refuses it.
bool InstallElamCertificateInfo(const std::wstring& driver_path, const std::wstring& service_name);

namespace detail {
using InstallElamFunction = BOOL(WINAPI*)(HANDLE driver_file);
// Finds the system's function in kernel32; null when it has none. Replaceable by tests.
struct ElamCalls {
  InstallElamFunction (*find_install_elam)();
};
extern ElamCalls g_elam_calls;
}  // namespace detail

}  // namespace RestartServices
