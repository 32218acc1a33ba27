// Sign-in of the machine's own accounts: Basic credentials (an account name and password, checked by a
// logon) and the account that an NTLM handshake established (by its SID). An account is "local_admin" when it
// is a service account or a member of the Administrators group ("S-1-5-32-544"), else "local_user".
//
//   localUsers users(logger);
//   Result<Claims> claims = users.AuthLocalUser(ctx, ".\\alice", password);  // 401 BAD_CREDENTIALS on
//   failure
//
// The identity provider answers its AuthLocalUser and AuthTrustedLocalUser with these. No lock is taken: the
// logon and the look-ups block the calling task.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/idp/secwin/secwin.h"
#include "ovmera/internal/log/log.h"
#include "platform/context.h"
#include "platform/error.h"
#include "sevrane/idp_token/claims.h"

namespace ovmera::idp {

inline constexpr std::string_view kRoleLocalAdmin = "local_admin";
inline constexpr std::string_view kRoleLocalUser = "local_user";

// The claims version of local accounts and units.
inline constexpr int kLocalClaimsVersion = 10;

// Local System, Local Service, Network Service and the service SID "S-1-5-93-2-1": administrators that
// are never looked up.
bool isServiceUserAccount(std::string_view sid);

// Logs on with name ("domain\account", or an account of this machine) and password; a text holding a NUL
// character is refused before any logon.
platform::Result<void> logonUser(std::string_view name, std::string_view password);

class localUsers {
 public:
  using GroupLister =
      std::function<platform::Result<std::vector<std::string>>(const secwin::User&, bool indirect)>;

  // Groups are listed by secwin::ListGroups unless tests give a lister of their own.
  explicit localUsers(std::shared_ptr<log::Logger> logger, GroupLister listGroups = {});

  platform::Result<sevrane::idp_token::Claims> AuthLocalUser(const platform::Context& ctx,
                                                             std::string_view name,
                                                             std::string_view password) const;
  platform::Result<sevrane::idp_token::Claims> AuthTrustedLocalUser(const platform::Context& ctx,
                                                                    std::string_view sid) const;
  // The claims of a unit: subject and audience the unit's name, the one role "local_unit".
  sevrane::idp_token::Claims AuthTrustedLocalClient(const platform::Context& ctx,
                                                    std::string_view unit) const;

  platform::Result<secwin::User> checkUserCredentials(std::string_view name, std::string_view password) const;
  platform::Result<secwin::User> lookupUser(std::string_view sid) const;
  // Groups with indirect membership, else direct only, else none: "local_user".
  std::string getUserRole(const secwin::User& account) const;
  // Fails with the bug "user is nil" without an account.
  platform::Result<sevrane::idp_token::Claims> getUserClaims(const secwin::User* account) const;

 private:
  std::shared_ptr<log::Logger> logger_;
  GroupLister listGroups_;
};

}  // namespace ovmera::idp
