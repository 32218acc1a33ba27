#include "ovmera/internal/idp/secwin/secwin.h"

#include <algorithm>
#include <cctype>

#include "platform/format.h"
#include "platform/os/accounts.h"

namespace ovmera::idp::secwin {

using platform::Fail;
using platform::Failf;
using platform::Result;

namespace {

// Groups read from one listing at the most.
constexpr std::size_t kMaxGroups = 1024;
// Longest group name read.
constexpr std::size_t kMaxNameLength = 1024;

// "S-1-<authority>(-<subauthority>)*", numbers only.
bool validSid(std::string_view sid) {
  if (!sid.starts_with("S-1-")) return false;
  sid.remove_prefix(4);
  bool digit = false;
  for (char c : sid) {
    if (c == '-') {
      if (!digit) return false;
      digit = false;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      digit = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

Result<std::vector<std::string>> ListGroups(const User& account, bool indirect) {
  if (!validSid(account.Uid)) return Failf("The security ID structure is invalid.");
  auto names = lookupUsernameAndDomain(account.Uid);
  if (!names) return Fail(names.error());
  auto groups = listGroupsForUsernameAndDomain(names->first, names->second, indirect);
  if (!groups) return Fail(groups.error());
  if (std::find(groups->begin(), groups->end(), account.Gid) == groups->end()) groups->push_back(account.Gid);
  return groups;
}

Result<std::vector<std::string>> listGroupsForUsernameAndDomain(std::string_view username,
                                                                std::string_view domain, bool indirect) {
  std::string account(username);
  if (auto joined = isDomainJoined(); joined && *joined && !domain.empty())
    account = platform::Sprintf("%s\\%s", domain, username);
  auto names = NetUserGetLocalGroups(account, indirect ? kLgIncludeIndirect : 0);
  if (!names) return Fail(names.error());
  if (names->empty()) {
    return Failf(
        "listGroupsForUsernameAndDomain: NetUserGetLocalGroups() returned an empty list for domain: %s, "
        "username: %s",
        domain, username);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < names->size() && i < kMaxGroups; ++i) {
    std::string_view name = (*names)[i];
    if (name.empty()) continue;
    auto sid = lookupGroupName(name.substr(0, kMaxNameLength));
    if (!sid) return Fail(sid.error());
    out.push_back(std::move(*sid));
  }
  return out;
}

Result<std::pair<std::string, std::string>> lookupUsernameAndDomain(std::string_view sid) {
  auto account = platform::os::LookupAccountSid(sid);
  if (!account) return Fail(account.error());
  if (const int type = static_cast<int>(account->type); type != kSidTypeUser)
    return Failf("user: should be user account type, not %d", type);
  return std::make_pair(account->name, account->domain);
}

Result<std::string> lookupGroupName(std::string_view name) {
  auto account = platform::os::LookupAccountName(name);
  if (!account) return Fail(account.error());
  const int type = static_cast<int>(account->type);
  if (type != kSidTypeGroup && type != kSidTypeAlias && type != kSidTypeWellKnownGroup)
    return Failf("lookupGroupName: should be group account type, not %d", type);
  return account->sid;
}

Result<bool> isDomainJoined() {
  return platform::os::IsDomainJoined();
}

Result<std::vector<std::string>> NetUserGetLocalGroups(std::string_view username, unsigned flags) {
  return platform::os::LocalGroupsOfUser(username, (flags & kLgIncludeIndirect) != 0);
}

}  // namespace ovmera::idp::secwin
