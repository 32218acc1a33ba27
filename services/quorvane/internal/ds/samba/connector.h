// The Samba connector: domains whose controllers are Samba servers acting as Active Directory domain
// controllers. Every operation is the Active Directory connector's, with the same requests, records and
// texts, except two: the forest's domains are the configured domain alone, and the vendor check asks for a
// server that calls itself Samba.
#pragma once

#include <memory>

#include "quorvane/internal/ds/ad/connector.h"
#include "quorvane/internal/ds/connector.h"

namespace quorvane::ds::samba {

class Connector final : public ds::Connector {
 public:
  // Without a logger, skelmar::Default() is used.
  explicit Connector(std::shared_ptr<skelmar::Skelmar> l) : ad_(std::move(l)) {}

  // The configured FQDN alone; reaches no server.
  platform::Result<std::vector<std::string>> ForestDomains(const platform::Context& ctx,
                                                           model::ConnectionConfig config) override;
  // Accepts a server whose vendorName begins with "Samba" (letter case counts) and that reports both
  // functionality levels.
  platform::Result<void> ValidateVendor(const platform::Context& ctx,
                                        model::ConnectionConfig config) override;

  platform::Result<model::GroupInformation> GroupByID(const platform::Context& ctx, std::string_view id,
                                                      model::ConnectionConfig config) override {
    return ad_.GroupByID(ctx, id, std::move(config));
  }
  platform::Result<std::vector<model::GroupInformation>> GroupsByUserID(
      const platform::Context& ctx, std::string_view user_id, model::ConnectionConfig config) override {
    return ad_.GroupsByUserID(ctx, user_id, std::move(config));
  }
  platform::Result<std::string> Login(const platform::Context& ctx, std::string_view username,
                                      std::string_view password, model::ConnectionConfig config) override {
    return ad_.Login(ctx, username, password, std::move(config));
  }
  platform::Result<std::vector<model::SearchResult>> MembersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override {
    return ad_.MembersByGroupID(ctx, group_id, std::move(config));
  }
  platform::Result<std::vector<model::SearchResult>> Search(const platform::Context& ctx,
                                                            std::string_view query, bool exact_match,
                                                            std::uint16_t size_limit,
                                                            model::ConnectionConfig config) override {
    return ad_.Search(ctx, query, exact_match, size_limit, std::move(config));
  }
  platform::Result<model::UserInformation> UserByID(const platform::Context& ctx, std::string_view id,
                                                    model::ConnectionConfig config) override {
    return ad_.UserByID(ctx, id, std::move(config));
  }
  platform::Result<model::UserInformation> UserByLogin(const platform::Context& ctx, std::string_view login,
                                                       model::ConnectionConfig config) override {
    return ad_.UserByLogin(ctx, login, std::move(config));
  }
  platform::Result<std::vector<model::UserInformation>> UsersByGroupID(
      const platform::Context& ctx, std::string_view group_id, model::ConnectionConfig config) override {
    return ad_.UsersByGroupID(ctx, group_id, std::move(config));
  }

  platform::Result<model::VendorInfo> VendorInfo(const platform::Context& ctx,
                                                 const model::ConnectionConfig& config) {
    return ad_.VendorInfo(ctx, config);
  }

 private:
  ad::Connector ad_;
};

// The vendor rule of Samba: a vendorName that begins with "Samba", both functionality levels.
platform::Result<void> CheckVendor(const model::VendorInfo& info);

}  // namespace quorvane::ds::samba
