/*
 * Writes access policies as colon-separated scope texts, reads such texts back into scopes, and
 * decides whether a list of policies grants a scope. Writing picks the form by whether a namespace
 * is set; reading picks it by the third field and the number of fields. Matching takes the
 * policies in order, checks tenant or resource before the role, and answers with the first grant
 * narrowed to the scope. Nothing is kept between calls.
 */
#include "sevrane/scopes/scope.h"

#include <algorithm>

#include "platform/format.h"

namespace sevrane::scopes {

using platform::Failf;
using platform::Result;

// The header's extern declaration gives this const external linkage, so callers can test for this
// very error with platform::Is.
const platform::Error ErrUnknownScopeNamespace = platform::Error::New("unknown scope namespace");

namespace {

// Must stay equal to the literal in Scope::IsTenantScope, which picks the matching rule for what
// is read and written with this name.
constexpr std::string_view kTenantServer = "tenant-id";
constexpr std::string_view kAccountServer = "account_server";

// Keeps empty fields: "a::" gives "a", "" and "", and an empty text gives one empty field, so the
// result has a first element whatever the input.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    const auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

// "admin|read,~write" sets the role admin, allows read and denies write. A trailing comma adds an
// empty allowed permission, and text after a second '|' is dropped.
void ReadRolePart(std::string_view part, Scope& scope) {
  const auto fields = Split(part, '|');
  scope.Role = fields[0];
  if (fields.size() < 2) return;
  for (auto& item : Split(fields[1], ',')) {
    if (item.starts_with('~')) {
      scope.DenyPermissions.push_back(item.substr(1));
    } else {
      scope.AllowPermissions.push_back(std::move(item));
    }
  }
}

bool Contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The role check shared by both matches.
Result<void> MatchRole(const Scope& scope, const AccessPolicy& policy) {
  // A scope that names no role leaves the choice to the policy, so the role check passes here.
  if (scope.Role.empty()) return {};
  if (!scope.AllowPermissions.empty() || !scope.DenyPermissions.empty()) {
    return Failf("permissions implications not supported yet");
  }
  if (policy.Role != scope.Role) return Failf("policy %s does not grant the role %s", policy, scope.Role);
  return {};
}

}  // namespace

// Failure messages embed this text, and the tests compare them literally; an empty value still
// leaves its blank, as in "{t1    admin [] []}".
std::string AccessPolicy::String() const {
  return platform::Sprintf("{%s %s %s %s %s %v %v}", TenantID, ResourceServerID, ResourceNamespace, ResourcePath,
                           Role, AllowPermissions, DenyPermissions);
}

std::string AccessPolicyToScope(std::string_view tenant, std::string_view resource_server,
                                std::string_view resource_namespace, std::string_view resource_path,
                                std::string_view role, const std::vector<std::string>& allow,
                                const std::vector<std::string>& deny) {
  std::vector<std::string> fields{std::string(kScopeURNPrefix)};
  // The namespace decides the form. Without one, resource server and path are left out of the
  // text.
  if (!resource_namespace.empty()) {
    fields.emplace_back(resource_server);
    fields.emplace_back(resource_namespace);
    std::string tenant_part(tenant);
    // The bar separates two present values only: t1 with /a gives "t1|/a", t1 alone gives "t1".
    if (!tenant.empty() && !resource_path.empty()) tenant_part += '|';
    tenant_part.append(resource_path);
    fields.push_back(std::move(tenant_part));
  } else {
    // Without a tenant both fields stay empty, which gives the bare role form: the prefix, then
    // ":::admin".
    fields.emplace_back(tenant.empty() ? std::string_view{} : kTenantServer);
    fields.emplace_back(tenant);
  }
  std::vector<std::string> permissions = allow;
  for (const auto& d : deny) permissions.push_back("~" + d);
  // Permissions without a role keep the leading bar, as in "|~x", so that the reader does not take
  // them for a role.
  if (!permissions.empty()) {
    fields.push_back(std::string(role) + "|" + Join(permissions, ","));
  } else if (!role.empty()) {
    fields.emplace_back(role);
  }
  return Join(fields, ":");
}

std::string AccessPolicyToScope(const AccessPolicy& p) {
  return AccessPolicyToScope(p.TenantID, p.ResourceServerID, p.ResourceNamespace, p.ResourcePath, p.Role,
                             p.AllowPermissions, p.DenyPermissions);
}

std::vector<std::string> AccessPoliciesToScopes(const std::vector<AccessPolicy>& policies) {
  std::vector<std::string> out;
  out.reserve(policies.size());
  for (const auto& p : policies) out.push_back(AccessPolicyToScope(p));
  return out;
}

Result<Scope> NewScope(std::string_view text) {
  // The colon is checked apart from the prefix, so a longer word that merely begins with the
  // prefix is refused. It also guarantees that f[2] exists below.
  if (!text.starts_with(kScopeURNPrefix) || text.substr(kScopeURNPrefix.size(), 1) != ":") {
    return platform::Fail(ErrUnknownScopeNamespace);
  }
  // The prefix holds a colon itself and fills f[0] and f[1]; the resource server is therefore
  // f[2], and the counts in the messages include those two.
  const auto f = Split(text, ':');
  const std::size_t n = f.size();
  Scope scope;
  scope.ResourceServerID = f[2];
  if (f[2].empty() && n == 5 && f[3].empty()) {
    ReadRolePart(f[4], scope);
    return scope;
  }
  if (f[2] == kAccountServer || f[2] == kTenantServer) {
    if (n == 3) return Failf("scope for %q should contain at least 4 parts, currently %q has %d", f[2], text, n);
    // An empty tenant is accepted only when a role field follows: "tenant-id::admin" reads,
    // "tenant-id:" does not.
    if (f[3].empty() && n < 5) return Failf("scope for %q should contain valid tenant information", f[2]);
    scope.TenantID = f[3];
    if (n > 4) ReadRolePart(f[4], scope);
    return scope;
  }
  if (n < 5) return Failf("scope for %q should contain at least 5 parts, currently %q has %d", f[2], text, n);
  scope.ResourceNamespace = f[3];
  // An empty field leaves tenant and path blank; the scope then needs the role field checked
  // below.
  if (!f[4].empty()) {
    const auto parts = Split(f[4], '|');
    if (parts.size() > 2) return Failf("scope for %q should contain resource information in correct format", f[2]);
    scope.TenantID = parts[0];
    if (parts.size() == 2) scope.ResourcePath = parts[1];
  }
  if (n > 5) {
    ReadRolePart(f[5], scope);
  } else if (scope.TenantID.empty() && scope.ResourcePath.empty()) {
    return Failf("scope for %q should contain resource or role information", f[2]);
  }
  return scope;
}

std::string Scope::String() const {
  return platform::Sprintf("tid:%s(%v) rs:%s rn:%s rp:%s role:%s allow:%v deny:%v", TenantID, TenantPath,
                           ResourceServerID, ResourceNamespace, ResourcePath, Role, AllowPermissions,
                           DenyPermissions);
}

// The values are given by position and the first five are all strings, so a reordering of
// AccessPolicy's members would compile and mix them up. TenantPath has no counterpart and is
// dropped.
AccessPolicy Scope::ToAccessPolicy() const {
  return AccessPolicy{TenantID, ResourceServerID, ResourceNamespace, ResourcePath, Role, AllowPermissions,
                      DenyPermissions};
}

std::string Scope::GetFullyQualifiedRole() const {
  if (!ResourceNamespace.empty() && ResourceNamespace != "tenant_id" && ResourceNamespace != kAccountServer) {
    return ResourceNamespace + ":" + ResourcePath + ":" + Role;
  }
  return Role;
}

// The first policy that matches wins, so the order of the list can decide which role and tenant
// come back.
Result<AccessPolicy> Scope::Match(const std::vector<AccessPolicy>& policies) const {
  if (policies.empty()) return Failf("no access policies to match the scope %s", String());
  std::string collected;
  for (const auto& policy : policies) {
    // Bare role scopes have an empty resource server and so take the resource branch, where the
    // blanks are filled from the policy.
    auto got = IsTenantScope() ? MatchTenantScope(policy) : MatchResourceScope(policy);
    if (got) return got;
    // Each new failure goes in front, so the message for the last policy tried is read first.
    collected = collected.empty() ? got.error().Message() : got.error().Message() + ", " + collected;
  }
  return platform::Fail(platform::Error::New(std::move(collected)));
}

Result<AccessPolicy> Scope::MatchTenantScope(const AccessPolicy& policy) const {
  std::string tenant = policy.TenantID;
  // A scope without a tenant takes the policy's. A different tenant passes only if the policy's is
  // in TenantPath, and the result then names the scope's tenant, not the wider one.
  if (!TenantID.empty() && policy.TenantID != TenantID) {
    if (!Contains(TenantPath, policy.TenantID)) {
      return Failf("policy %s has no access to tenant: %s (%v)", policy, TenantID, TenantPath);
    }
    tenant = TenantID;
  }
  PLATFORM_TRY(MatchRole(*this, policy));
  AccessPolicy result = policy;
  result.TenantID = std::move(tenant);
  return result;
}

Result<AccessPolicy> Scope::MatchResourceScope(const AccessPolicy& policy) const {
  // An empty server adopts the policy's, but the namespace is always compared: a bare role scope
  // matches only policies without a namespace.
  const std::string& server = ResourceServerID.empty() ? policy.ResourceServerID : ResourceServerID;
  if (server != policy.ResourceServerID || ResourceNamespace != policy.ResourceNamespace) {
    return Failf("policy %s did not match resource namespace in the scope %s", policy, String());
  }
  const std::string& tenant = TenantID.empty() ? policy.TenantID : TenantID;
  if (tenant != policy.TenantID && !Contains(TenantPath, policy.TenantID)) {
    return Failf("policy %s has no access to tenant: %s (%v)", policy, tenant, TenantPath);
  }
  // A policy without a path covers every path. Otherwise the paths must be equal; there is no
  // prefix rule, so "/a" does not cover "/a/b".
  if (!policy.ResourcePath.empty() && policy.ResourcePath != ResourcePath) {
    return Failf("policy %s does not cover the resource path %s", policy, ResourcePath);
  }
  PLATFORM_TRY(MatchRole(*this, policy));
  AccessPolicy result;
  result.TenantID = tenant;
  result.ResourceServerID = server;
  result.ResourceNamespace = ResourceNamespace;
  result.ResourcePath = ResourcePath;
  result.Role = Role.empty() ? policy.Role : Role;
  return result;
}

}  // namespace sevrane::scopes
