// Which local groups of this machine a user account belongs to, as SID texts: the local user sign-in asks
// for them to tell administrators (a group "S-1-5-32-544") from other users.
//
//   auto groups = secwin::ListGroups({.Uid = account.sid, .Gid = account.primary_group_sid}, true);
//
// The accounts come from the system's account functions (platform/os/accounts.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace ovmera::idp::secwin {

// A user account as the account lookup gives it: its SID and its primary group's SID.
struct User {
  std::string Uid;
  std::string Gid;
  std::string Username;
};

// The account types of the account lookup.
inline constexpr int kSidTypeUser = 1;
inline constexpr int kSidTypeGroup = 2;
inline constexpr int kSidTypeAlias = 4;
inline constexpr int kSidTypeWellKnownGroup = 5;

// Whether to include the groups the user belongs to through another group.
inline constexpr unsigned kLgIncludeIndirect = 1;

// The SIDs of the user's local groups in the system's order, then the primary group's when it is not among
// them.
platform::Result<std::vector<std::string>> ListGroups(const User& account, bool indirect);

platform::Result<std::vector<std::string>> listGroupsForUsernameAndDomain(std::string_view username,
                                                                          std::string_view domain,
                                                                          bool indirect);
// The user name and domain of a user SID; other account types fail.
platform::Result<std::pair<std::string, std::string>> lookupUsernameAndDomain(std::string_view sid);
// The SID of a group, alias or well-known group.
platform::Result<std::string> lookupGroupName(std::string_view name);
platform::Result<bool> isDomainJoined();

// The local group names of an account ("domain\user" or "user"), flags kLgIncludeIndirect or 0.
platform::Result<std::vector<std::string>> NetUserGetLocalGroups(std::string_view username, unsigned flags);

}  // namespace ovmera::idp::secwin
