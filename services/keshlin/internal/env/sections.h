// The sections of keshlin.yml as records (env::Config and its parts), apart from reading them (config.h):
// what the store's pieces take as their settings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duration.h"
#include "platform/record.h"
#include "tolvik/config/config.h"

namespace keshlin::env {

using platform::Field;

struct MetricsConfig {
  bool Enable = false;
  // Each Fields list in this header pairs a key of keshlin.yml with the member that holds its
  // value. The key is the spelling used in the file, so changing it changes the file format, while
  // a member can be renamed freely.
  static constexpr auto Fields() { return platform::Fields(Field("enable", &MetricsConfig::Enable)); }
};

struct DiscoveryConfig {
  std::string Provider, Address;
  int Retries = 0;
  // Kept as text, so whoever uses the setting has to parse it and deal with a malformed one.
  std::string Timeout;  // duration text
  static constexpr auto Fields() {
    using C = DiscoveryConfig;
    return platform::Fields(Field("provider", &C::Provider), Field("address", &C::Address),
                            Field("retries", &C::Retries), Field("timeout", &C::Timeout));
  }
};

// The identifier and the secret can each be given as text or as the name of a file.
// env::NewServiceAccount takes the text when it is set and otherwise reads the file, relative to
// its var_dir, so with the text set the file name may stay empty.
struct ServiceAccountConfig {
  std::string ClientCredentialsGrantURL, ClientScope;
  bool TLSSkipVerify = false;
  std::string ClientID, ClientSecret, ClientIDFile, ClientSecretFile;
  static constexpr auto Fields() {
    using C = ServiceAccountConfig;
    // The secret mark sits on the text of the client secret; clientSecretFile is just a path and
    // goes without it.
    return platform::Fields(Field("clientCredentialsGrantURL", &C::ClientCredentialsGrantURL),
                            Field("clientScope", &C::ClientScope), Field("tlsSkipVerify", &C::TLSSkipVerify),
                            Field("clientId", &C::ClientID), Field("clientSecret", &C::ClientSecret).Secret(),
                            Field("clientIdFile", &C::ClientIDFile),
                            Field("clientSecretFile", &C::ClientSecretFile));
  }
};

// RequestTimeout here stays the text from the file ("5s" is read as "5s"), unlike the setting of
// the same name in ParserConfig, which is read into a duration.
struct TenantsConfig {
  std::string ProviderAddress, Service, RequestTimeout, ReconnectDelay;  // the last two: duration texts
  static constexpr auto Fields() {
    using C = TenantsConfig;
    return platform::Fields(Field("providerAddress", &C::ProviderAddress), Field("service", &C::Service),
                            Field("requestTimeout", &C::RequestTimeout),
                            Field("reconnectDelay", &C::ReconnectDelay));
  }
};

struct IssuerConfig {
  std::string Name, Address;
  static constexpr auto Fields() {
    return platform::Fields(Field("name", &IssuerConfig::Name), Field("address", &IssuerConfig::Address));
  }
};

struct ParserConfig {
  bool AllowUnsignedTokens = false;
  std::vector<IssuerConfig> Issuers;  // empty: no authentication
  bool SkipTLSVerify = false;
  // Read straight into durations, so "30s" arrives as 30 seconds and needs no later parsing. Both
  // are zero when the file leaves them out.
  platform::Duration RequestTimeout{}, IdleTimeout{};
  static constexpr auto Fields() {
    using C = ParserConfig;
    return platform::Fields(Field("allowUnsignedTokens", &C::AllowUnsignedTokens),
                            Field("issuers", &C::Issuers), Field("skipTLSVerify", &C::SkipTLSVerify),
                            Field("requestTimeout", &C::RequestTimeout),
                            Field("idleTimeout", &C::IdleTimeout));
  }
};

struct AuthConfig {
  TenantsConfig Tenants;
  ParserConfig Parser;
  static constexpr auto Fields() {
    return platform::Fields(Field("tenants", &AuthConfig::Tenants), Field("parser", &AuthConfig::Parser));
  }
};

struct ServerConfig {
  std::string HTTP;  // host and port; without ":" a free port of that host
  AuthConfig Auth;
  static constexpr auto Fields() {
    return platform::Fields(Field("http", &ServerConfig::HTTP), Field("auth", &ServerConfig::Auth));
  }
};

// For the encryption type "vault", the VAULT_* environment variables override these values after
// the file is read. An empty variable leaves the file's value in place.
struct VaultConfig {
  std::string Address, Timeout, RoleName, RoleID, SecretID, CryptKey;
  // The position gives the meaning: [sha256, ab] is the method sha256 with the value ab. If the
  // environment supplies just the value "cd" and the file gave nothing, the list becomes {"",
  // "cd"}, so code that reads it must expect an empty method.
  std::vector<std::string> Fingerprint;  // method, value
  static constexpr auto Fields() {
    using C = VaultConfig;
    return platform::Fields(Field("address", &C::Address), Field("timeout", &C::Timeout),
                            Field("roleName", &C::RoleName), Field("roleID", &C::RoleID).Secret(),
                            Field("secretID", &C::SecretID).Secret(), Field("cryptKey", &C::CryptKey),
                            Field("fingerprint", &C::Fingerprint));
  }
};

struct BuiltinConfig {
  std::string MasterKeyFile;
  bool MasterKeyReadOnly = false;
  static constexpr auto Fields() {
    return platform::Fields(Field("masterKeyFile", &BuiltinConfig::MasterKeyFile),
                            Field("masterKeyReadOnly", &BuiltinConfig::MasterKeyReadOnly));
  }
};

// Both sub-sections exist whatever Type says, and one that the file omits keeps its defaults. Code
// must therefore go by Type, not by whether Vault or Builtin looks filled in.
struct EncryptionConfig {
  std::string Type;  // "vault", "builtin" or "system"
  VaultConfig Vault;
  BuiltinConfig Builtin;
  static constexpr auto Fields() {
    return platform::Fields(Field("type", &EncryptionConfig::Type), Field("vault", &EncryptionConfig::Vault),
                            Field("builtin", &EncryptionConfig::Builtin));
  }
};

// One shape shared by the mysql, postgresql and mssql sections of StorageConfig, so a key added
// here appears in all three. A count of 0 looks the same whether the file says 0 or leaves the key
// out.
struct SQLPoolConfig {
  int MaxConnections = 0, MaxIdleConnections = 0;
  std::string MaxConnectionLifetime;
  int ConnAttemptsCount = 0;
  std::string ConnAttemptsInterval;
  static constexpr auto Fields() {
    using C = SQLPoolConfig;
    return platform::Fields(Field("maxConnections", &C::MaxConnections),
                            Field("maxIdleConnections", &C::MaxIdleConnections),
                            Field("maxConnectionLifetime", &C::MaxConnectionLifetime),
                            Field("connAttemptsCount", &C::ConnAttemptsCount),
                            Field("connAttemptsInterval", &C::ConnAttemptsInterval));
  }
};

struct ParvexSwitch {
  bool Enabled = false;
  static constexpr auto Fields() { return platform::Fields(Field("enabled", &ParvexSwitch::Enabled)); }
};

// The driver sections are read independently of DriverName: a file can choose sqlite3 and still
// set postgresql.maxConnections, and both values arrive here.
struct StorageConfig {
  std::string DriverName, DataSourceName;
  bool AutoMigrateUp = false;
  std::string MigrationsSourceDir;
  bool LogConnectionString = false, LogDebugSQL = false, SQLMetrics = false;
  // Held as free-form JSON, so the keys below sqlite3 need no members of their own in this header.
  nlohmann::json SQLite3;  // an empty map
  SQLPoolConfig MySQL, PostgreSQL, MSSQL;
  ParvexSwitch Parvex;
  static constexpr auto Fields() {
    using C = StorageConfig;
    // A data source name can carry a user and a password inside the connection string, which is
    // why the whole text is marked secret.
    return platform::Fields(
        Field("driverName", &C::DriverName), Field("dataSourceName", &C::DataSourceName).Secret(),
        Field("autoMigrateUp", &C::AutoMigrateUp), Field("migrationsSourceDir", &C::MigrationsSourceDir),
        Field("logConnectionString", &C::LogConnectionString), Field("logDebugSQL", &C::LogDebugSQL),
        Field("sqlMetrics", &C::SQLMetrics), Field("sqlite3", &C::SQLite3), Field("mysql", &C::MySQL),
        Field("postgresql", &C::PostgreSQL), Field("mssql", &C::MSSQL), Field("parvex", &C::Parvex));
  }
};

struct Argon2Config {
  std::uint32_t Memory = 0, Iterations = 0;
  // Eight bits wide, so the largest parallelism this field can hold is 255.
  std::uint8_t Parallelism = 0;
  std::uint32_t KeySize = 0;
  static constexpr auto Fields() {
    using C = Argon2Config;
    return platform::Fields(Field("memory", &C::Memory), Field("iterations", &C::Iterations),
                            Field("parallelism", &C::Parallelism), Field("keySize", &C::KeySize));
  }
};

struct HashConfig {
  // The text is longer than the bytes it encodes: a salt of 16 bytes takes 24 characters in
  // standard base64.
  std::string Type, Salt;  // Salt: standard base64
  std::uint32_t SaltSize = 0;
  Argon2Config Argon2;
  static constexpr auto Fields() {
    return platform::Fields(Field("type", &HashConfig::Type), Field("salt", &HashConfig::Salt),
                            Field("saltSize", &HashConfig::SaltSize), Field("argon2", &HashConfig::Argon2));
  }
};

struct DerivationConfig {
  HashConfig Hash;
  // A separate setting from Hash.Argon2.KeySize; nothing in these records keeps the two in step.
  std::uint32_t KEKSize = 0;
  static constexpr auto Fields() {
    return platform::Fields(Field("hash", &DerivationConfig::Hash),
                            Field("kekSize", &DerivationConfig::KEKSize));
  }
};

// Groups what the credential logic needs: how secrets are encrypted, where they are stored and how
// keys are derived. The parts are plain values that check nothing about each other.
struct LogicConfig {
  EncryptionConfig Encryption;
  StorageConfig Storage;
  DerivationConfig Derivation;
  std::string MaxNoSessionTTL;  // duration text
  static constexpr auto Fields() {
    return platform::Fields(Field("encryption", &LogicConfig::Encryption),
                            Field("storage", &LogicConfig::Storage),
                            Field("derivation", &LogicConfig::Derivation),
                            Field("maxNoSessionTTL", &LogicConfig::MaxNoSessionTTL));
  }
};

struct FeaturesConfig {
  bool TemporaryShouldBeBoundToSession = false;
  static constexpr auto Fields() {
    return platform::Fields(
        Field("temporaryShouldBeBoundToSession", &FeaturesConfig::TemporaryShouldBeBoundToSession));
  }
};

struct DecommissionConfig {
  std::string TaskManagerURL, QueueName, TaskPullTimeout, FailedDecommissionRoundDelay;
  static constexpr auto Fields() {
    using C = DecommissionConfig;
    return platform::Fields(Field("taskManagerURL", &C::TaskManagerURL), Field("queueName", &C::QueueName),
                            Field("taskPullTimeout", &C::TaskPullTimeout),
                            Field("failedDecommissionRoundDelay", &C::FailedDecommissionRoundDelay));
  }
};

struct ExpirationConfig {
  // Handed as text to expiration::NewController. An empty, zero or negative period becomes 12
  // hours there, and the wait is drawn between 90 and 100 % of the period, so "10m" waits between
  // 9 and 10 minutes. Text that is not a duration fails at that point.
  std::string ExpirationLoopTimeout;
  static constexpr auto Fields() {
    return platform::Fields(Field("expirationLoopTimeout", &ExpirationConfig::ExpirationLoopTimeout));
  }
};

struct ZiriConfig {
  std::string ZiriURL;
  static constexpr auto Fields() { return platform::Fields(Field("ziriURL", &ZiriConfig::ZiriURL)); }
};

// keshlin.yml.
struct Config {
  // A non-empty NODE_ID from the environment replaces this value, so the overrides have to be
  // applied to the parsed record before anything reads it.
  std::string NodeID;
  // Left empty when the file has no varDirectory. A relative one starts at the folder of the file,
  // not at the working directory: "data" in etc/keshlin.yml becomes etc/data.
  std::string VarDirectory;  // absolute and created once read
  MetricsConfig Metrics;
  bool DebugPprof = false;
  DiscoveryConfig Discovery;
  ServiceAccountConfig ServiceAccount;
  ServerConfig Server;
  LogicConfig Logic;
  FeaturesConfig Features;
  DecommissionConfig Decommission;
  ExpirationConfig Expiration;
  // ParseConfig presets the logging level in here to "DEBUG" and resolves the log file name below
  // VarDirectory: with etc/data, "logs/keshlin.log" becomes etc/data/logs/keshlin.log.
  tolvik::config::Config Tolvik;
  ZiriConfig Ziri;
  bool PremiseDeployment = false;
  static constexpr auto Fields() {
    using C = Config;
    // A new section needs a member above and an entry here, since the entry is what ties the key
    // to the member. The keys are case-sensitive texts and differ from the member names, as in
    // "nodeID" and NodeID.
    return platform::Fields(Field("nodeID", &C::NodeID), Field("varDirectory", &C::VarDirectory),
                            Field("metrics", &C::Metrics), Field("debugPprof", &C::DebugPprof),
                            Field("discovery", &C::Discovery), Field("serviceAccount", &C::ServiceAccount),
                            Field("server", &C::Server), Field("logic", &C::Logic),
                            Field("features", &C::Features), Field("decommission", &C::Decommission),
                            Field("expiration", &C::Expiration), Field("tolvik", &C::Tolvik),
                            Field("ziri", &C::Ziri), Field("premiseDeployment", &C::PremiseDeployment));
  }
};

}  // namespace keshlin::env
