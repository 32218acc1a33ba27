// Whether a caller's access policies reach a tenant: a policy reaches its own tenant, the tenant's
// descendants (through the tenant tree) and, for a root tenant, every tenant. One AccessModel serves one
// request; it caches the ancestors it asked the tree for and is used by one thread at a time.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "sevrane/scopes/access_policy.h"
#include "sevrane/tenants/tenants.h"

namespace keshlin::access::model {

using Policies = std::vector<sevrane::scopes::AccessPolicy>;

// "credentials_store", or "local_credentials_store" once the start-up sets it under the agent core's
// control. Set before any request, only read afterwards.
const std::string& AccessNamespace();
void SetAccessNamespace(std::string ns);

// Roles of the namespace "generic" and the roles of the access namespace they stand for.
const std::map<std::string, std::string>& GenericRoles();

// A policy for one of these tenants grants its roles for every tenant.
inline constexpr std::string_view kRootTenantIDs[] = {"1", "00000000-0000-0000-0000-000000000000"};

class AccessModel {
 public:
  // provider may be null: no tenant has ancestors or children then.
  AccessModel(std::shared_ptr<sevrane::tenants::Descriptor> provider, bool force_no_authorization,
              bool ovmera_controlled);

  // The policies in ns with one of roles that reach tenant (all of them when authorization is off).
  platform::Result<Policies> Check(const Policies& policies, bool empty_tenant_allowed, std::string_view ns,
                                   const std::vector<std::string>& roles, std::string_view tenant);
  // No error when candidate is tenant or one of its ancestors.
  platform::Result<void> IsSameOrParentOf(std::string_view candidate, std::string_view tenant);
  // tenant and its descendants; for an empty tenant, the policies' tenants and their descendants. Each ID
  // once, in the order first seen.
  platform::Result<std::vector<std::string>> BuildTenantTree(const Policies& policies,
                                                             std::string_view tenant);
  // The tenant's ancestors, asked of the tree at most once per tenant while the answers succeed.
  platform::Result<std::vector<sevrane::tenants::Description>> ensureParentIDs(std::string_view tenant);

 private:
  platform::Result<std::vector<sevrane::tenants::Description>> children(std::string_view tenant);

  std::shared_ptr<sevrane::tenants::Descriptor> tenantsProvider_;
  bool forceNoAuthorization_;
  bool ovmeraControlled_;
  std::map<std::string, std::vector<sevrane::tenants::Description>, std::less<>> parentsCache_;
};

// The policies as "%+v" writes them: "[{TenantID:t ResourceServerID:rs ...} ...]".
std::string PoliciesWithFieldNames(const Policies& policies);

}  // namespace keshlin::access::model
