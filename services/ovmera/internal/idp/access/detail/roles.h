// The roles document (roles.yaml, and the account server's roles configuration) and its parser.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/record.h"
#include "sevrane/scopes/access_policy.h"

namespace ovmera::idp::access {

// "role", or "namespace:path:role" (fields may be empty).
struct policy {
  std::string Namespace;
  std::string Role;
  std::string Path;

  bool operator==(const policy&) const = default;
  sevrane::scopes::AccessPolicy ToAccessPolicy(std::string_view tenant) const;
  std::string FullyQualifiedRole() const;
};

// "bad policy: %q" unless text is a role alone or three fields.
platform::Result<policy> parsePolicy(std::string_view text);
std::string policyText(const policy& p);

struct resourceServer {
  std::vector<policy> ImpliedPolicies;
  std::map<std::string, std::vector<std::string>> Roles;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        Field("implied_access_policies_for_registered_entity", &resourceServer::ImpliedPolicies).OmitEmpty(),
        Field("roles", &resourceServer::Roles).OmitEmpty());
  }
};

struct client {
  std::string Type;  // the map key
  std::string PublicClientID;
  std::vector<policy> ImpliedPolicies;
  std::vector<std::string> AllowedRegistrators;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        Field("public_client_id", &client::PublicClientID).OmitEmpty(),
        Field("implied_access_policies_for_registered_entity", &client::ImpliedPolicies).OmitEmpty(),
        Field("allowed_registrators", &client::AllowedRegistrators).OmitEmpty());
  }
};

struct roles {
  std::map<std::string, std::vector<std::string>> Roles;
  std::map<std::string, resourceServer> ResourceServers;
  std::map<std::string, client> Clients;
  std::string RoleForAccessPoliciesRegister;

  // Derived when parsed.
  std::map<std::string, std::vector<std::string>> DirectImplications;
  std::map<std::string, std::set<std::string>> Implications;

  static constexpr auto Fields() {
    using platform::Field;
    return platform::Fields(
        Field("roles", &roles::Roles).OmitEmpty(),
        Field("resource_servers", &roles::ResourceServers).OmitEmpty(),
        Field("clients", &roles::Clients).OmitEmpty(),
        Field("access_policy_register", &roles::RoleForAccessPoliciesRegister).OmitEmpty());
  }

  // "resource server for role '%q' not found" or "role '%q' is not available" for a role with "::".
  platform::Result<void> validRole(std::string_view role) const;
};

// Decodes the document, derives the implication tables and validates every role; failures are wrapped with
// "parsing roles".
platform::Result<roles> parseRoles(std::string_view bytes);

}  // namespace ovmera::idp::access

namespace platform::record {
template <>
struct Codec<ovmera::idp::access::policy> {
  static Result<void> Read(const Node& node, ovmera::idp::access::policy& out);
  static Value Write(const ovmera::idp::access::policy& value, Format format);
};
}  // namespace platform::record
