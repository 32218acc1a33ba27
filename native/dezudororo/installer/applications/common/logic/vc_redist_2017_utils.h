// The universal C runtime's presence: the product version of a file's version resource, the Windows system
// folder, and whether its ucrtbase.dll is at least 10.0.10240.0. The Windows calls go through a table that
// tests may point elsewhere.
//
//   if (!HalbrinInstaller::IsUcrtInstalled()) ...;  // 0x627571 or 0x627572 when it cannot be told
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "common/utilities.h"

namespace HalbrinInstaller {

inline constexpr std::uint32_t kFileNotFoundCode = 0x00627570;
inline constexpr std::uint32_t kFileVersionFailedCode = 0x00627571;
inline constexpr std::uint32_t kSystemFolderFailedCode = 0x00627572;

// The product version (not the file version); 0x627570 for a missing file, 0x627571 otherwise (with the
// system error, except for a fixed record that is not 52 bytes).
Common::Version GetFileVersion(const std::wstring& path);
// CSIDL_SYSTEM; 0x627572 with the HRESULT.
std::wstring GetSystemDir();
// False for a missing file; other errors pass on.
bool IsUcrtInstalled();

namespace detail {
struct VersionCalls {
  DWORD(WINAPI* get_size)(LPCWSTR, LPDWORD);
  BOOL(WINAPI* get_info)(LPCWSTR, DWORD, DWORD, LPVOID);
  BOOL(WINAPI* query_value)(LPCVOID, LPCWSTR, LPVOID*, PUINT);
  HRESULT(WINAPI* get_folder_path)(HWND, int, HANDLE, DWORD, LPWSTR);
};
extern VersionCalls g_version_calls;
}  // namespace detail

}  // namespace HalbrinInstaller
