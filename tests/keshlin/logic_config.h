// The credential logic's settings the tests and benchmarks share: the storage and encryptor given, the
// tenant tree service at tree_address, fast hash parameters and the type "ldap" with the value "bind".
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/access/tenants/tenants.h"
#include "keshlin/internal/logic/logic.h"

namespace keshlin::testing {

inline logic::ServiceLogicConfig TestLogicConfig(std::shared_ptr<storage::Storage> storage,
                                                 std::shared_ptr<encryption::Encryptor> encryptor,
                                                 const std::string& tree_address,
                                                 std::shared_ptr<skelmar::Skelmar> logger) {
  logic::ServiceLogicConfig config;
  config.Storage = std::move(storage);
  config.Encryptor = std::move(encryptor);
  config.TenantsProvider = access::tenants::NewTenantsProvider(tree_address, "", "", "", nullptr, nullptr,
                                                               nullptr, "credentials_store", "node", nullptr)
                               .value();
  config.HashParameters =
      dto::HashParameters{.Type = "argon2id",
                          .Salt = "0123456789abcdef",
                          .SaltSize = 16,
                          .Argon2 = {.Iterations = 1, .Memory = 1024, .Parallelism = 1, .KeySize = 32},
                          .Bcrypt = {}};
  config.Constraints.SupportedTypes = {"ldap"};
  config.Constraints.TypeInfo["ldap"].SupportedValues = {"bind"};
  config.Logger = std::move(logger);
  return config;
}

}  // namespace keshlin::testing
