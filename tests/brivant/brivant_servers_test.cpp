// brivant against the real servers: credentials that try to change the connection, and sealed external files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brivant/brivant.h"
#include "sql/servers.h"
#include "test_paths.h"

namespace brivant {
namespace {

namespace fs = std::filesystem;
const platform::Context kCtx = platform::Context::Background();

std::string One(Brivant& db, const std::string& query) {
  std::string v;
  auto r = db.Requester().QueryRowxContext(kCtx, query).Scan(v);
  return r ? v : "error: " + r.error().Message();
}

std::string Quoted(const std::string& s, char quote) {
  std::string out(1, quote);
  for (const char c : s) {
    if (c == quote || (quote == '\'' && c == '\\')) out += c;
    out += c;
  }
  return out + quote;
}

// The PostgreSQL server trusts loopback logins, so a password cannot be checked there; what it shows is that
// no password or user name can move the connection to another server or database.
TEST(BrivantServers, HostileCredentialsOnPostgreSQL) {
  const auto& s = fixtures::Databases();
  const std::string user = "we'ird \\user@/h:o?st=x&y \"z";
  auto admin = platform::sql::Open("pgx", s.PgDSN()).value();
  ASSERT_TRUE(admin.ExecContext(kCtx, "DROP ROLE IF EXISTS " + Quoted(user, '"')));
  ASSERT_TRUE(admin.ExecContext(kCtx, "CREATE ROLE " + Quoted(user, '"') + " LOGIN"));
  const std::string port = std::to_string(s.pg_port);
  struct Case {
    std::string dsn, password;
  };
  const std::vector<Case> cases = {
      {"host=127.0.0.1 port=" + port + " dbname=parvex sslmode=disable user={{username}} password={{password}}",
       "x' host=/nonexistent dbname=postgres a='"},
      {"host=127.0.0.1 port=" + port + " dbname=parvex sslmode=disable user='{{username}}' password='{{password}}'",
       "x\\' host=/nonexistent dbname=postgres"},
      {"postgres://{{username}}:{{password}}@127.0.0.1:" + port + "/parvex?sslmode=disable",
       "p@/nonexistent:1/postgres?host=/nonexistent&dbname=postgres#"},
  };
  for (const auto& c : cases) {
    auto dsn = ReplaceDSN("postgres", c.dsn, user, c.password);
    ASSERT_TRUE(dsn) << dsn.error().Message();
    for (const bool instrumented : {false, true}) {
      auto db = Brivant::New(kCtx, Config{.Type = "postgres", .DSN = *dsn, .Parvex = {.Enable = instrumented}});
      ASSERT_TRUE(db) << *dsn << ": " << db.error().Message();
      EXPECT_EQ(One(**db, "SELECT current_user || ' ' || current_database()"), user + " parvex") << *dsn;
      EXPECT_EQ((*db)->DriverName(), "pgx");
    }
  }
}

TEST(BrivantServers, HostileCredentialsOnMariaDB) {
  const auto& s = fixtures::Databases();
  const std::string user = "ho@st/i(le)", password = "p@tcp(127.0.0.2:1)/nope?x=)'\\\"; ok";
  auto admin = platform::sql::Open("mysql", s.MySQLDSN()).value();
  const std::string account = Quoted(user, '\'') + "@'%'";
  ASSERT_TRUE(admin.ExecContext(kCtx, "DROP USER IF EXISTS " + account));
  ASSERT_TRUE(admin.ExecContext(kCtx, "CREATE USER " + account + " IDENTIFIED BY " + Quoted(password, '\'')));
  const std::string form = "{{username}}:{{password}}@tcp(127.0.0.1:" + std::to_string(s.mysql_port) + ")/";
  for (const std::string prefix : {"", "mysql://"}) {
    auto db = Brivant::New(kCtx, Config{.Type = "mysql", .DSN = ReplaceDSN("mysql", prefix + form, user, password).value()});
    ASSERT_TRUE(db) << db.error().Message();
    EXPECT_EQ(One(**db, "SELECT CURRENT_USER()"), user + "@%");
  }
  // The password is checked: a wrong one is refused.
  auto wrong = Brivant::New(kCtx, Config{.Type = "mysql", .DSN = ReplaceDSN("mysql", form, user, "p@tcp").value()});
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().Message().starts_with("connect: ")) << wrong.error().Message();
  EXPECT_NE(wrong.error().Message().find("Access denied"), std::string::npos) << wrong.error().Message();
}

// The external file as an administrator writes it, its credentials sealed by Node's crypto.
TEST(BrivantServers, ExternalConfigSealedByNode) {
  const auto& s = fixtures::Databases();
  const fs::path folder = fs::temp_directory_path() / sqltest::Unique("brivant-external");
  fs::create_directories(folder);
  ::setenv("SEAL_USERNAME", "test", 1);
  ::setenv("SEAL_PASSWORD", "p@ss:w/rd", 1);
  ASSERT_EQ(std::system(("node " + test_paths::Source("services/brivant/tests/seal.js") + " '" + folder.string() + "'").c_str()), 0);
  std::ofstream(folder / "db.json") << R"({"databases": [{"driver": "mysql", "dbname": "parvex",
    "connection_string": "{{username}}:{{password}}@tcp(127.0.0.1:)" << s.mysql_port << R"()/parvex",
    "credentials": "credentials.json", "masterkey": "master.key"}]})";
  auto db = Brivant::New(kCtx, Config{.Type = "config", .File = (folder / "db.json").string(),
                                      .MaxOpenConnections = 2, .Parvex = {.Enable = true}});
  ASSERT_TRUE(db) << db.error().Message();
  EXPECT_EQ((*db)->DriverName(), "mysql");
  EXPECT_EQ(One(**db, "SELECT CONCAT(CURRENT_USER(), ' ', DATABASE())"), "test@% parvex");
  EXPECT_EQ((*db)->DB().Stats().MaxOpenConnections, 2);
  EXPECT_TRUE((*db)->Close());
  fs::remove_all(folder);
}

TEST(BrivantServers, UnreachableServerFailsToConnect) {
  auto db = Brivant::New(kCtx, Config{.Type = "postgres",
                                      .DSN = "postgres://u@127.0.0.1:" + std::to_string(fixtures::ClosedPort()) +
                                             "/x?sslmode=disable&connect_timeout=5"});
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().starts_with("connect: ")) << db.error().Message();
}

}  // namespace
}  // namespace brivant
