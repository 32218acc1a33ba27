/*
 * Turns a Windows account into claims with a single role, by one of two paths. AuthLocalUser
 * proves a name and password by a logon and then looks the account up; AuthTrustedLocalUser starts
 * from a SID and only looks it up. Both end in getUserClaims, which takes the role from
 * getUserRole. The objects keep no state between calls beyond the logger and the group lister.
 */
#include "ovmera/internal/idp/local_users.h"

#include <algorithm>
#include <array>

#include "ovmera/internal/errors/errors.h"
#include "platform/os/accounts.h"

namespace ovmera::idp {

using platform::Fail;
using platform::Result;
using sevrane::idp_token::Claims;

namespace {

constexpr std::array<std::string_view, 4> kServiceSids = {"S-1-5-18", "S-1-5-19", "S-1-5-20", "S-1-5-93-2-1"};
// Compared as a SID because this value is the same on every Windows machine, while the group's
// name depends on the system language.
constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";

Claims roleClaims(std::string subject, std::string_view role) {
  Claims c;
  c.Subject = std::move(subject);
  c.Scope.push_back({.Role = std::string(role)});
  c.Version = kLocalClaimsVersion;
  return c;
}

// Names and SIDs can also belong to groups and other kinds of account; those are refused here, so
// they never get claims.
Result<secwin::User> userOf(const platform::os::Account& account) {
  if (account.type != platform::os::AccountType::kUser)
    return platform::Failf("%s is not a user account", account.name);
  return secwin::User{.Uid = account.sid, .Gid = account.primary_group_sid, .Username = account.name};
}

}  // namespace

bool isServiceUserAccount(std::string_view sid) {
  return std::find(kServiceSids.begin(), kServiceSids.end(), sid) != kServiceSids.end();
}

// Without a backslash the domain stays ".", which means this machine's own accounts. Otherwise the
// first backslash splits the name and anything from a second one on is dropped: "CORP\bob\x" logs
// on as "bob" in "CORP".
Result<void> logonUser(std::string_view name, std::string_view password) {
  std::string_view domain = ".";
  std::string_view account = name;
  if (auto first = name.find('\\'); first != std::string_view::npos) {
    domain = name.substr(0, first);
    account = name.substr(first + 1);
    if (auto second = account.find('\\'); second != std::string_view::npos)
      account = account.substr(0, second);
  }
  // Windows takes these texts as NUL-terminated strings, so one with a NUL inside would be cut
  // short and a different name or password checked.
  for (std::string_view text : {account, domain, password}) {
    if (text.find('\0') != std::string_view::npos) return platform::Failf("invalid argument");
  }
  return platform::os::LogonUser(account, domain, password);
}

localUsers::localUsers(std::shared_ptr<log::Logger> logger, GroupLister listGroups)
    : logger_(std::move(logger)), listGroups_(std::move(listGroups)) {
  // An empty std::function throws when called, so the default must be in place before getUserRole
  // runs.
  if (!listGroups_) listGroups_ = secwin::ListGroups;
}

Result<Claims> localUsers::AuthLocalUser(const platform::Context&, std::string_view name,
                                         std::string_view password) const {
  auto account = checkUserCredentials(name, password);
  if (!account) return Fail(errors::Wrap(account.error(), "auth local user"));
  auto claims = getUserClaims(&*account);
  if (!claims) return Fail(errors::Wrap(claims.error(), "auth local user"));
  return claims;
}

// No password is asked for, so the caller must already have established that the sid is the
// user's.
Result<Claims> localUsers::AuthTrustedLocalUser(const platform::Context&, std::string_view sid) const {
  auto account = lookupUser(sid);
  if (!account) return Fail(errors::Wrap(account.error(), "auth trusted local user"));
  auto claims = getUserClaims(&*account);
  if (!claims) return Fail(errors::Wrap(claims.error(), "auth trusted local user"));
  return claims;
}

Result<secwin::User> localUsers::checkUserCredentials(std::string_view name,
                                                      std::string_view password) const {
  // Every refusal reads the same, so that a caller does not learn which part was wrong (a name that logs
  // on in other letter case but names no account, say); the cause goes to the debug log.
  const auto refused = [&](const platform::Error& cause) {
    logger_->Debugf("check user credentials of %q: %v", name, cause);
    return Fail(
        errors::Wrap(errors::BadCredsf("the user name or password is incorrect"), "check user credentials"));
  };
  // The logon comes first, so a name is looked up only once its password has proved right.
  if (auto ok = logonUser(name, password); !ok) return refused(ok.error());
  // The look-up gets the name as given, not the parts logonUser split off. If it finds no user
  // account, the sign-in is refused although the logon succeeded.
  auto account = platform::os::LookupAccountName(name);
  Result<secwin::User> user = account ? userOf(*account) : Fail(account.error());
  if (!user) return refused(user.error());
  return user;
}

Result<secwin::User> localUsers::lookupUser(std::string_view sid) const {
  // Only Uid is filled in, Gid and Username stay empty. That is enough because getUserRole decides
  // these accounts by Uid before it lists groups.
  if (isServiceUserAccount(sid)) return secwin::User{.Uid = std::string(sid)};
  auto account = platform::os::LookupAccountSid(sid);
  if (!account) return Fail(account.error());
  return userOf(*account);
}

std::string localUsers::getUserRole(const secwin::User& account) const {
  if (isServiceUserAccount(account.Uid)) return std::string(kRoleLocalAdmin);
  auto groups = listGroups_(account, true);
  if (!groups) {
    logger_->Warnf("list groups with indirect inclusion: %v", groups.error());
    // The second try sees direct membership only: an administrator through a nested group becomes
    // "local_user" here. If this fails too, the lesser role is given instead of an error, so the
    // sign-in still succeeds.
    groups = listGroups_(account, false);
    if (!groups) {
      logger_->Errorf("list groups with direct inclusion only: %v", groups.error());
      return std::string(kRoleLocalUser);
    }
  }
  const bool admin = std::find(groups->begin(), groups->end(), kAdministratorsSid) != groups->end();
  return std::string(admin ? kRoleLocalAdmin : kRoleLocalUser);
}

// The subject is the SID, not the name, so it stays the same when the account is renamed.
Result<Claims> localUsers::getUserClaims(const secwin::User* account) const {
  if (account == nullptr) return Fail(errors::BugErrorf("user is nil"));
  return roleClaims(account->Uid, getUserRole(*account));
}

}  // namespace ovmera::idp
