// Migrations on PostgreSQL and MariaDB.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/sql/migrate.h"
#include "sql/servers.h"

namespace platform::sql::migrate::test {
std::span<const EmbeddedFile> TestMigrations();
}

namespace platform::sql::migrate {
namespace {

const Context kCtx = Context::Background();

std::vector<Migration> Set(std::string_view folder) { return Load(test::TestMigrations(), folder).value(); }

TEST(MigrateServers, PostgreSQLAppliesOnceAndRollsBackAFailingMigration) {
  DB db = Open("pgx", sqltest::FreshPg(sqltest::Unique("mig"))).value();
  const Options options{.Driver = "pgx"};
  EXPECT_EQ(Up(kCtx, db, Set("common"), options).value(), 3);
  EXPECT_EQ(Up(kCtx, db, Set("common"), options).value(), 0);

  // Types and a function body with semicolons of its own.
  const Options own{.Table = "pg_versions", .Driver = "pgx"};
  EXPECT_EQ(Up(kCtx, db, Set("postgresql"), own).value(), 2);
  ASSERT_TRUE(db.ExecContext(kCtx, "INSERT INTO objects (kind, name) VALUES ('user', 'alice')"));
  std::string name;
  ASSERT_TRUE(db.QueryRowContext(kCtx, "SELECT name FROM objects").Scan(name));
  EXPECT_EQ(name, "ALICE");

  const Options failing{.Table = "failing_versions", .Driver = "pgx"};
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP TABLE users"));
  auto r = Up(kCtx, db, Set("failing"), failing);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("no_such_table"), std::string::npos) << r.error().Message();
  EXPECT_TRUE(r.error().Message().ends_with(" handling 00002_broken.sql")) << r.error().Message();
  EXPECT_EQ(Applied(kCtx, db, failing).value(), std::vector<std::string>{"00001_users.sql"});
  std::int64_t n = -1;
  ASSERT_TRUE(db.QueryRowContext(kCtx, "SELECT count(*) FROM information_schema.tables WHERE table_name = $1",
                                 "broken_first")
                  .Scan(n));
  EXPECT_EQ(n, 0);
}

TEST(MigrateServers, MariaDBAppliesOnceAndKeepsTheVersionOfAFailingMigration) {
  DB db = Open("mysql", sqltest::FreshMySQL(sqltest::Unique("mig"))).value();
  const Options options{.Driver = "mysql", .Plan = Plan::kMissing};
  EXPECT_EQ(Up(kCtx, db, Set("common"), options).value(), 3);
  EXPECT_EQ(Up(kCtx, db, Set("common"), options).value(), 0);
  std::string name;
  ASSERT_TRUE(db.QueryRowContext(kCtx, "SELECT name FROM users WHERE email IS NULL").Scan(name));
  EXPECT_EQ(name, "first; not the end");

  // MariaDB commits schema changes at once: the version still stays at the last migration that succeeded.
  const Options failing{.Table = "failing_versions", .Driver = "mysql"};
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP TABLE posts"));
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP TABLE users"));
  EXPECT_FALSE(Up(kCtx, db, Set("failing"), failing));
  EXPECT_EQ(Applied(kCtx, db, failing).value(), std::vector<std::string>{"00001_users.sql"});
}

}  // namespace
}  // namespace platform::sql::migrate
