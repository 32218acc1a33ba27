/*
 * Checks the caller's policies by handing the model a fixed list of accepted roles, and derives a
 * default tenant from the same policies. The public checks differ only in that list, which grows
 * from owner to admin to viewer; the consumer check lists its own role alone.
 */
#include "keshlin/internal/access/checker.h"

#include "platform/fold.h"

namespace keshlin::access {

platform::Result<model::Policies> Checker::check(std::string_view tenant, bool empty_tenant_allowed,
                                                 const std::vector<std::string>& roles) {
  return model_->Check(auth_.Scope(), empty_tenant_allowed, model::AccessNamespace(), roles, tenant);
}

platform::Result<model::Policies> Checker::CheckOwnerAccessLevel(std::string_view tenant,
                                                                 bool empty_tenant_allowed) {
  static const std::vector<std::string> roles = {"owner"};
  return check(tenant, empty_tenant_allowed, roles);
}

platform::Result<model::Policies> Checker::CheckAdminAccessLevel(std::string_view tenant,
                                                                 bool empty_tenant_allowed) {
  static const std::vector<std::string> roles = {"owner", "admin"};
  return check(tenant, empty_tenant_allowed, roles);
}

platform::Result<model::Policies> Checker::CheckViewerAccessLevel(std::string_view tenant,
                                                                  bool empty_tenant_allowed) {
  static const std::vector<std::string> roles = {"owner", "admin", "consumer", "viewer"};
  return check(tenant, empty_tenant_allowed, roles);
}

platform::Result<void> Checker::HasConsumerPermissions(std::string_view tenant, bool empty_tenant_allowed) {
  static const std::vector<std::string> roles = {"consumer"};
  // Only success or failure matters here; the matching policies are dropped.
  PLATFORM_TRY(check(tenant, empty_tenant_allowed, roles));
  return {};
}

std::string Checker::defaultTenantID(std::string_view role) const {
  std::string found = auth_.TenantID;
  // A tenant set on the caller wins, and without a role there is nothing to search by.
  if (!found.empty() || role.empty()) return found;
  for (const auto& p : auth_.Scope()) {
    if (!platform::text::EqualFold(p.ResourceNamespace, model::AccessNamespace()) ||
        !platform::text::EqualFold(p.Role, role)) {
      continue;
    }
    if (p.TenantID == found) continue;
    // A second, different tenant makes the choice ambiguous: t1, t1 gives t1, but t1, t2 gives an
    // empty string.
    if (!found.empty()) return "";
    found = p.TenantID;
  }
  return found;
}

}  // namespace keshlin::access
