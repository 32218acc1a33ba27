#include "platform/sql/migrate.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace platform::sql::migrate::test {
std::span<const EmbeddedFile> TestMigrations();
}

namespace platform::sql::migrate {
namespace {

using test::TestMigrations;

TEST(MigrateParse, SectionsStatementsAndBlocks) {
  const auto m = Parse("00012_x.sql",
                       "-- a comment before anything\n\n-- +migrate Up\nCREATE TABLE a (\n  id INT\n);\n-- note;\n"
                       "INSERT INTO a VALUES (1); \n-- +migrate StatementBegin\nCREATE FUNCTION f() AS $$\nx;\ny;\n$$;\n"
                       "-- +migrate StatementEnd\nSELECT 1\n-- +migrate Down\nDROP TABLE a;\n");
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->ID, "00012_x.sql");
  EXPECT_EQ(m->Version, 12);
  EXPECT_EQ(m->Up, (std::vector<std::string>{"CREATE TABLE a (\n  id INT\n);\n", "INSERT INTO a VALUES (1); \n",
                                             "CREATE FUNCTION f() AS $$\nx;\ny;\n$$;\n", "SELECT 1\n"}));
  EXPECT_FALSE(Parse("plain.sql", "-- +migrate Up\n")->Version.has_value());

  const std::vector<std::pair<std::string, std::string>> bad = {
      {"CREATE TABLE a (id INT);\n", "migrate: f.sql:1: statement before the Up annotation"},
      {"-- +migrate Down\nDROP TABLE a;\n", "migrate: f.sql: no \"-- +migrate Up\" section"},
      {"-- +migrate Up\n-- +migrate StatementBegin\nx;\n", "migrate: f.sql: StatementBegin without StatementEnd"},
      {"-- +migrate Up\n-- +migrate StatementEnd\n", "migrate: f.sql:2: StatementEnd without StatementBegin"},
      {"-- +migrate Up\n-- +migrate Sideways\n", "migrate: f.sql:2: unknown annotation \"Sideways\""},
  };
  for (const auto& [text, want] : bad) EXPECT_EQ(Parse("f.sql", text).error().Message(), want) << text;
}

TEST(MigrateLoad, OneFolderInVersionOrder) {
  const EmbeddedFile files[] = {
      {"a/10_ten.sql", "-- +migrate Up\n"}, {"a/2_two.sql", "-- +migrate Up\n"}, {"a/readme.md", "x"},
      {"a/b/1_sub.sql", "-- +migrate Up\n"}, {"a/extra.sql", "-- +migrate Up\n"}, {"ab/1.sql", "-- +migrate Up\n"},
  };
  const auto set = Load(files, "a");
  ASSERT_TRUE(set) << set.error().Message();
  std::vector<std::string> ids;
  for (const auto& m : *set) ids.push_back(m.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"2_two.sql", "10_ten.sql", "extra.sql"}));
  EXPECT_EQ(Load(files, "c").error().Message(), "migrate: no migrations in c");
}

class MigrateSQLite : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = *Open("sqlite3", ":memory:");
    db_->SetMaxOpenConns(1);  // one in-memory database
  }
  std::vector<Migration> Set(std::string_view folder) { return Load(TestMigrations(), folder).value(); }
  std::vector<std::string> Applied(const Options& o) { return migrate::Applied(ctx_, *db_, o).value(); }
  bool HasTable(std::string_view name) {
    std::int64_t n = 0;
    EXPECT_TRUE(db_->QueryRowContext(ctx_, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", name)
                    .Scan(n));
    return n == 1;
  }

  Context ctx_ = Context::Background();
  std::optional<DB> db_;
  const Options options_{.Table = "schema_migrations", .Driver = "sqlite3"};
};

TEST_F(MigrateSQLite, AppliesOnceInOrder) {
  const auto set = Set("common");
  EXPECT_EQ(Up(ctx_, *db_, set, options_).value(), 3);
  EXPECT_EQ(Up(ctx_, *db_, set, options_).value(), 0);
  EXPECT_EQ(Applied(options_), (std::vector<std::string>{"00001_users.sql", "00002_posts.sql", "00003_add_email.sql"}));
  std::string name;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT name FROM users WHERE email IS NULL").Scan(name));
  EXPECT_EQ(name, "first; not the end");
  EXPECT_FALSE(HasTable("never"));
}

TEST_F(MigrateSQLite, FailingMigrationLeavesTheLastVersion) {
  auto r = Up(ctx_, *db_, Set("failing"), options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no such table: no_such_table handling 00002_broken.sql");
  EXPECT_EQ(Applied(options_), (std::vector<std::string>{"00001_users.sql"}));
  EXPECT_TRUE(HasTable("users"));
  EXPECT_FALSE(HasTable("broken_first"));
  // Tried again from its first statement at the next run.
  EXPECT_FALSE(Up(ctx_, *db_, Set("failing"), options_));
  EXPECT_EQ(Applied(options_).size(), 1u);
}

// The set with version 2 left out, as a program that skipped it would have applied it.
std::vector<Migration> WithoutSecond(const std::vector<Migration>& set) { return {set[0], set[2]}; }

TEST_F(MigrateSQLite, AboveTheHighestLeavesOlderMissingOnesOut) {
  const auto set = Set("common");
  EXPECT_EQ(Up(ctx_, *db_, WithoutSecond(set), options_).value(), 2);
  EXPECT_EQ(Up(ctx_, *db_, set, options_).value(), 0);
  EXPECT_FALSE(HasTable("posts"));
}

TEST_F(MigrateSQLite, EveryMissingOneFillsTheGap) {
  const auto set = Set("common");
  const Options missing{.Table = "applied_migrations", .Driver = "sqlite3", .Plan = Plan::kMissing};
  EXPECT_EQ(Up(ctx_, *db_, WithoutSecond(set), missing).value(), 2);
  EXPECT_EQ(Up(ctx_, *db_, set, missing).value(), 1);
  EXPECT_TRUE(HasTable("posts"));
  EXPECT_EQ(Applied(missing), (std::vector<std::string>{"00001_users.sql", "00002_posts.sql", "00003_add_email.sql"}));
}

TEST_F(MigrateSQLite, UnknownAppliedMigrationStopsBeforeAnything) {
  const Options missing{.Table = "m", .Driver = "sqlite3", .Plan = Plan::kMissing};
  ASSERT_TRUE(db_->ExecContext(ctx_, "CREATE TABLE m (id varchar(255) NOT NULL PRIMARY KEY, applied_at datetime)"));
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO m (id) VALUES ('7.sql')"));
  auto r = Up(ctx_, *db_, Set("common"), missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Unable to create migration plan because of 7.sql: unknown migration in database");
  EXPECT_FALSE(HasTable("users"));
  EXPECT_EQ(Up(ctx_, *db_, Set("common"), {.Driver = "oracle"}).error().Message(), "migrate: unsupported driver \"oracle\"");
}

}  // namespace
}  // namespace platform::sql::migrate
