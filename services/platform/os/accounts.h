// The stand-in of the Windows account functions: accounts and groups come from the system's user and group
// databases (NSS), logons go through PAM, and every account has a security identifier (SID) of its own:
//
//   root                               S-1-5-18 (Local System)
//   the user of uid N                  S-1-22-1-N
//   the group of gid N                 S-1-22-2-N
//   the admin group ($DIRLINK_ADMIN_GROUP, default "sudo")    S-1-5-32-544 (Administrators)
//
// Logons use the PAM service $DIRLINK_PAM_SERVICE (default "login"): its authentication and its account
// check. The machine is never joined to a domain; its one domain is "." (or its host name).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace platform::os {

inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

// What an account is (the numbers of the Windows account types).
enum class AccountType : int { kUser = 1, kGroup = 2, kDomain = 3, kAlias = 4, kWellKnownGroup = 5 };

struct Account {
  std::string name;    // "alice", "sudo"
  std::string domain;  // the machine's host name
  std::string sid;
  AccountType type = AccountType::kUser;
  std::string primary_group_sid;  // users only
};

// "none mapped": a name or SID that no account has.
extern const Error& ErrNoneMapped;

// The name of the group whose members are administrators.
std::string AdminGroupName();

// A user or group by name ("alice", or "host\alice" / ".\alice"); users are looked up first.
Result<Account> LookupAccountName(std::string_view name);
// A user or group by SID text.
Result<Account> LookupAccountSid(std::string_view sid);

// The names of the local groups that the user belongs to: with indirect, every group the system gives for
// the user (its primary group included); else only the groups that list the user as a member. A group that
// bears a user's name (a user private group) is left out: the name stands for the user account.
Result<std::vector<std::string>> LocalGroupsOfUser(std::string_view user, bool indirect);

// Always false: the machine is never joined to a domain.
Result<bool> IsDomainJoined();

// Checks the password and the account (PAM authentication and account management) of user in domain ("."
// or empty: this machine). A text holding a NUL character is refused before any logon attempt.
Result<void> LogonUser(std::string_view user, std::string_view domain, std::string_view password);

// "not supported": threads cannot take another user's identity here.
Error ImpersonateUser(std::string_view sid);

}  // namespace platform::os
