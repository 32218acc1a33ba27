// Local groups and users through the network-management functions of Netapi32.
//
// Netapi32.dll is loaded by name at the first call and kept for the process; each wrapper looks its entry
// point up by name (or takes the one of Windows::detail::g_net_api_calls), so a missing library gives
// 0x140001 and a missing function 0x140002, each with the Windows error. Every wrapper returns a
// Common::Error (none on success), turning a network status into an error of module 0x14 through
// MakeNetApiError; none throws.
//
//   std::vector<Windows::LocalGroupMember> members;
//   if (Common::Error error = Windows::LocalGroupGetMembers(nullptr, L"Administrators", members)) ...
//   if (Common::Error::GetCode(Windows::LocalGroupAdd(nullptr, L"Operators", L"")) ==
//   Windows::kNetApiGroupExists)
#pragma once

#include <windows.h>

#include <lm.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"

namespace Windows {

inline constexpr std::uint32_t kNetApiLibraryMissing = 0x140001;
inline constexpr std::uint32_t kNetApiEntryMissing = 0x140002;
inline constexpr std::uint32_t kNetApiOutOfMemory = 0x140003;
inline constexpr std::uint32_t kNetApiUnknownStatus = 0x140BB8;
inline constexpr std::uint32_t kNetApiFreeFailed = 0x140BBC;
inline constexpr std::uint32_t kNetApiGroupExists = 0x140BC4;
inline constexpr std::uint32_t kNetApiMemberInGroup = 0x140BC5;

// Frees a SID of DuplicateSid (security.h).
struct SidDelete {
  void operator()(void* sid) const noexcept { delete[] static_cast<unsigned char*>(sid); }
};

// One member of a local group as the system reports it.
struct LocalGroupMember {
  enum Kind { kUser = 0, kGroup = 1, kWellKnownGroup = 2, kDeletedAccount = 3, kUnknown = 4 };
  std::unique_ptr<void, SidDelete> sid;
  Kind kind = kUnknown;
  std::wstring name;  // "domain\name"
};
// The kind of a reported SID use; uses outside the five listed are unknown.
LocalGroupMember::Kind MemberKind(SID_NAME_USE use);

Common::Error FreeNetApibuffer(void* buffer);
// 0 is success; the known statuses get their code and catalogue text, any other 0x140BB8 with the status.
Common::Error MakeNetApiError(const Common::ErrorLocation& site, DWORD status);

// Appends the local groups of server (null: this machine), page by page.
Common::Error LocalGetGroups(const wchar_t* server, std::vector<std::wstring>& groups);
Common::Error LocalGroupAdd(const wchar_t* server, const wchar_t* group, const wchar_t* comment);
// Members as "domain\name".
Common::Error LocalGroupAddMembers(const wchar_t* server, const wchar_t* group,
                                   const std::vector<std::wstring>& members);
Common::Error LocalGroupDel(const wchar_t* server, const wchar_t* group);
// Appends the group's members, page by page; on failure the list is left empty.
Common::Error LocalGroupGetMembers(const wchar_t* server, const wchar_t* group,
                                   std::vector<LocalGroupMember>& members);
// Appends the local groups of which user is a direct member on server (null: this machine).
Common::Error LocalUserGroupList(const wchar_t* server, const wchar_t* user, std::vector<std::wstring>& groups);
// A local user with a normal user's privilege; UF_SCRIPT is always among its flags.
Common::Error LocalUserAdd(const wchar_t* user, const wchar_t* password, DWORD flags);
Common::Error LocalUserSetPassword(const wchar_t* user, const wchar_t* password);
Common::Error LocalUserDel(const wchar_t* user);

// The Netapi32 functions, replaceable where the system only pretends (Wine's local accounts). A null entry is
// looked up in Netapi32 through GetProcAddress at each call.
struct NetApiCalls {
  NET_API_STATUS(WINAPI* NetApiBufferFree)(LPVOID);
  NET_API_STATUS(WINAPI* NetUserGetLocalGroups)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD);
  NET_API_STATUS(WINAPI* NetLocalGroupEnum)(LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
  NET_API_STATUS(WINAPI* NetLocalGroupAdd)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
  NET_API_STATUS(WINAPI* NetLocalGroupAddMembers)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, DWORD);
  NET_API_STATUS(WINAPI* NetLocalGroupDel)(LPCWSTR, LPCWSTR);
  NET_API_STATUS(WINAPI* NetLocalGroupGetMembers)
  (LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD, PDWORD_PTR);
  NET_API_STATUS(WINAPI* NetUserAdd)(LPCWSTR, DWORD, LPBYTE, LPDWORD);
  NET_API_STATUS(WINAPI* NetUserSetInfo)(LPCWSTR, LPCWSTR, DWORD, LPBYTE, LPDWORD);
  NET_API_STATUS(WINAPI* NetUserGetInfo)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*);
  NET_API_STATUS(WINAPI* NetUserDel)(LPCWSTR, LPCWSTR);
  FARPROC(WINAPI* GetProcAddress)(HMODULE, LPCSTR);  // the lookup of the null entries
};
namespace detail {
extern NetApiCalls g_net_api_calls;
}  // namespace detail

// The Netapi32 entry point of that name (the library loaded once, never freed); null with error set to
// 0x140001 or 0x140002 and the Windows error.
void* LookupNetApiEntry(const char* name, const Common::ErrorLocation& site, Common::Error& error);
// The table's entry, else LookupNetApiEntry.
template <typename Pointer>
Pointer NetApiEntry(Pointer entry, const char* name, const Common::ErrorLocation& site, Common::Error& error) {
  if (entry != nullptr) return entry;
  return reinterpret_cast<Pointer>(LookupNetApiEntry(name, site, error));
}

}  // namespace Windows
