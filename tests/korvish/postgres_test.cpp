// A reparsed "postgres" setting whose credentials hold " ", "@", ":" and "/" reaches the fixture's server as
// that user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvish/korvish.h"
#include "platform/record.h"
#include "sql/servers.h"

namespace {

TEST(KorvishPostgres, CredentialsWithURLCharactersConnect) {
  const auto& servers = fixtures::Databases();
  const std::string user = "k s@:/" + sqltest::Unique("u"), password = "p w@:/%x";
  auto admin = platform::sql::Open("pgx", servers.PgDSN()).value();
  const auto ctx = platform::Context::Background();
  ASSERT_TRUE(admin.ExecContext(ctx, "CREATE ROLE \"" + user + "\" LOGIN PASSWORD 'p w@:/%x'"));

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / sqltest::Unique("korvish");
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "creds.json") << platform::DumpJson(
      nlohmann::json{{"username", user}, {"password", password}});
  std::ofstream(dir / "db.json")
      << R"({"databases":[{"driver":"postgres","credentials":"creds.json","connection_string":)"
      << nlohmann::json("postgres://{{username}}:{{password}}@127.0.0.1:" + std::to_string(servers.pg_port) +
                        "/parvex?sslmode=disable")
      << "}]}";
  const auto configs = korvish::ReparseConnectionString("config", "db.json", dir.string()).value();
  auto db = platform::sql::Open("pgx", configs[0].ConnectionString).value();
  std::string current;
  ASSERT_TRUE(db.QueryRowContext(ctx, "SELECT current_user").Scan(current));
  EXPECT_EQ(current, user);
  (void)db.Close();
  (void)admin.ExecContext(ctx, "DROP ROLE \"" + user + "\"");
  (void)admin.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
