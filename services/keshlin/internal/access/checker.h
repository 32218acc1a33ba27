// The role checks of the credential logic on a caller's policies in the access namespace.
//
//   access::Checker checker(auth, model);
//   PLATFORM_TRY(checker.CheckOwnerAccessLevel(tenant, false));
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "keshlin/internal/access/model/model.h"
#include "platform/error.h"
#include "sevrane/idp_token/auth_context.h"

namespace keshlin::access {

class Checker {
 public:
  // model is the request's own.
  Checker(sevrane::idp_token::AuthContext auth, std::shared_ptr<model::AccessModel> model)
      : auth_(std::move(auth)), model_(std::move(model)) {}

  // The caller's matching policies: "owner"; "owner" or "admin"; any of "owner", "admin", "consumer",
  // "viewer".
  platform::Result<model::Policies> CheckOwnerAccessLevel(std::string_view tenant, bool empty_tenant_allowed);
  platform::Result<model::Policies> CheckAdminAccessLevel(std::string_view tenant, bool empty_tenant_allowed);
  platform::Result<model::Policies> CheckViewerAccessLevel(std::string_view tenant,
                                                           bool empty_tenant_allowed);
  // "consumer".
  platform::Result<void> HasConsumerPermissions(std::string_view tenant, bool empty_tenant_allowed);

  // The context's tenant; else the one tenant that the caller's policies for role name (case ignored),
  // empty when none or several. An empty role gives the context's tenant.
  std::string defaultTenantID(std::string_view role) const;

  const sevrane::idp_token::AuthContext& Auth() const { return auth_; }
  model::AccessModel& Model() { return *model_; }

 private:
  platform::Result<model::Policies> check(std::string_view tenant, bool empty_tenant_allowed,
                                          const std::vector<std::string>& roles);

  sevrane::idp_token::AuthContext auth_;
  std::shared_ptr<model::AccessModel> model_;
};

}  // namespace keshlin::access
