// What the credentials store reads to configure itself: keshlin.yml (`Config`), destinations.yml
// (`CredentialsConstraintsConfig`), the environment overrides and the service account. The start-up decides
// when each is read; every function returns its error and logs nothing.
//
//   env::Config config = PLATFORM_TRY(env::ParseConfig(path));
//   env::ApplyEnvironmentOverrides(config);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keshlin/internal/env/sections.h"
#include "platform/error.h"
#include "platform/record.h"

namespace keshlin::env {

// Reads keshlin.yml: the logging level preset to "DEBUG", varDirectory resolved against the file's folder and
// created, the log file name resolved and its folder created.
platform::Result<Config> ParseConfig(const std::string& path);

// ---- destinations.yml

struct SubtypeConstraints {
  std::optional<bool> EmptyIdentityAllowed, EmptySecretAllowed;  // absent: the type's rule
  static constexpr auto Fields() {
    return platform::Fields(Field("EmptyIdentityAllowed", &SubtypeConstraints::EmptyIdentityAllowed),
                            Field("EmptySecretAllowed", &SubtypeConstraints::EmptySecretAllowed));
  }
};

struct TypeInfoConfig {
  std::vector<std::string> SupportedValues;  // "" stands for no subtype
  bool EmptyIdentityAllowed = false, EmptySecretAllowed = false, UpdateSecretNotAllowed = false;
  std::map<std::string, SubtypeConstraints> Constraints;
  static constexpr auto Fields() {
    using C = TypeInfoConfig;
    return platform::Fields(Field("SupportedValues", &C::SupportedValues),
                            Field("EmptyIdentityAllowed", &C::EmptyIdentityAllowed),
                            Field("EmptySecretAllowed", &C::EmptySecretAllowed),
                            Field("UpdateSecretNotAllowed", &C::UpdateSecretNotAllowed),
                            Field("Constraints", &C::Constraints));
  }
};

struct CredentialsConstraintsConfig {
  std::vector<std::string> SupportedTypes;
  std::map<std::string, TypeInfoConfig> TypeInfo;  // a listed type without an entry is not supported
  static constexpr auto Fields() {
    return platform::Fields(Field("SupportedTypes", &CredentialsConstraintsConfig::SupportedTypes),
                            Field("TypeInfo", &CredentialsConstraintsConfig::TypeInfo));
  }
};

platform::Result<CredentialsConstraintsConfig> ParseCredentialsConstraints(const std::string& path);

// ---- Service account

struct ServiceAccount {
  std::string ClientCredentialsGrantURL, ClientScope, ClientID, ClientSecret;
  bool TLSSkipVerify = false;
};

// The identifier and the secret come from the texts when set, else byte for byte from the files (relative to
// var_dir).
platform::Result<ServiceAccount> NewServiceAccount(const std::string& var_dir, const std::string& grant_url,
                                                   const std::string& scope, bool tls_skip_verify,
                                                   const std::string& client_id,
                                                   const std::string& client_secret,
                                                   const std::string& client_id_file,
                                                   const std::string& client_secret_file);

// ---- Environment overrides (prefix QUENLOR_CREDENTIALS_STORE_; non-empty values only)

// NODE_ID, TOLVIK_DEPLOYMENT_INSTANCE and, for the encryption type "vault", the VAULT_* variables.
void ApplyEnvironmentOverrides(Config& config);
// MODE whenever it is set, even empty.
std::optional<std::string> EnvironmentMode();
// NO_ANNOUNCE / NO_AUTHORIZATION as boolean texts ("1", "t", "true", "0", "f", "false", ...).
platform::Result<std::optional<bool>> EnvironmentNoAnnounce();
platform::Result<std::optional<bool>> EnvironmentNoAuthorization();
// DB_USER and DB_PWD, empty when unset.
struct DatabaseCredentials {
  std::string User, Password;
};
DatabaseCredentials EnvironmentDatabaseCredentials();

}  // namespace keshlin::env
