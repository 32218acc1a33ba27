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

}  // namespace ovmera::comm::testing
