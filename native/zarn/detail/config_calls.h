// The Windows calls that make the folders and files of the configuration code, as one table that tests
// replace to see the security each new object gets (Wine keeps no access lists).
#pragma once

#include <windows.h>

namespace zarn::detail {

struct ConfigCalls {
  BOOL(WINAPI* create_directory)(LPCWSTR path, LPSECURITY_ATTRIBUTES security) = ::CreateDirectoryW;
  HANDLE(WINAPI* create_file)
  (LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
   HANDLE template_file) = ::CreateFileW;
};

extern ConfigCalls g_config_calls;

// The access list of what the configuration code creates: full access for SYSTEM and Administrators only.
inline constexpr wchar_t kPrivateObjectSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

}  // namespace zarn::detail
