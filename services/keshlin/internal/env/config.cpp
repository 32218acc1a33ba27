/*
 * Loads the YAML configuration, completes its paths and lets environment variables replace some of
 * its values. ParseConfig makes the variable folder absolute and creates it before the log file
 * name is resolved against it. ApplyEnvironmentOverrides is a separate step for the caller, to be
 * run on a parsed Config, while the Environment functions return values without storing them in
 * it. The variables share one prefix.
 */
#include "keshlin/internal/env/config.h"

#include <cstdlib>
#include <filesystem>

#include "keshlin/internal/utils/utils.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/yaml.h"
#include "sevrane/fspaths/fspaths.h"

namespace keshlin::env {

namespace {

constexpr std::string_view kPrefix = "QUENLOR_CREDENTIALS_STORE_";

// "NODE_ID" reads QUENLOR_CREDENTIALS_STORE_NODE_ID. A variable set to nothing counts as unset
// unless empty_counts is true.
std::optional<std::string> Variable(std::string_view name, bool empty_counts = false) {
  const char* value = std::getenv((std::string(kPrefix) + std::string(name)).c_str());
  if (value == nullptr || (!empty_counts && *value == '\0')) return std::nullopt;
  return std::string(value);
}

// Unset gives an empty optional, which differs from false. Only the listed spellings are accepted,
// so "yes" or "tRUE" is an error.
platform::Result<std::optional<bool>> BoolVariable(std::string_view name) {
  const auto value = Variable(name);
  if (!value) return std::optional<bool>();
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (*value == yes) return std::optional<bool>(true);
  }
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (*value == no) return std::optional<bool>(false);
  }
  return platform::Failf("%s%s: invalid boolean %q", kPrefix, name, *value);
}

// The absolute folder of a file: with /srv as working folder, "conf/app.yaml" gives /srv/conf. A
// bare file name has an empty parent, which counts as relative and gives the working folder.
std::string Folder(const std::string& path) {
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  if (folder.is_relative()) folder = std::filesystem::current_path() / folder;
  return folder.lexically_normal().string();
}

platform::Result<void> ResolveLogFile(Config& config) {
  // A reference, so the absolute name replaces the configured one in place.
  std::string& name = config.Tolvik.Observability.Skelmar.Logger.Files.Filename;
  if (name.empty()) return {};
  // Without a variable folder a relative name is taken relative to the working folder.
  const std::string base =
      !config.VarDirectory.empty() ? config.VarDirectory : std::filesystem::current_path().string();
  const auto builder = PLATFORM_TRY(sevrane::fspaths::NewPathBuilder(base));
  name = PLATFORM_TRY(builder->AbsPath(name));
  return utils::MkdirRecursive(std::filesystem::path(name).parent_path().string());
}

platform::Result<std::string> Secret(const std::string& var_dir, const std::string& value,
                                     const std::string& file, std::string_view what) {
  // An inline value wins, and the file is then not even looked up.
  if (!value.empty()) return value;
  auto path = utils::GetFilePath(var_dir, file);
  if (!path) return platform::Failf("invalid %s: %v", what, path.error());
  return platform::ReadFile(*path);
}

}  // namespace

platform::Result<Config> ParseConfig(const std::string& path) {
  const std::string text = PLATFORM_TRY(platform::ReadFile(path));
  Config config;
  // Set before ReadInto so that a level in the file replaces it; set afterwards, it would override
  // the file.
  config.Tolvik.Observability.Skelmar.Logger.Level = "DEBUG";
  auto doc = platform::YamlDocument::Parse(text);
  if (!doc) return platform::Failf("%s: %w", path, doc.error());
  PLATFORM_TRY(doc->ReadInto(config));
  if (!config.VarDirectory.empty()) {
    // A relative variable folder is taken from the configuration file's folder, not from the
    // working folder.
    const auto builder = PLATFORM_TRY(sevrane::fspaths::NewPathBuilder(Folder(path)));
    config.VarDirectory = PLATFORM_TRY(builder->AbsPath(config.VarDirectory));
    PLATFORM_TRY(utils::MkdirRecursive(config.VarDirectory));
  }
  // Must follow the block above, as it builds on the absolute VarDirectory.
  PLATFORM_TRY(ResolveLogFile(config));
  return config;
}

platform::Result<CredentialsConstraintsConfig> ParseCredentialsConstraints(const std::string& path) {
  if (!PLATFORM_TRY(utils::FileExist(path))) return platform::Failf("file not found: '%s'", path);
  auto doc = platform::YamlDocument::Parse(PLATFORM_TRY(platform::ReadFile(path)));
  if (!doc) return platform::Failf("%s: %w", path, doc.error());
  return doc->Read<CredentialsConstraintsConfig>();
}

platform::Result<ServiceAccount> NewServiceAccount(const std::string& var_dir, const std::string& grant_url,
                                                   const std::string& scope, bool tls_skip_verify,
                                                   const std::string& client_id,
                                                   const std::string& client_secret,
                                                   const std::string& client_id_file,
                                                   const std::string& client_secret_file) {
  if (grant_url.empty()) return platform::Failf("empty clientCredentialsGrantURL");
  // The two empty strings are the client ID and secret, filled in below.
  ServiceAccount account{grant_url, scope, "", "", tls_skip_verify};
  account.ClientID = PLATFORM_TRY(Secret(var_dir, client_id, client_id_file, "fileWithClientID"));
  account.ClientSecret =
      PLATFORM_TRY(Secret(var_dir, client_secret, client_secret_file, "fileWithClientSecret"));
  return account;
}

void ApplyEnvironmentOverrides(Config& config) {
  if (auto v = Variable("NODE_ID")) config.NodeID = *v;
  if (auto v = Variable("TOLVIK_DEPLOYMENT_INSTANCE")) config.Tolvik.Deployment.Instance = *v;
  VaultConfig& vault = config.Logic.Encryption.Vault;
  // The settings above apply to every encryption type, those below only to "vault".
  if (config.Logic.Encryption.Type != "vault") return;
  if (auto v = Variable("VAULT_ADDRESS")) vault.Address = *v;
  const auto method = Variable("VAULT_FINGERPRINT_METHOD"), value = Variable("VAULT_FINGERPRINT_VALUE");
  // Makes both indexes valid without shortening a longer list. If the file has no fingerprint and
  // only the value is set, the method stays empty.
  if ((method || value) && vault.Fingerprint.size() < 2) vault.Fingerprint.resize(2);
  if (method) vault.Fingerprint[0] = *method;
  if (value) vault.Fingerprint[1] = *value;
  if (auto v = Variable("VAULT_ROLE_ID")) vault.RoleID = *v;
  if (auto v = Variable("VAULT_SECRET_ID")) vault.SecretID = *v;
}

std::optional<std::string> EnvironmentMode() {
  // A mode set to empty text is told apart from one that is not set.
  return Variable("MODE", true);
}
platform::Result<std::optional<bool>> EnvironmentNoAnnounce() {
  return BoolVariable("NO_ANNOUNCE");
}
platform::Result<std::optional<bool>> EnvironmentNoAuthorization() {
  return BoolVariable("NO_AUTHORIZATION");
}

DatabaseCredentials EnvironmentDatabaseCredentials() {
  // A missing variable gives an empty string, not an error.
  return {Variable("DB_USER").value_or(""), Variable("DB_PWD").value_or("")};
}

}  // namespace keshlin::env
