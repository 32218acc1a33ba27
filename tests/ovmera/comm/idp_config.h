// The local identity provider as the local server's tests make it: issuer "ovmera", its keys in memory, a
// plain transport; the unit checker and agent id are the test's.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ovmera/internal/idp/idp.h"
#include "ovmera/internal/storage/storage.h"
#include "platform/http/client.h"

namespace ovmera::comm::testing {

inline idp::ManagerConfig TestIdpConfig(std::shared_ptr<log::Logger> logger, idp::SecretChecker checker,
                                        std::string agentID = "agent-1") {
  idp::ManagerConfig cfg;
  cfg.localAgentID = std::move(agentID);
  cfg.localTokenIssuerName = "ovmera";
  cfg.logger = std::move(logger);
  cfg.checker = std::move(checker);
  cfg.storage = std::make_shared<storage::FileStorage>(false);
  cfg.transport = platform::http::NewTransport({});
  return cfg;
}

// A token of a new local client with the roles local_unit and the tunnel's "apn" "requestor", as a tunnel
// peer whose id is subject presents it; roles given replace the tunnel's.
inline std::string TunnelPeerToken(idp::Manager& idp, const std::string& subject,
                                   std::vector<sevrane::idp_token::AccessPolicy> roles = {
                                       {.ResourceNamespace = "apn", .Role = "requestor"}}) {
  const auto ctx = platform::Context::Background();
  sevrane::idp_token::AccessPolicy p;
  p.Role = "local_unit";
  idp::Claims caller;
  caller.Subject = subject;
  caller.Scope = {p};
  caller.Scope.insert(caller.Scope.end(), roles.begin(), roles.end());
  auto client = idp.RegisterLocalClient(ctx, caller, subject).value();
  return idp.IssueToken(ctx, client.client_id, client.client_secret, {}).value().access_token;
}

}  // namespace ovmera::comm::testing
