// The Windows calls of the NT directory's requests that tests replace (Wine does not carry them out).
#pragma once

#include <windows.h>

namespace Common::detail {

struct NtRequestCalls {
  BOOL(WINAPI* set_file_short_name)(HANDLE file, LPCWSTR short_name);
  BOOL(WINAPI* encrypt_file)(LPCWSTR path);
  BOOL(WINAPI* decrypt_file)(LPCWSTR path, DWORD reserved);
};

extern NtRequestCalls g_nt_request_calls;

}  // namespace Common::detail
