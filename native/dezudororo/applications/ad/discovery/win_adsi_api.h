// The directory discovery library's binding of the NETAPI32 directory functions: the local machine's domain
// role (DsRoleGetPrimaryDomainInformation) and the enumeration of a domain's controllers (DsGetDc*), the
// latter bound at run time so that a system without them fails the binding with a clear error.
//
//   AppBackup::AD::WinAdsiApi api;            // throws 0x22B012E / 0x22B012F
//   std::shared_ptr<DSROLE_PRIMARY_DOMAIN_INFO_BASIC> info;
//   DWORD result = api.GetPrimaryDomainInformation(nullptr, DsRolePrimaryDomainInfoBasic, info);
#pragma once

#include <windows.h>

#include <dsgetdc.h>
#include <dsrole.h>

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/noncopyable.h"

namespace AppBackup::AD {

inline constexpr std::uint32_t kAdsiErrorCode = 0x22B0001;
inline constexpr std::uint32_t kNotInstalledErrorCode = 0x22B012D;
inline constexpr std::uint32_t kLoadLibraryErrorCode = 0x22B012E;
inline constexpr std::uint32_t kLoadFunctionErrorCode = 0x22B012F;
// DsGetDcOpenW's option: the site's controllers first, then the others.
inline constexpr ULONG kNotifyAfterSiteRecords = 2;

// DSROLE_PRIMARY_DOMAIN_INFO_BASIC's basic record, released with DsRoleFreeMemory.
using DomainInfo = std::shared_ptr<DSROLE_PRIMARY_DOMAIN_INFO_BASIC>;

class AdsiApi {
 public:
  virtual ~AdsiApi() = default;
  // The Win32 result; info is set on success.
  virtual DWORD GetPrimaryDomainInformation(const wchar_t* server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                            DomainInfo& info) = 0;
  // The Win32 result of the last step (ERROR_NO_MORE_ITEMS after a complete enumeration); host names
  // appended.
  virtual DWORD EnumerateDomainControllers(const std::wstring& domain,
                                           std::list<std::wstring>& controllers) = 0;
};

class WinAdsiApi final : public AdsiApi, Common::NonCopyable {
 public:
  // Loads NETAPI32.dll and looks up DsGetDcOpenW, DsGetDcNextW, DsGetDcCloseW; a failure frees the library
  // and throws.
  WinAdsiApi();
  ~WinAdsiApi() override;
  DWORD GetPrimaryDomainInformation(const wchar_t* server, DSROLE_PRIMARY_DOMAIN_INFO_LEVEL level,
                                    DomainInfo& info) override;
  DWORD EnumerateDomainControllers(const std::wstring& domain, std::list<std::wstring>& controllers) override;

 private:
  using OpenFunction = DWORD(WINAPI*)(LPCWSTR, ULONG, LPCWSTR, GUID*, LPCWSTR, ULONG, HANDLE*);
  // The socket addresses are not used: a pointer of their array, freed with LocalFree.
  using NextFunction = DWORD(WINAPI*)(HANDLE, PULONG, void**, LPWSTR*);
  using CloseFunction = VOID(WINAPI*)(HANDLE);

  HMODULE library_ = nullptr;
  OpenFunction open_ = nullptr;
  NextFunction next_ = nullptr;
  CloseFunction close_ = nullptr;
};

// LoadLibraryA; a failure throws 0x22B012E naming the file with the Windows error.
HMODULE LoadWinLibrary(const std::string& name);
// GetProcAddress; a failure throws 0x22B012F naming the function with the Windows error.
FARPROC GetFunction(HMODULE module, const std::string& name);

}  // namespace AppBackup::AD
