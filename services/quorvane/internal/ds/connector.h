// Connector: what each directory kind (Active Directory, Samba, FreeIPA, ALD Pro) offers the directory
// service. Every operation gets the current registration's connection settings, opens an LDAP connection of
// its own with them and closes it before it returns; a context that ends abandons the operation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "quorvane/internal/ds/model/records.h"

namespace quorvane::ds {

class Connector {
 public:
  virtual ~Connector() = default;

  // The domain names of the forest.
  virtual platform::Result<std::vector<std::string>> ForestDomains(const platform::Context& ctx,
                                                                   model::ConnectionConfig config) = 0;
  virtual platform::Result<model::GroupInformation> GroupByID(const platform::Context& ctx, std::string_view id,
                                                              model::ConnectionConfig config) = 0;
  virtual platform::Result<std::vector<model::GroupInformation>> GroupsByUserID(const platform::Context& ctx,
                                                                                std::string_view user_id,
                                                                                model::ConnectionConfig config) = 0;
  // Checks the user's password; gives the user's login.
  virtual platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                              std::string_view password, model::ConnectionConfig config) = 0;
  virtual platform::Result<std::vector<model::SearchResult>> MembersByGroupID(const platform::Context& ctx,
                                                                              std::string_view group_id,
                                                                              model::ConnectionConfig config) = 0;
  virtual platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                                    std::string_view query, bool exact_match,
                                                                    std::uint16_t size_limit,
                                                                    model::ConnectionConfig config) = 0;
  virtual platform::Result<model::UserInformation> UserByID(const platform::Context& ctx, std::string_view id,
                                                            model::ConnectionConfig config) = 0;
  virtual platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx, std::string_view login,
                                                               model::ConnectionConfig config) = 0;
  virtual platform::Result<std::vector<model::UserInformation>> UsersByGroupID(const platform::Context& ctx,
                                                                               std::string_view group_id,
                                                                               model::ConnectionConfig config) = 0;
  // Whether the server is of the connector's kind.
  virtual platform::Result<void> ValidateVendor(const platform::Context& ctx, model::ConnectionConfig config) = 0;
};

}  // namespace quorvane::ds
