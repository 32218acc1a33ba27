// The Windows calls of the file library that tests replace: the backup-stream functions, the raw export and
// import of encrypted files, the logon, and the calls of the Win32 file and the security-descriptor set that
// Wine does not carry out in full. The defaults are the system's functions (the ntdll ones looked up by name).
#pragma once

#include <windows.h>

namespace Common::detail {

// The status block of the NT file calls.
struct NtIoStatus {
  union {
    LONG status;
    PVOID pointer;
  };
  ULONG_PTR information;
};

using NtQueryFileFunction = LONG(NTAPI*)(HANDLE file, NtIoStatus* status, PVOID buffer, ULONG size, ULONG info_class);

struct FileCalls {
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
  BOOL(WINAPI* read_file)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
  BOOL(WINAPI* write_file)(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL(WINAPI* device_io_control)(HANDLE device, DWORD code, LPVOID input, DWORD input_size, LPVOID output,
                                  DWORD output_size, LPDWORD returned, LPOVERLAPPED overlapped);
  NtQueryFileFunction nt_query_information_file;
  NtQueryFileFunction nt_query_volume_information_file;
  NtQueryFileFunction nt_set_information_file;
  ULONG(NTAPI* nt_status_to_dos_error)(LONG status);
  BOOL(WINAPI* get_process_working_set_size)(HANDLE process, PSIZE_T minimum, PSIZE_T maximum);
  BOOL(WINAPI* set_process_working_set_size)(HANDLE process, SIZE_T minimum, SIZE_T maximum);
  BOOL(WINAPI* get_file_security)(LPCWSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
                                  DWORD size, LPDWORD needed);
  BOOL(WINAPI* set_file_security)(LPCWSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor);
  // The volume of a mount point, for the change journal.
  BOOL(WINAPI* get_volume_name_for_volume_mount_point)(LPCWSTR mount_point, LPWSTR volume_name, DWORD size);
  // The attribute reads of the NT backup and the time setting of its restore (its file handles and plain
  // attribute reads go through the NT layer, Windows::LayerNT).
  BOOL(WINAPI* get_file_attributes_ex)(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
  BOOL(WINAPI* get_file_information_by_handle)(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
  BOOL(WINAPI* set_file_time)(HANDLE file, const FILETIME* creation, const FILETIME* access,
                              const FILETIME* last_write);
};

extern FileCalls g_file_calls;

}  // namespace Common::detail
