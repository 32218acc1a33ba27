#include "file/detail/winnt_dir_api.h"

namespace Common::detail {
namespace {

constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);

template <typename Function>
Function Bind(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  FARPROC entry = handle != nullptr ? GetProcAddress(handle, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(entry));
}

using CreateFunction = decltype(NtDirCalls::nt_create_file);
using QueryFunction = decltype(NtDirCalls::nt_query_directory_file);
using CloseFunction = decltype(NtDirCalls::nt_close);
using FinalPathFunction = decltype(NtDirCalls::get_final_path_name_by_handle);

const CreateFunction kCreate = Bind<CreateFunction>(L"ntdll.dll", "NtCreateFile");
const QueryFunction kQuery = Bind<QueryFunction>(L"ntdll.dll", "NtQueryDirectoryFile");
const CloseFunction kClose = Bind<CloseFunction>(L"ntdll.dll", "NtClose");
const FinalPathFunction kFinalPath = Bind<FinalPathFunction>(L"kernel32.dll", "GetFinalPathNameByHandleW");

LONG NTAPI CreateEntry(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, NtIoStatus* status,
                       PLARGE_INTEGER allocation_size, ULONG file_attributes, ULONG share, ULONG disposition,
                       ULONG options, PVOID ea_buffer, ULONG ea_length) {
  if (kCreate == nullptr) return kStatusNotImplemented;
  return kCreate(handle, access, attributes, status, allocation_size, file_attributes, share, disposition,
                 options, ea_buffer, ea_length);
}

LONG NTAPI QueryEntry(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context, NtIoStatus* status,
                      PVOID buffer, ULONG length, ULONG info_class, BOOLEAN single_entry,
                      PUNICODE_STRING pattern, BOOLEAN restart) {
  if (kQuery == nullptr) return kStatusNotImplemented;
  return kQuery(file, event, apc_routine, apc_context, status, buffer, length, info_class, single_entry,
                pattern, restart);
}

LONG NTAPI CloseEntry(HANDLE handle) {
  return kClose != nullptr ? kClose(handle) : kStatusNotImplemented;
}

DWORD WINAPI FinalPathEntry(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags) {
  if (kFinalPath != nullptr) return kFinalPath(file, buffer, size, flags);
  SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
  return 0;
}

}  // namespace

NtDirCalls g_nt_dir_calls = {CreateEntry, QueryEntry, CloseEntry, FinalPathEntry, DeleteFileW};

}  // namespace Common::detail
