// The storage cases on SQLite files in a temporary folder.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "quorvane/internal/ds/storage/tests/repository_cases.h"
#include "quorvane/internal/storage/storagetest/sqlite.h"

namespace quorvane::ds::storage::testing {
namespace {

brivant::Config FreshSQLite() {
  return quorvane::storage::storagetest::FreshSQLite("connector");
}

// Runs every case of the fixture on SQLite. Another database kind joins with its own instantiation
// and opener.
INSTANTIATE_TEST_SUITE_P(SQLite, RepositoryCases, ::testing::Values(Database{"sqlite", FreshSQLite}),
                         PrintDatabase);

// An unsupported driver gives an error and no default folder, so a schema of the wrong dialect is
// never applied.
TEST(MigrationFolders, ByDriver) {
  EXPECT_EQ(qs::MigrationFolder("pgx").value(), "db/postgresql");
  EXPECT_EQ(qs::MigrationFolder("sqlite3").value(), "db/sqlite");
  EXPECT_EQ(qs::MigrationFolder("mysql").error().Message(), "unsupported driver: mysql");
}

TEST(StorageOpen, UnitDataFolderAndMemory) {
  const auto ctx = platform::Context::Background();
  const auto dir = quorvane::storage::storagetest::Folder() / "unit";
  std::filesystem::create_directories(dir);
  // A relative file name is resolved against the unit's data folder, not the working directory.
  auto s = qs::Open(ctx, {.DB = {.Type = "sqlite", .DSN = "connector.db"}, .UnitDataDir = dir.string()});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_TRUE(std::filesystem::exists(dir / "connector.db"));
  (void)(*s)->Close();
  // An absolute path is placed under the folder too, as the unit's other folders take their paths.
  const auto outside = quorvane::storage::storagetest::Folder() / "outside" / "connector.db";
  auto abs = qs::Open(ctx, {.DB = {.Type = "sqlite", .DSN = outside.string()}, .UnitDataDir = dir.string()});
  ASSERT_TRUE(abs) << abs.error().Message();
  // relative_path drops the root: /tmp/a/connector.db is looked for as tmp/a/connector.db below
  // dir.
  EXPECT_TRUE(std::filesystem::exists(dir / outside.relative_path()));
  EXPECT_FALSE(std::filesystem::exists(outside));
  (void)(*abs)->Close();
  auto mem = qs::Open(ctx, {.DB = {.Type = "sqlite", .DSN = ":memory:"}, .UnitDataDir = dir.string()});
  ASSERT_TRUE(mem) << mem.error().Message();
  // Each SQLite connection to :memory: normally has a database of its own, so a successful save
  // shows that the statement reaches the one that was migrated.
  EXPECT_TRUE(NewRepository(*mem)->SaveDS(ctx, nullptr, {.FQDN = "x", .Controller = "x", .CredID = "c"}));
  (void)(*mem)->Close();
}

}  // namespace
}  // namespace quorvane::ds::storage::testing
