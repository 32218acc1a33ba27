// Account names as the installer and the service configuration give them: "domain\user", "user@domain" or a
// bare user of this machine; the two written forms of a local account, qualified with the computer name
// ("HOST\user") and the dot form (".\user"), both in upper case; the built-in LocalSystem test and the SID text.
//
//   ConvertComputerNameToDot(L"host\\svc")  // ".\SVC" on HOST
//   ConvertDotToComputerName(L".\\svc")     // "HOST\SVC"
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

// A "." or missing domain becomes the computer name (the DNS domain name on a domain controller).
std::wstring ConvertDotToComputerName(const std::wstring& account);
// A domain that names this computer (regardless of case), or none, becomes ".".
std::wstring ConvertComputerNameToDot(const std::wstring& account);

// Splits at the first "\" (domain before it), else at the first "@" (user before it); a bare name is a user of
// this machine: domain "." and full name ".\user". The full name is otherwise the account unchanged.
void GetUserNameAndDomain(const std::wstring& account, std::wstring& full_name, std::wstring& user,
                          std::wstring& domain);
// True when the user part is "localsystem" in any case, whatever the domain.
bool IsLocalSystemAccount(const std::wstring& account);
// The account's SID text: "S-1-5-18" for LocalSystem and "S-1-5-20" for "nt authority\networkservice" without a
// lookup; others looked up with a "." or missing domain standing for this machine. 0xF5000C when the account is
// unknown, 0xF5000D when its SID gives no text, each with the Windows error nested; sid untouched then.
Common::Error GetUserSid(const std::wstring& account, std::wstring& sid);
inline constexpr std::uint32_t kUserSidNotFound = 0xF5000C;
inline constexpr std::uint32_t kUserSidNotConverted = 0xF5000D;
