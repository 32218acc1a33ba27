// The account library of the installer actions: account names as the installer's properties and tables give
// them ("domain\user", "user@domain", a bare user of this machine, "." standing for it, the built-in service
// accounts), split, normalised for comparison and resolved to the account database's form and to a SID.
//
// Normalised names are lower case and compared exactly. Every operation that takes an install handle writes
// "TAVRIX:<operation>: " lines to the installation log (a line longer than the log's 2,048 characters is
// dropped); the library's errors are the codes below, 0xF500nn, with the fennik catalogue's texts.
//
//   ConvertComputerNameToDot(L"PC01\\Svc");   // ".\svc" on PC01
//   ConvertDotToComputerName(L"Svc");         // "pc01\svc" (the DNS domain's name on a domain controller)
//   std::wstring sid;
//   if (Common::Error error = GetUserSid(L".\\svc", sid)) ...   // 0xF5000C or 0xF5000D
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>

#include "common/error.h"

inline constexpr std::uint32_t kAddUserToGroupErrorCode = 0xF50002;
inline constexpr std::uint32_t kGrantPrivilegeErrorCode = 0xF50003;
inline constexpr std::uint32_t kAddLocalUserErrorCode = 0xF50004;
inline constexpr std::uint32_t kCreateNewUserErrorCode = 0xF50005;
inline constexpr std::uint32_t kCreateServiceUserErrorCode = 0xF50006;
inline constexpr std::uint32_t kUniqueUserNameErrorCode = 0xF50007;
inline constexpr std::uint32_t kGroupMembersErrorCode = 0xF50008;
inline constexpr std::uint32_t kAddExistingUserErrorCode = 0xF50009;
inline constexpr std::uint32_t kSetPasswordErrorCode = 0xF5000B;
inline constexpr std::uint32_t kUserSidNotFound = 0xF5000C;
inline constexpr std::uint32_t kUserSidNotConverted = 0xF5000D;
inline constexpr std::uint32_t kDomainControllerUserErrorCode = 0xF5000E;
inline constexpr std::uint32_t kCurrentUserSidErrorCode = 0xF5000F;

// Splits at the first "\" (domain before it), else at the first "@" (user before it); the full name is then
// the account unchanged. A bare name is a user of this machine: domain "." and full name ".\user".
void GetUserNameAndDomain(const std::wstring& account, std::wstring& full_name, std::wstring& user,
                          std::wstring& domain);
// The text after the first "\", or the whole name.
std::wstring StripDomainPrefix(const std::wstring& account);
// The first label of the DNS host name, or the NetBIOS name when that label is empty or over 15 characters.
std::wstring GetAccountComputerName();
// The computer's DNS domain; empty when it cannot be read.
std::wstring GetComputerDnsDomainName();
// Lower case; a domain naming this computer (any case) becomes ".".
std::wstring ConvertComputerNameToDot(const std::wstring& account);
// Lower case; an empty or "." domain becomes the computer's name (on a domain controller the DNS domain's).
// An empty account stays empty.
std::wstring ConvertDotToComputerName(const std::wstring& account);
// The user part is "localsystem" in any case, whatever the domain.
bool IsLocalSystemAccount(const std::wstring& account);
// The whole name is "nt authority\networkservice" in any case.
bool IsNetworkServiceAccount(const std::wstring& account);
bool IsLocalSystemOrNetworkService(const std::wstring& account);
// The domain part is empty, "." or this computer's name.
bool IsLocalAccount(const std::wstring& account);
// "domain\user" with the domain as the account database gives it; empty (after a line with the lookup's
// error) when the account cannot be looked up.
std::wstring GetFullUserName(MSIHANDLE install, const std::wstring& account);
// The account's SID text: "S-1-5-18" for LocalSystem and "S-1-5-20" for NetworkService without a lookup.
// 0xF5000C when the account is unknown, 0xF5000D when its SID gives no text, each with the Windows error
// nested; sid is untouched then.
Common::Error GetUserSid(const std::wstring& account, std::wstring& sid);
// The SID text of the process token's user; throws 0xF5000F with the Windows error.
std::wstring GetCurrentUserSid();
