// Local users of the account library: a new local user under a name free on this machine, logon rights and
// privileges granted through the security authority, membership of local groups. Each operation logs its
// steps as "TAVRIX:" lines of the installation log; the names and error codes are those of account_names.h.
//
//   std::wstring created;
//   if (Common::Error error = CreateNewUser(install, L"Quenlor Svc", password, {L"Users"},
//                                           {L"SeServiceLogonRight"}, created, UF_DONT_EXPIRE_PASSWD)) ...
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/error.h"

// Longest generated user name, in characters.
inline constexpr std::size_t kGeneratedUserNameLength = 20;

// Creates a local user under GenerateUniqueUsername(base), grants it the privileges, adds it to the groups;
// user_name becomes the account's full name ("PC01\name"). 0xF50005 with the failing step's error as cause;
// an account created before a later step failed is deleted again. Never throws.
Common::Error CreateNewUser(MSIHANDLE install, const std::wstring& base, const std::wstring& password,
                            const std::vector<std::wstring>& groups,
                            const std::vector<std::wstring>& privileges, std::wstring& user_name,
                            std::uint32_t flags);
// The first free name of the series base, "base 2", ..., "base 255", "base 0", "base 1" (cut to fit 20
// characters). Throws 0xF5000E on a domain controller, 0xF50007 when the lookup answers neither found nor
// not found (the status attached), when all of the series is taken, or for an empty name.
std::wstring GenerateUniqueUsername(MSIHANDLE install, const std::wstring& base);
// Grants each right or privilege in order; throws 0xF50003 with the Windows error at the first failure.
void GrantUserPrivileges(MSIHANDLE install, const std::wstring& account,
                         const std::vector<std::wstring>& privileges);
// AddUserToLocalGroup for each group in order; throws 0xF50002 with the returned error as cause.
void AddUserToGroups(MSIHANDLE install, const std::wstring& account, const std::vector<std::wstring>& groups);
// Adds the account (resolved with GetFullUserName) to the group; already being a member is success.
Common::Error AddUserToLocalGroup(MSIHANDLE install, const std::wstring& group, const std::wstring& account);
