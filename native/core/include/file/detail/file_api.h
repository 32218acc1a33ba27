// The Windows calls of the file library that tests replace: the backup-stream functions, the raw export and
// import of encrypted files and the logon. The defaults are the system's functions.
#pragma once

#include <windows.h>

namespace Common::detail {

struct FileApi {
  BOOL(WINAPI* backup_read)(HANDLE file, LPBYTE buffer, DWORD count, LPDWORD read, BOOL abort,
                            BOOL process_security, LPVOID* context);
  BOOL(WINAPI* backup_seek)(HANDLE file, DWORD low, DWORD high, LPDWORD low_moved, LPDWORD high_moved,
                            LPVOID* context);
  BOOL(WINAPI* backup_write)(HANDLE file, LPBYTE buffer, DWORD count, LPDWORD written, BOOL abort,
                             BOOL process_security, LPVOID* context);
  DWORD(WINAPI* open_encrypted_file_raw)(LPCWSTR path, ULONG flags, PVOID* context);
  DWORD(WINAPI* read_encrypted_file_raw)(PFE_EXPORT_FUNC export_callback, PVOID callback_context,
                                         PVOID context);
  DWORD(WINAPI* write_encrypted_file_raw)(PFE_IMPORT_FUNC import_callback, PVOID callback_context,
                                          PVOID context);
  VOID(WINAPI* close_encrypted_file_raw)(PVOID context);
  BOOL(WINAPI* logon_user)(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logon_type, DWORD provider,
                           PHANDLE token);
};

extern FileApi g_file_api;

}  // namespace Common::detail
