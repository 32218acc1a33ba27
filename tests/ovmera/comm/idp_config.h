// The local identity provider as the local server's tests make it: issuer "ovmera", its keys in memory, a
// plain transport; the unit checker and agent id are the test's.
#pragma once

#include <memory>
#include <string>
#include <utility>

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

// A token of a new local client with the role local_unit, as a tunnel peer presents it.
inline std::string LocalUnitToken(idp::Manager& idp, const std::string& subject) {
  const auto ctx = platform::Context::Background();
  sevrane::idp_token::AccessPolicy p;
  p.Role = "local_unit";
  idp::Claims caller;
  caller.Subject = subject;
  caller.Scope = {p};
  auto client = idp.RegisterLocalClient(ctx, caller, subject).value();
  return idp.IssueToken(ctx, client.client_id, client.client_secret, {}).value().access_token;
}

}  // namespace ovmera::comm::testing
