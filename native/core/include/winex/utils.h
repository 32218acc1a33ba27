// Small system utilities of the Windows layer: file versions, ANSI text, WININIT.INI lines, the machine's
// product type and top-level windows.
#pragma once

#include <windows.h>

#include <dsgetdc.h>
#include <dsrole.h>
#include <ntsecapi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Windows {

// The file version words of path's version resource (through the NT call layer); the Windows error code, 0
// on success: the size query's error without a resource, ERROR_RESOURCE_DATA_NOT_FOUND without fixed
// information. Either output may be null.
DWORD GetFileVersion(const wchar_t* path, DWORD* most_significant = nullptr,
                     DWORD* least_significant = nullptr);

// At most max_characters of text, cut after its first terminator, in the ANSI code page; the bytes written.
int WideToAnsi(char* out, int out_size, const wchar_t* text, int max_characters);

// Capacity of a WININIT.INI rename line: two short paths of up to 512 bytes, "=" and the line feed.
inline constexpr std::size_t kWininitLineCapacity = 1026;
// "<short target>=<short source>\n" into out (kWininitLineCapacity bytes); a missing path is "NUL" ("DIRNUL"
// for a directory).
void MakeWininitRenameLine(char* out, const char* target, const char* source, bool directory);

// Flags of MoveFileAtReboot.
inline constexpr unsigned kMoveSourceMustExist = 1;
inline constexpr unsigned kMoveAtRebootOnly = 2;  // schedule at once, no attempt now
inline constexpr unsigned kMoveDirectory = 4;
// Moves source (quotes around it dropped) to target, or deletes it when target is empty, now or else at the
// next restart (MoveFileExW), through the NT call layer; true on success. The process counts what it
// scheduled.
bool MoveFileAtReboot(std::wstring source, const std::wstring& target, unsigned flags);

inline constexpr std::uint32_t kDomainRoleQueryFailed = 0x141F40;
inline constexpr std::uint32_t kDomainRoleMissing = 0x141F41;
inline constexpr ULONG kDomainRoleReadOnly = 8;  // the read-only directory flag of the role record

// Adds line to the [Rename] section of folder's WININIT.INI (made when missing), after the earlier lines this
// process added, through a complete new copy that then takes the file's place; false, the file unchanged,
// when the copy cannot be written whole.
bool WriteWininitRename(const std::string& folder, const char* line, unsigned earlier);

// True when the machine's product type is domain controller.
bool IsDomainController();
// True when the machine is a read-only domain controller; throws 0x141F40 (the role query failed, with the
// Windows error) or 0x141F41 (it gave no record).
bool IsRODC();

// What the layer asks about the machine, replaceable for a machine of another kind (a domain controller, an
// old version). The domain entries are netapi32's, bound at their first call (loaded for them and kept); a
// missing one answers ERROR_PROC_NOT_FOUND. A DsGetDcNameW record is freed with FreeNetApibuffer.
struct MachineCalls {
  BOOL(WINAPI* GetVersionExA)(LPOSVERSIONINFOA);
  BOOL(WINAPI* VerifyVersionInfoW)(LPOSVERSIONINFOEXW, DWORD, DWORDLONG);
  DWORD(WINAPI* DsRoleGetPrimaryDomainInformation)(LPCWSTR, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL, PBYTE*);
  void(WINAPI* DsRoleFreeMemory)(PVOID);
  DWORD(WINAPI* DsGetDcNameW)(LPCWSTR, LPCWSTR, GUID*, LPCWSTR, ULONG, PDOMAIN_CONTROLLER_INFOW*);
  BOOL(WINAPI* GetComputerNameExW)(COMPUTER_NAME_FORMAT, LPWSTR, LPDWORD);
  DWORD(WINAPI* GetVersion)();  // the top bit set before NT
};
namespace detail {
extern MachineCalls g_machine_calls;
}  // namespace detail

// The top-level window of a class, or null.
HWND FindTopLevelWindow(const char* class_name);

// A service configuration block of QueryServiceConfigAlloc.
struct ServiceConfigFree {
  void operator()(QUERY_SERVICE_CONFIGW* block) const noexcept;
};
using ServiceConfigBlock = std::unique_ptr<QUERY_SERVICE_CONFIGW, ServiceConfigFree>;
// The service's configuration in a new zeroed block (a query without buffer first; one that succeeds gives 0
// and no block); the Windows error code, 87 for a null out pointer. The out block is replaced.
DWORD QueryServiceConfigAlloc(SC_HANDLE service, ServiceConfigBlock* out);
// The configuration of a service of machine (null: this one); 13 when the query gave no block. The caller's
// block is replaced only on success.
DWORD GetServiceConfig(const wchar_t* service_name, ServiceConfigBlock& config, const wchar_t* machine);
// The account the service runs under, a leading ".\" dropped; 13 when it has none. account is cleared first.
DWORD GetServiceStartName(const wchar_t* service_name, std::wstring& account, const wchar_t* machine);

// Whether the product's re-logon authentication package is registered with the security authority: probed
// once per process (InitRelogonSupport) and remembered; false sets the probe's error as the last error.
bool IsRelogonSupported();
inline bool IsRelogonPackageRegistered() {
  return IsRelogonSupported();
}
// The probe itself: the package looked up and a descriptor owned by the process user made; the Windows error.
DWORD InitRelogonSupport();

// The authority calls of the probe. Null entries are bound at the probe (secur32 loaded for them and kept).
struct RelogonCalls {
  NTSTATUS(NTAPI* LsaConnectUntrusted)(PHANDLE);
  NTSTATUS(NTAPI* LsaLookupAuthenticationPackage)(HANDLE, PLSA_STRING, PULONG);
  NTSTATUS(NTAPI* LsaDeregisterLogonProcess)(HANDLE);
  void* LsaLogonUser;  // bound with the others, never called here
  NTSTATUS(NTAPI* LsaFreeReturnBuffer)(PVOID);
  ULONG(NTAPI* LsaNtStatusToWinError)(NTSTATUS);
};
namespace detail {
extern RelogonCalls g_relogon_calls;
}  // namespace detail

}  // namespace Windows
