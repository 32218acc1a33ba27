/*
 * Checks how the store's settings are read, using real files in a temporary folder and real
 * environment variables. The fixture gives each test a fresh folder, and Write puts a file in it
 * and returns the path that the parsing functions take. The tests cover keshlin.yml with its
 * folders, the environment overrides, and finally destinations.yml with the service account.
 * Environment variables belong to the whole process, so what a test sets has to be unset again
 * before another test runs.
 */
#include "keshlin/internal/env/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace keshlin::env {
namespace {

class KeshlinConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/keshlin-env-XXXXXX";
    dir_ = mkdtemp(pattern);
    // The common application data folder lies under the temporary root.
    setenv("DIRLINK_FOLDER_ROOT", (dir_ / "root").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("DIRLINK_FOLDER_ROOT");
    std::filesystem::remove_all(dir_);
  }
  // Creates missing parent folders first, because ofstream does not. The stream is a temporary
  // that closes at the end of its statement, so the text is on disk before the path is returned.
  std::string Write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::filesystem::path dir_;
};

TEST_F(KeshlinConfig, FileValuesAndFolders) {
  const auto plain = ParseConfig(Write("etc/plain.yml", "nodeID: n1\n")).value();
  EXPECT_EQ(plain.NodeID, "n1");
  // Without varDirectory the field stays empty instead of turning into the file's own folder, and
  // the logging level shows its preset.
  EXPECT_EQ(plain.VarDirectory, "");
  EXPECT_EQ(plain.Tolvik.Observability.Skelmar.Logger.Level, "DEBUG");

  const std::string path = Write("etc/keshlin.yml", R"(
nodeID: node-7
varDirectory: data
metrics: {enable: true}
server:
  http: 127.0.0.1:8080
  auth:
    tenants: {providerAddress: "ws://tt", requestTimeout: 5s}
    parser:
      issuers: [{name: idp, address: "https://idp"}]
      requestTimeout: 30s
logic:
  encryption: {type: vault, vault: {address: "https://v", fingerprint: [sha256, ab]}}
  storage: {driverName: sqlite3, dataSourceName: creds.db, autoMigrateUp: true, postgresql: {maxConnections: 4}}
  derivation: {hash: {type: argon2id, argon2: {parallelism: 2}}, kekSize: 32}
  maxNoSessionTTL: 5m
features: {temporaryShouldBeBoundToSession: true}
tolvik:
  observability:
    skelmar: {level: info, files: {filename: logs/keshlin.log}}
premiseDeployment: true
)");
  const auto config = ParseConfig(path).value();
  EXPECT_EQ(config.VarDirectory, (dir_ / "etc/data").string());
  EXPECT_TRUE(std::filesystem::is_directory(config.VarDirectory));
  EXPECT_EQ(config.Tolvik.Observability.Skelmar.Logger.Level, "info");
  // Two steps of resolving show here: the log file name is taken relative to varDirectory, which
  // is itself relative to etc.
  EXPECT_EQ(config.Tolvik.Observability.Skelmar.Logger.Files.Filename,
            (dir_ / "etc/data/logs/keshlin.log").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "etc/data/logs"));
  EXPECT_EQ(config.Server.Auth.Parser.Issuers.at(0).Address, "https://idp");
  EXPECT_EQ(config.Server.Auth.Parser.RequestTimeout, std::chrono::seconds(30));
  // The same kind of setting in two forms: the parser's timeout is a duration, the tenants'
  // timeout remains text.
  EXPECT_EQ(config.Server.Auth.Tenants.RequestTimeout, "5s");
  EXPECT_EQ(config.Logic.Storage.PostgreSQL.MaxConnections, 4);
  EXPECT_EQ(config.Logic.Derivation.Hash.Argon2.Parallelism, 2);
  EXPECT_EQ(config.Logic.MaxNoSessionTTL, "5m");
  EXPECT_TRUE(config.Features.TemporaryShouldBeBoundToSession);
  EXPECT_TRUE(config.PremiseDeployment);

  // {appdata} expands to var/lib below the root that SetUp put into the environment, so the test
  // creates no folder outside its own.
  const auto templated = ParseConfig(Write("etc/t.yml", "varDirectory: \"{appdata}/store/data\"\n")).value();
  EXPECT_EQ(templated.VarDirectory, (dir_ / "root/var/lib/store/data").string());
  EXPECT_TRUE(std::filesystem::is_directory(templated.VarDirectory));
  EXPECT_EQ(ParseConfig(Write("etc/bad.yml", "varDirectory: \"{home}/x\"\n")).error().Message(),
            "filepath: cannot resolve templates in '{home}/x'");
  // A plain text where a list of issuers belongs is an error, not an empty list, which would mean
  // no authentication.
  EXPECT_FALSE(ParseConfig(Write("etc/type.yml", "server: {auth: {parser: {issuers: text}}}\n")));
  EXPECT_FALSE(ParseConfig((dir_ / "missing.yml").string()));
}

TEST_F(KeshlinConfig, EnvironmentOverrides) {
  Config config;
  config.Logic.Encryption.Type = "vault";
  setenv("QUENLOR_CREDENTIALS_STORE_NODE_ID", "env-node", 1);
  // The method variable is left unset on purpose: the value must still land in the second
  // position, behind an empty method.
  setenv("QUENLOR_CREDENTIALS_STORE_VAULT_FINGERPRINT_VALUE", "cd", 1);
  // An empty variable counts as not given, so "file-role" has to survive the overrides.
  setenv("QUENLOR_CREDENTIALS_STORE_VAULT_ROLE_ID", "", 1);
  setenv("QUENLOR_CREDENTIALS_STORE_MODE", "", 1);
  setenv("QUENLOR_CREDENTIALS_STORE_NO_ANNOUNCE", "true", 1);
  setenv("QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION", "maybe", 1);
  config.Logic.Encryption.Vault.RoleID = "file-role";
  ApplyEnvironmentOverrides(config);
  EXPECT_EQ(config.NodeID, "env-node");
  EXPECT_EQ(config.Logic.Encryption.Vault.Fingerprint, (std::vector<std::string>{"", "cd"}));
  EXPECT_EQ(config.Logic.Encryption.Vault.RoleID, "file-role");
  // MODE differs from the other overrides: set but empty yields an empty text, while unset yields
  // no value, as the last check of this test shows.
  EXPECT_EQ(EnvironmentMode(), "");
  EXPECT_EQ(EnvironmentNoAnnounce().value(), true);
  EXPECT_EQ(EnvironmentNoAuthorization().error().Message(),
            "QUENLOR_CREDENTIALS_STORE_NO_AUTHORIZATION: invalid boolean \"maybe\"");
  // The fingerprint variable is still set here, so an empty list proves that the VAULT_* variables
  // are ignored for another encryption type.
  Config builtin;
  builtin.Logic.Encryption.Type = "builtin";
  ApplyEnvironmentOverrides(builtin);
  EXPECT_TRUE(builtin.Logic.Encryption.Vault.Fingerprint.empty());
  for (const char* v :
       {"NODE_ID", "VAULT_FINGERPRINT_VALUE", "VAULT_ROLE_ID", "MODE", "NO_ANNOUNCE", "NO_AUTHORIZATION"}) {
    unsetenv((std::string("QUENLOR_CREDENTIALS_STORE_") + v).c_str());
  }
  EXPECT_FALSE(EnvironmentMode());
}

TEST_F(KeshlinConfig, ConstraintsAndServiceAccount) {
  const auto constraints = ParseCredentialsConstraints(Write("destinations.yml", R"(
SupportedTypes: [ldap, orphan]
TypeInfo:
  ldap:
    SupportedValues: ["", bind]
    EmptySecretAllowed: true
    Constraints: {bind: {EmptyIdentityAllowed: true}}
)"));
  ASSERT_TRUE(constraints) << constraints.error().Message();
  EXPECT_EQ(constraints->SupportedTypes, (std::vector<std::string>{"ldap", "orphan"}));
  // A type may be listed without an entry in TypeInfo. Parsing accepts that, and lookups must
  // allow for the missing key.
  EXPECT_FALSE(constraints->TypeInfo.contains("orphan"));
  const auto& bind = constraints->TypeInfo.at("ldap").Constraints.at("bind");
  EXPECT_EQ(bind.EmptyIdentityAllowed, true);
  // Tests that the optional is absent, not that it holds false. For bind the rule of the type
  // applies, and ldap allows an empty secret.
  EXPECT_FALSE(bind.EmptySecretAllowed);
  EXPECT_FALSE(ParseCredentialsConstraints((dir_ / "none.yml").string()));

  Write("keys/id.txt", "client-1\n");
  Write("keys/secret.txt", " s3cret ");
  const auto account = NewServiceAccount(dir_.string(), "https://idp/token", "scope", true, "", "",
                                         "keys/id.txt", "keys/secret.txt")
                           .value();
  // The line break and the blanks around the secret are kept, so a key file must hold exactly the
  // bytes that are meant.
  EXPECT_EQ(account.ClientID, "client-1\n");
  EXPECT_EQ(account.ClientSecret, " s3cret ");
  // With both texts given, the empty file names are not looked at. The same empty names are errors
  // below, once a text is missing.
  EXPECT_EQ(NewServiceAccount(dir_.string(), "u", "", false, "given", "s", "", "").value().ClientID, "given");
  EXPECT_EQ(NewServiceAccount(dir_.string(), "", "", false, "a", "b", "", "").error().Message(),
            "empty clientCredentialsGrantURL");
  EXPECT_EQ(NewServiceAccount(dir_.string(), "u", "", false, "", "b", "", "").error().Message(),
            "invalid fileWithClientID: empty file name");
  EXPECT_EQ(NewServiceAccount(dir_.string(), "u", "", false, "a", "", "", "").error().Message(),
            "invalid fileWithClientSecret: empty file name");
}

}  // namespace
}  // namespace keshlin::env
