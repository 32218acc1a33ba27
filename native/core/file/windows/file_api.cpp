#include "file/detail/file_api.h"

namespace Common::detail {
namespace {

FARPROC NtdllEntry(const char* name) { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name); }

// The ntdll entries, looked up at first use; a missing one answers STATUS_NOT_IMPLEMENTED.
template <const char* kName>
LONG NTAPI NtQueryFile(HANDLE file, NtIoStatus* status, PVOID buffer, ULONG size, ULONG info_class) {
  static const auto entry = reinterpret_cast<NtQueryFileFunction>(reinterpret_cast<void*>(NtdllEntry(kName)));
  if (entry == nullptr) return static_cast<LONG>(0xC0000002);
  return entry(file, status, buffer, size, info_class);
}

constexpr char kQueryInformationFile[] = "NtQueryInformationFile";
constexpr char kQueryVolumeInformationFile[] = "NtQueryVolumeInformationFile";
constexpr char kSetInformationFile[] = "NtSetInformationFile";

ULONG NTAPI StatusToDosError(LONG status) {
  using Function = ULONG(NTAPI*)(LONG);
  static const auto entry =
      reinterpret_cast<Function>(reinterpret_cast<void*>(NtdllEntry("RtlNtStatusToDosError")));
  return entry != nullptr ? entry(status) : ERROR_MR_MID_NOT_FOUND;
}

}  // namespace

FileCalls g_file_calls = {BackupRead,
                          BackupSeek,
                          BackupWrite,
                          OpenEncryptedFileRawW,
                          ReadEncryptedFileRaw,
                          WriteEncryptedFileRaw,
                          CloseEncryptedFileRaw,
                          LogonUserW,
                          ReadFile,
                          WriteFile,
                          DeviceIoControl,
                          NtQueryFile<kQueryInformationFile>,
                          NtQueryFile<kQueryVolumeInformationFile>,
                          NtQueryFile<kSetInformationFile>,
                          StatusToDosError,
                          GetProcessWorkingSetSize,
                          SetProcessWorkingSetSize,
                          GetFileSecurityW,
                          SetFileSecurityW,
                          GetVolumeNameForVolumeMountPointW,
                          GetFileAttributesExW,
                          GetFileInformationByHandle,
                          SetFileTime};

}  // namespace Common::detail
