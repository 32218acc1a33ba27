// Scope texts: the wire form of access policies in token requests, their reader and their matching.
//
//   tenant scope     U:tenant-id:<tenant>[:<role part>]
//   bare role scope  U:::<role part>
//   resource scope   U:<resource server>:<namespace>:<tenant>[|<path>][:<role part>]
//   role part        <role>[|<perm>,~<denied perm>,...]
// where U is kScopeURNPrefix.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sevrane/scopes/access_policy.h"

namespace sevrane::scopes {

inline constexpr std::string_view kScopeURNPrefix = "urn:dirlink";

// "unknown scope namespace": the text does not begin with the prefix.
extern const platform::Error ErrUnknownScopeNamespace;

struct Scope {
  std::string ResourceServerID;
  std::string ResourceNamespace;
  std::string TenantID;
  std::vector<std::string> TenantPath;  // tenants whose policies also cover TenantID; never in the text
  std::string ResourcePath;
  std::string Role;
  std::vector<std::string> AllowPermissions;
  std::vector<std::string> DenyPermissions;

  std::string String() const;
  AccessPolicy ToAccessPolicy() const;
  std::string GetFullyQualifiedRole() const;
  bool IsTenantScope() const { return ResourceServerID == "tenant-id"; }

  // The first of policies that grants this scope, narrowed to it.
  platform::Result<AccessPolicy> Match(const std::vector<AccessPolicy>& policies) const;
  platform::Result<AccessPolicy> MatchTenantScope(const AccessPolicy& policy) const;
  platform::Result<AccessPolicy> MatchResourceScope(const AccessPolicy& policy) const;
};

platform::Result<Scope> NewScope(std::string_view text);

std::string AccessPolicyToScope(std::string_view tenant, std::string_view resource_server,
                                std::string_view resource_namespace, std::string_view resource_path,
                                std::string_view role, const std::vector<std::string>& allow,
                                const std::vector<std::string>& deny);
std::string AccessPolicyToScope(const AccessPolicy& policy);
std::vector<std::string> AccessPoliciesToScopes(const std::vector<AccessPolicy>& policies);

}  // namespace sevrane::scopes
