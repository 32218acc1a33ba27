// Scope texts and access policies: reading any text, writing what reads, and matching it against policies.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sevrane/scopes/access_policy.h"
#include "sevrane/scopes/scope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sevrane::scopes;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const std::vector<AccessPolicy> kPolicies = {
      {.TenantID = "t1", .Role = "admin"},
      {.TenantID = "t1", .ResourceServerID = "ds", .ResourceNamespace = "users", .Role = "reader"},
      {.TenantID = "t1",
       .ResourceServerID = "ds",
       .ResourceNamespace = "users",
       .ResourcePath = "/a",
       .Role = "writer",
       .AllowPermissions = {"read", "write"},
       .DenyPermissions = {"delete"}},
      {.ResourceServerID = "tenant-id", .Role = "auth-unit"},
  };
  auto scope = NewScope(text);
  if (!scope) return 0;
  (void)scope->String();
  (void)scope->GetFullyQualifiedRole();
  (void)scope->Match(kPolicies);
  const AccessPolicy policy = scope->ToAccessPolicy();
  (void)policy.String();
  (void)scope->Match({policy});
  // What a scope reads as is written again as a scope text, and that text is read again.
  const std::string written = AccessPolicyToScope(policy);
  if (auto again = NewScope(written)) (void)again->Match(kPolicies);
  (void)AccessPoliciesToScopes({policy, kPolicies[2]});
  return 0;
}
