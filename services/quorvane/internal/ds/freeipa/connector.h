// The directory connector of FreeIPA and ALD Pro, whose LDAP side is a 389 Directory Server.
//
// Users are entries of class person (identified by ipaUniqueID, logging in with uid), user groups entries of
// class ipausergroup; membership is read from the groups' member values and the members' memberOf. The
// connector keeps no state between calls (but the time refused logins take, shared by all): each operation
// opens its own connection with the registration's settings, bound as the bind account, runs one to three
// searches under the base DN of the registration's domain and closes the connection on every way out. Both
// directory kinds get the same connector.
#pragma once

#include <memory>

#include "quorvane/internal/ds/connector.h"
#include "quorvane/internal/ds/model/records.h"

namespace skelmar {
class Skelmar;
}

namespace quorvane::ds::freeipa {

class Connector final : public ds::Connector {
 public:
  explicit Connector(std::shared_ptr<skelmar::Skelmar> l);

  // The registration's domain, without asking the directory.
  platform::Result<std::vector<std::string>> ForestDomains(const platform::Context& ctx,
                                                           model::ConnectionConfig config) override;
  platform::Result<model::GroupInformation> GroupByID(const platform::Context& ctx, std::string_view id,
                                                      model::ConnectionConfig config) override;
  // Fails with model::ErrGroupsNotFound when the user is in no group.
  platform::Result<std::vector<model::GroupInformation>> GroupsByUserID(
      const platform::Context& ctx, std::string_view user_id, model::ConnectionConfig config) override;
  // "name" or "name@<the registration's domain>": finds the one live account with that login, binds as it
  // with the password and gives the short name. Lock and expiry are left to the directory. A login that
  // names no account is refused no sooner than a known account's wrong password is.
  platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                      std::string_view password, model::ConnectionConfig config) override;
  // The direct members (users and groups) that the group lists and that name it back in memberOf.
  platform::Result<std::vector<model::SearchResult>> MembersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                            std::string_view query, bool exact_match,
                                                            std::uint16_t size_limit,
                                                            model::ConnectionConfig config) override;
  platform::Result<model::UserInformation> UserByID(const platform::Context& ctx, std::string_view id,
                                                    model::ConnectionConfig config) override;
  // The login is looked up as given (an "@domain" suffix is not removed).
  platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx, std::string_view login,
                                                       model::ConnectionConfig config) override;
  platform::Result<std::vector<model::UserInformation>> UsersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  // Accepts a 389 Directory Server only; otherwise "FreeIPA: invalid vendor type".
  platform::Result<void> ValidateVendor(const platform::Context& ctx,
                                        model::ConnectionConfig config) override;

  // What the server's root entry says of it.
  platform::Result<model::VendorInfo> VendorInfo(const platform::Context& ctx,
                                                 const model::ConnectionConfig& config);

 private:
  std::shared_ptr<skelmar::Skelmar> l;
};

}  // namespace quorvane::ds::freeipa
