#include "schedule/lib/process_search.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/unique_handle.h"
#include "schedule/lib/device_bus.h"
#include "schedule/schedule_api.h"
#include "winex/layer_nt.h"
#include "winex/security.h"

namespace SchedulerVer3 {
namespace {

constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004L);
constexpr ULONG kProcessInformationClass = 5;
constexpr ULONG kProcessBasicInformationClass = 0;
constexpr SIZE_T kPebBytes = 56;
constexpr SIZE_T kParametersBytes = 240;
static_assert(offsetof(PEB, ProcessParameters) + sizeof(void*) <= kPebBytes);
static_assert(offsetof(RTL_USER_PROCESS_PARAMETERS, ImagePathName) + sizeof(UNICODE_STRING) <=
              kParametersBytes);

using StatusToError = ULONG(NTAPI*)(LONG);

template <typename Pointer>
void LookUp(Pointer& entry, HMODULE module, const char* name) {
  if (entry == nullptr && module != nullptr)
    entry = reinterpret_cast<Pointer>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

ProcessCalls LookedUpEntries() {
  ProcessCalls entries{nullptr, nullptr, ::ReadProcessMemory};
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  LookUp(entries.NtQuerySystemInformation, ntdll, "NtQuerySystemInformation");
  LookUp(entries.NtQueryInformationProcess, ntdll, "NtQueryInformationProcess");
  return entries;
}

StatusToError StatusConverter() {
  static const StatusToError convert = [] {
    StatusToError entry = nullptr;
    LookUp(entry, GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError");
    return entry;
  }();
  return convert;
}

ProcessCalls& Entries() {
  return detail::g_process_calls;
}

DWORD ErrorOfStatus(LONG status) {
  if (status == 0) return 0;
  const StatusToError convert = StatusConverter();
  return convert != nullptr ? convert(status) : ERROR_MR_MID_NOT_FOUND;
}

// Enables a privilege for its scope and gives the token back the state it had.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(const char* privilege) {
    token_.reset(Windows::OpenEffectiveToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, true));
    if (!token_) return;
    TOKEN_PRIVILEGES change{};
    if (!LookupPrivilegeValueA(nullptr, privilege, &change.Privileges[0].Luid)) return;
    change.PrivilegeCount = 1;
    change.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD size = sizeof previous_;
    adjusted_ =
        AdjustTokenPrivileges(token_.get(), FALSE, &change, sizeof change, &previous_, &size) != FALSE &&
        GetLastError() == 0;
  }
  ~PrivilegeScope() {
    if (adjusted_ && previous_.PrivilegeCount != 0)
      AdjustTokenPrivileges(token_.get(), FALSE, &previous_, sizeof previous_, nullptr, nullptr);
  }
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  Common::KernelHandle token_;
  TOKEN_PRIVILEGES previous_{};
  bool adjusted_ = false;
};

bool ReadExactly(HANDLE process, const void* address, void* buffer, SIZE_T size) {
  SIZE_T read = 0;
  return Entries().ReadProcessMemory(process, address, buffer, size, &read) && read == size;
}

bool IsWindows9x() {
  return (GetVersion() & 0x80000000u) != 0;
}

// The 9x search: the toolhelp snapshot, program names compared as ANSI text.
DWORD FindInSnapshot(const wchar_t* path, DWORD& process_id) {
  using CreateSnapshot = HANDLE(WINAPI*)(DWORD, DWORD);
  static const auto create = reinterpret_cast<CreateSnapshot>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CreateToolhelp32Snapshot")));
  if (create == nullptr) return ERROR_PROC_NOT_FOUND;
  const Common::KernelHandle snapshot(create(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return GetLastError();
  const Windows::AnsiCopy wanted(path);
  Windows::LayerNT& layer = *Windows::LayerNT::Instance;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = layer.Process32FirstW(snapshot.get(), &entry); more;
       more = layer.Process32NextW(snapshot.get(), &entry)) {
    const Windows::AnsiCopy name(entry.szExeFile);
    if (lstrcmpiA(name.Text(), wanted.Text()) == 0) {
      process_id = entry.th32ProcessID;
      break;
    }
  }
  return 0;
}

}  // namespace

ProcessCalls detail::g_process_calls = LookedUpEntries();

DWORD QuerySystemInformationAlloc(ULONG information_class, SystemInformationBlock* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  out->reset();
  ProcessCalls& entries = Entries();
  if (entries.NtQuerySystemInformation == nullptr) return ERROR_PROC_NOT_FOUND;
  for (ULONG size = 32;; size *= 2) {
    SystemInformationBlock block(ScheduleAllocMemory(size));
    if (block == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    ULONG needed = 0;
    const LONG status = entries.NtQuerySystemInformation(information_class, block.get(), size, &needed);
    if (status == kInfoLengthMismatch && size < 0x80000000u) continue;
    if (status != 0) return ErrorOfStatus(status);
    *out = std::move(block);
    return 0;
  }
}

DWORD ProcessImagePath(HANDLE process, std::wstring* out) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  out->clear();
  ProcessCalls& entries = Entries();
  if (entries.NtQueryInformationProcess == nullptr) return ERROR_PROC_NOT_FOUND;
  PROCESS_BASIC_INFORMATION basic{};
  ULONG length = 0;
  const LONG status = entries.NtQueryInformationProcess(process, kProcessBasicInformationClass, &basic,
                                                        sizeof basic, &length);
  if (status != 0) return ErrorOfStatus(status);

  unsigned char peb[kPebBytes];
  if (!ReadExactly(process, basic.PebBaseAddress, peb, sizeof peb)) return GetLastError();
  const void* parameters_address = nullptr;
  std::memcpy(&parameters_address, peb + offsetof(PEB, ProcessParameters), sizeof parameters_address);
  unsigned char parameters[kParametersBytes];
  if (!ReadExactly(process, parameters_address, parameters, sizeof parameters)) return GetLastError();
  UNICODE_STRING image{};
  std::memcpy(&image, parameters + offsetof(RTL_USER_PROCESS_PARAMETERS, ImagePathName), sizeof image);

  std::vector<wchar_t> text;
  try {
    text.assign(image.Length / sizeof(wchar_t) + 1, L'\0');
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (image.Length != 0 && !ReadExactly(process, image.Buffer, text.data(), image.Length))
    return GetLastError();
  out->assign(text.data());
  return 0;
}

DWORD FindProcessByImagePath(const wchar_t* path, DWORD& process_id) {
  process_id = 0;
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  if (IsWindows9x()) return FindInSnapshot(path, process_id);
  SystemInformationBlock list;
  if (const DWORD error = QuerySystemInformationAlloc(kProcessInformationClass, &list)) return error;
  const PrivilegeScope debug("SeDebugPrivilege");
  const auto* at = static_cast<const unsigned char*>(list.get());
  for (;;) {
    const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
    const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
    if (const Common::KernelHandle process(
            OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
        process) {
      std::wstring image;
      const bool match = ProcessImagePath(process.get(), &image) == 0 && lstrcmpiW(image.c_str(), path) == 0;
      if (match) {
        process_id = id;
        break;
      }
    }
    if (entry->NextEntryOffset == 0) break;
    at += entry->NextEntryOffset;
  }
  return 0;
}

}  // namespace SchedulerVer3
