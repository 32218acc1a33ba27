// The roles model of the local identity provider: which roles exist, which roles each implies (globally and
// within a resource server), and which access policies a registered local client or resource server gets.
// It starts from roles.yaml in the data folder and, once an upstream is registered, replaces that with the
// roles configuration of the account server, saved back to roles.yaml before it is applied.
//
//   auto roles = access::NewManager(storage, forwarder, logger);    // loads roles.yaml, never fails
//   roles->RegisterUpstream("https://cloud.test", upstreamTokens);
//   PLATFORM_TRY(roles->UpdateRoles(ctx));                         // fetch, parse, store, apply
//   auto expanded = roles->ExpandAccessPolicies(claims.Scope);     // roles replaced by what they imply
//
// A configuration whose implications form a cycle is refused when parsed. The query operations never fail:
// names the configuration does not know imply only themselves.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ovmera/internal/comm/forwarder.h"
#include "ovmera/internal/log/log.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/message.h"
#include "sevrane/idp_token/provider.h"
#include "sevrane/scopes/access_policy.h"

namespace ovmera::idp::access {

using sevrane::scopes::AccessPolicy;

class RolesProvider {
 public:
  virtual ~RolesProvider() = default;
  virtual void RegisterUpstream(std::string url, std::shared_ptr<sevrane::idp_token::Provider> provider) = 0;
  virtual void UnregisterUpstream() = 0;
  // Fetches the roles configuration from the upstream, parses it, stores it as roles.yaml and applies it;
  // on any failure the configuration in force stays.
  virtual platform::Result<void> UpdateRoles(const platform::Context& ctx) = 0;
  virtual bool IsRoleImplied(std::string_view role, std::string_view implied) const = 0;
  // The fully qualified role of each implied policy of the client type, in file order.
  virtual std::vector<std::string> GetClientRoles(std::string_view clientType) const = 0;
  virtual std::vector<AccessPolicy> GetClientAccessPolicies(std::string_view clientType,
                                                            std::string_view tenantID) const = 0;
  virtual std::vector<AccessPolicy> GetServiceAccessPolicies(std::string_view resourceServerID,
                                                             std::string_view tenantID) const = 0;
  // Each policy's role replaced by the roles it implies; no duplicates, no role beginning with "!".
  virtual std::vector<AccessPolicy> ExpandAccessPolicies(const std::vector<AccessPolicy>& policies) const = 0;
};

// Loads fs::DataFile("roles.yaml") through storage; problems with the file are logged as warnings.
std::shared_ptr<RolesProvider> NewManager(std::shared_ptr<storage::Storage> storage,
                                          std::weak_ptr<comm::Forwarder> forwarder,
                                          std::shared_ptr<log::Logger> logger);

// A failure of an upstream token provider as the agent core reports it: "access_denied" and
// "insufficient_rights" become ACCESS_DENIED (403), transport failures are classified by HandleRequestError.
platform::Error ClassifyTokenError(platform::Error err);

// "tid:%s rs:%s rn:%s rp:%s role:%s allow:%v deny:%v"; equal texts are duplicate policies.
std::string ToString(std::string_view tid, std::string_view rs, std::string_view rn, std::string_view rp,
                     std::string_view role, const std::vector<std::string>& allow,
                     const std::vector<std::string>& deny);

}  // namespace ovmera::idp::access
