// The native calls of the NT directory and its listing, bound by name once when the library is loaded, and
// the two Win32 calls its tests replace. A missing ntdll entry answers STATUS_NOT_IMPLEMENTED, a missing
// GetFinalPathNameByHandleW 0 with ERROR_CALL_NOT_IMPLEMENTED.
#pragma once

#include <windows.h>

#include <winternl.h>

#include "file/detail/file_api.h"

namespace Common::detail {

struct NtDirCalls {
  LONG(NTAPI* nt_create_file)
  (PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, NtIoStatus* status,
   PLARGE_INTEGER allocation_size, ULONG file_attributes, ULONG share, ULONG disposition, ULONG options,
   PVOID ea_buffer, ULONG ea_length);
  LONG(NTAPI* nt_query_directory_file)
  (HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context, NtIoStatus* status, PVOID buffer,
   ULONG length, ULONG info_class, BOOLEAN single_entry, PUNICODE_STRING pattern, BOOLEAN restart);
  LONG(NTAPI* nt_close)(HANDLE handle);
  DWORD(WINAPI* get_final_path_name_by_handle)(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags);
  BOOL(WINAPI* delete_file)(LPCWSTR path);
};

extern NtDirCalls g_nt_dir_calls;

}  // namespace Common::detail
