// Service accounts of the account library: a new local account for a product service with its logon rights,
// an existing account taken into service use, generated passwords, the password of a service account, and on
// Windows XP the built-in administrator kept on the logon screen. No line of these operations holds a
// password.
//
//   std::wstring password, account;
//   if (!GeneratePassword(install, password, 14, true, L"Quenlor Svc")) ...
//   if (Common::Error error = CreateServiceUser(install, L"Quenlor Svc", password, {}, {}, account)) ...
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

inline constexpr wchar_t kServiceLogonRight[] = L"SeServiceLogonRight";
inline constexpr wchar_t kDenyInteractiveLogonRight[] = L"SeDenyInteractiveLogonRight";
inline constexpr wchar_t kLogonScreenUserListKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\SpecialAccounts\\UserList";
// Draws stop after this many passwords that break the rules.
inline constexpr int kPasswordDraws = 100;

// CreateNewUser with the two logon rights appended (unless the list holds that exact text) and a password
// that never expires; 0xF50006 with CreateNewUser's error as cause.
Common::Error CreateServiceUser(MSIHANDLE install, const std::wstring& base, const std::wstring& password,
                                const std::vector<std::wstring>& groups,
                                const std::vector<std::wstring>& privileges, std::wstring& user_name);
// Grants the privileges and the service logon right and adds the account to the groups it is not yet in;
// throws 0xF50009 with the failing step's error as cause.
void AddExistingUserToServiceUsers(MSIHANDLE install, const std::wstring& account,
                                   const std::vector<std::wstring>& groups,
                                   const std::vector<std::wstring>& privileges);
// Whether a member of the local group is the account (given in ConvertComputerNameToDot's form); throws
// 0xF50008 when the members cannot be read.
bool GroupContainsUser(MSIHANDLE install, const std::wstring& group, const std::wstring& account);

// Fills the buffer with that many random bytes; false when it cannot.
using RandomBytes = std::function<bool(void* buffer, std::size_t count)>;
// The cryptographic source, in the mode that reports its failure instead of filling the bytes otherwise.
bool StrictRandomBytes(void* buffer, std::size_t count);
// A password of length characters of the Base64 alphabet. complex: at least one upper-case and one lower-case
// letter, one digit and one of "+" "/", and no run of three characters of the account name in any case; a
// length below 4 then fails, and so do kPasswordDraws draws that break the rules. password is replaced on
// success only.
bool GeneratePassword(MSIHANDLE install, std::wstring& password, std::uint32_t length, bool complex,
                      const std::wstring& account, const RandomBytes& random = StrictRandomBytes);
// Whether some run of n characters of the password occurs in the name, in any case.
bool SharesSubstring(const std::wstring& name, const std::wstring& password, std::size_t n);
// Sets the password of the account's user part on this machine; 0xF5000B with the cause.
Common::Error SetServiceUserPassword(MSIHANDLE install, const std::wstring& account,
                                     const std::wstring& password);

// On Windows XP: when group is the Administrators group with one member, that member is kept on the logon
// screen. Fails only when the registry value cannot be written.
Common::Error ShowAdminAtLogonXp(MSIHANDLE install, const std::wstring& group);
// Windows 5.1, or a workstation edition of 5.0 or 5.2.
bool IsWindowsXp();
// Whether group names the Administrators group (by its part after "\", case counts) and it has exactly one
// member, whose name after "\" is member.
bool GetSoleAdministratorsMember(const std::wstring& group, std::wstring& member);
// The REG_DWORD value 1 named after the account in the existing logon-screen list key.
Common::Error CreateRegistryToShowUser(MSIHANDLE install, const std::wstring& account);
