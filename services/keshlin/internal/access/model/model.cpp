#include "keshlin/internal/access/model/model.h"

#include <algorithm>
#include <set>

#include "platform/format.h"

namespace keshlin::access::model {
namespace {

std::string& accessNamespace() {
  static std::string ns = "credentials_store";
  return ns;
}

bool isRootTenant(std::string_view tenant) {
  return std::ranges::find(kRootTenantIDs, tenant) != std::end(kRootTenantIDs);
}

}  // namespace

const std::string& AccessNamespace() {
  return accessNamespace();
}
void SetAccessNamespace(std::string ns) {
  accessNamespace() = std::move(ns);
}

const std::map<std::string, std::string>& GenericRoles() {
  static const std::map<std::string, std::string> roles = {{"readwrite", "admin"}, {"readonly", "viewer"}};
  return roles;
}

std::string PoliciesWithFieldNames(const Policies& policies) {
  std::string out = "[";
  for (std::size_t i = 0; i < policies.size(); ++i) {
    const auto& p = policies[i];
    if (i > 0) out += " ";
    out += platform::Sprintf(
        "{TenantID:%s ResourceServerID:%s ResourceNamespace:%s ResourcePath:%s Role:%s AllowPermissions:%v "
        "DenyPermissions:%v}",
        p.TenantID, p.ResourceServerID, p.ResourceNamespace, p.ResourcePath, p.Role, p.AllowPermissions,
        p.DenyPermissions);
  }
  return out + "]";
}

AccessModel::AccessModel(std::shared_ptr<sevrane::tenants::Descriptor> provider, bool force_no_authorization,
                         bool ovmera_controlled)
    : tenantsProvider_(std::move(provider)),
      forceNoAuthorization_(force_no_authorization),
      ovmeraControlled_(ovmera_controlled) {}

platform::Result<Policies> AccessModel::Check(const Policies& policies, bool empty_tenant_allowed,
                                              std::string_view ns, const std::vector<std::string>& roles,
                                              std::string_view tenant) {
  if (forceNoAuthorization_) return policies;
  Policies selected;
  for (const auto& p : policies) {
    if (!ns.empty() && p.ResourceNamespace == ns && std::ranges::find(roles, p.Role) != roles.end()) {
      selected.push_back(p);
    }
  }
  if (selected.empty()) {
    return platform::Failf("namespace or roles are invalid or not granted: %s, %s, %v",
                           PoliciesWithFieldNames(policies), ns, roles);
  }
  if (tenant.empty()) {
    if (empty_tenant_allowed) return selected;
    return platform::Failf("invalid empty tenant scope");
  }
  auto names = [&](auto pred) { return std::ranges::any_of(selected, pred); };
  if (ovmeraControlled_ || names([](const auto& p) { return isRootTenant(p.TenantID); })) return selected;
  if (names([&](const auto& p) { return p.TenantID == tenant; })) return selected;
  auto parents = PLATFORM_TRY(ensureParentIDs(tenant));
  for (const auto& parent : parents) {
    if (names([&](const auto& p) { return p.TenantID == parent.ID; })) return selected;
  }
  return platform::Failf("tenant scope not granted: %v, %s", policies, tenant);
}

platform::Result<std::vector<sevrane::tenants::Description>> AccessModel::ensureParentIDs(
    std::string_view tenant) {
  if (auto it = parentsCache_.find(tenant); it != parentsCache_.end()) return it->second;
  if (!tenantsProvider_) return std::vector<sevrane::tenants::Description>{};
  auto parents = tenantsProvider_->Parents(tenant);
  if (!parents) return platform::Failf("failed to resolve tenant parents: %s, %v", tenant, parents.error());
  parentsCache_.emplace(std::string(tenant), *parents);
  return std::move(*parents);
}

platform::Result<void> AccessModel::IsSameOrParentOf(std::string_view candidate, std::string_view tenant) {
  if (candidate == tenant) return {};
  auto parents = PLATFORM_TRY(ensureParentIDs(tenant));
  if (std::ranges::any_of(parents, [&](const auto& p) { return p.ID == candidate; })) return {};
  return platform::Failf("tenant %s is not same or a parent of %s", candidate, tenant);
}

platform::Result<std::vector<sevrane::tenants::Description>> AccessModel::children(std::string_view tenant) {
  if (!tenantsProvider_) return std::vector<sevrane::tenants::Description>{};
  return tenantsProvider_->Children(tenant);
}

platform::Result<std::vector<std::string>> AccessModel::BuildTenantTree(const Policies& policies,
                                                                        std::string_view tenant) {
  std::vector<std::string> ids;
  if (!tenant.empty()) {
    auto kids = PLATFORM_TRY(children(tenant));
    ids.emplace_back(tenant);
    for (const auto& kid : kids) ids.push_back(kid.ID);
    return ids;
  }
  std::set<std::string, std::less<>> seen;
  auto add = [&](const std::string& id) {
    if (seen.insert(id).second) ids.push_back(id);
  };
  for (const auto& p : policies) {
    auto kids = PLATFORM_TRY(children(p.TenantID));
    add(p.TenantID);
    for (const auto& kid : kids) add(kid.ID);
  }
  return ids;
}

}  // namespace keshlin::access::model
