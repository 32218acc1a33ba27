// The Active Directory connector: users, groups, members, the login check, the wide search, the forest's
// domains and the vendor check of an Active Directory domain, over the LDAP client.
//
// It keeps no connection between calls: every operation opens its own connection with the configuration it
// is given (bound as the configured service account), runs its searches and closes it on every way out. It
// has no mutable state, so one value serves all callers at once. Other kinds of Active Directory domain
// (Samba) are this connector with a flavour of their own: how the forest's domains are found and which
// servers the vendor check accepts.
//
//   ad::Connector ad(log);
//   auto user = ad.UserByLogin(ctx, "alice", config);
#pragma once

#include <functional>
#include <memory>

#include "quorvane/internal/ds/connector.h"
#include "quorvane/internal/ds/model/records.h"

namespace skelmar {
class Skelmar;
}

namespace quorvane::ds::ad {

// The vendor rule of Active Directory: no vendor name, both functionality levels.
platform::Result<void> CheckVendor(const model::VendorInfo& info);

// What sets a kind of Active Directory domain apart; Active Directory's own by default.
struct Flavour {
  // The forest's domains; none: the domains listed in the configuration partition.
  std::function<platform::Result<std::vector<std::string>>(const platform::Context& ctx,
                                                           const model::ConnectionConfig& config)>
      ForestDomains;
  // The rule the vendor check applies to what the root entry says of the server.
  platform::Result<void> (*CheckVendor)(const model::VendorInfo& info) = ad::CheckVendor;
};

class Connector : public ds::Connector {
 public:
  // Without a logger, skelmar::Default() is used.
  explicit Connector(std::shared_ptr<skelmar::Skelmar> l, Flavour flavour = {});

  // The flavour's, by default the DNS names of the domains listed in the configuration partition.
  platform::Result<std::vector<std::string>> ForestDomains(const platform::Context& ctx,
                                                           model::ConnectionConfig config) override;
  platform::Result<model::GroupInformation> GroupByID(const platform::Context& ctx, std::string_view id,
                                                      model::ConnectionConfig config) override;
  // The security groups that list the user as a direct member.
  platform::Result<std::vector<model::GroupInformation>> GroupsByUserID(
      const platform::Context& ctx, std::string_view user_id, model::ConnectionConfig config) override;
  // Checks the login's domain part ("DOMAIN\name", "name@dns.domain" or a bare name), binds as the user with
  // the login as typed and gives the sAMAccountName of the account that was bound. A login that names no
  // account is refused no sooner than a known account's wrong password is.
  platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                      std::string_view password, model::ConnectionConfig config) override;
  // The users and groups that are direct members of the group.
  platform::Result<std::vector<model::SearchResult>> MembersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  // Enabled users and security groups found by ambiguous name resolution; size_limit 0 keeps the LDAP
  // client's default.
  platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                            std::string_view query, bool exact_match,
                                                            std::uint16_t size_limit,
                                                            model::ConnectionConfig config) override;
  platform::Result<model::UserInformation> UserByID(const platform::Context& ctx, std::string_view id,
                                                    model::ConnectionConfig config) override;
  // By sAMAccountName.
  platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx, std::string_view login,
                                                       model::ConnectionConfig config) override;
  // The users that are direct members of the group.
  platform::Result<std::vector<model::UserInformation>> UsersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override;
  // Accepts a server that the flavour's vendor rule accepts; by default one that names no vendor and reports
  // both functionality levels, as Active Directory does.
  platform::Result<void> ValidateVendor(const platform::Context& ctx,
                                        model::ConnectionConfig config) override;

  // What the root entry says of the server.
  platform::Result<model::VendorInfo> VendorInfo(const platform::Context& ctx,
                                                 const model::ConnectionConfig& config);

 private:
  std::shared_ptr<skelmar::Skelmar> l;
  Flavour flavour_;
};

}  // namespace quorvane::ds::ad
