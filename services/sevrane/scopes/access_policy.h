// The unit of authorisation carried in token claims: a role and permissions on a tenant's resources.
#pragma once

#include <string>
#include <vector>

namespace sevrane::scopes {

struct AccessPolicy {
  std::string TenantID;           // "tid"
  std::string ResourceServerID;   // "rs"
  std::string ResourceNamespace;  // "rn"
  std::string ResourcePath;       // "rp"
  std::string Role;               // "role"
  std::vector<std::string> AllowPermissions;  // "allow"
  std::vector<std::string> DenyPermissions;   // "deny"

  bool operator==(const AccessPolicy&) const = default;
  // The seven values in braces, separated by blanks: "{t1 ds users /a reader [read] []}".
  std::string String() const;
};

}  // namespace sevrane::scopes
