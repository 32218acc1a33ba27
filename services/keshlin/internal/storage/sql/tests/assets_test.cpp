#include "keshlin/internal/storage/sql/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/storage/sql/mssql/mssql.h"
#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"

namespace keshlin::storage::sql {
namespace {

using ::testing::UnorderedElementsAre;

TEST(Assets, FoldersListTheirEntriesAndFilesDecompress) {
  EXPECT_THAT(sqlite3::AssetDir("internal/storage/sql/sqlite3/migrations").value(),
              UnorderedElementsAre("dravel", "default"));
  EXPECT_THAT(sqlite3::AssetDir("internal/storage/sql/sqlite3/migrations/dravel").value(),
              UnorderedElementsAre("1_initial.sql", "2.sql", "3.sql", "4.sql", "5.sql"));
  EXPECT_THAT(sqlite3::AssetDir("").value(), UnorderedElementsAre("internal"));
  EXPECT_THAT(sqlite3::AssetDir("internal\\storage\\sql\\sqlite3\\migrations\\default").value(),
              UnorderedElementsAre("1_initial.sql", "2.sql", "3.sql", "4.sql"));
  EXPECT_THAT(mssql::AssetDir("internal\\storage\\sql\\mssql\\migrations\\default").value(),
              UnorderedElementsAre("1_initial.sql", "2.sql", "3.sql", "4.sql"));
  const auto text = sqlite3::Asset("internal\\storage\\sql\\sqlite3\\migrations\\dravel\\3.sql").value();
  EXPECT_TRUE(text.starts_with("-- +migrate Up\n")) << text;
}

TEST(Assets, MissingNamesAndFilesAsFoldersFail) {
  for (const std::string name : {"internal/storage/sql/sqlite3/migrations/dravel/3.sql",
                                 "internal/storage/sql/sqlite3/migrations/nothere",
                                 "internal/storage/nothere/x", "internal/storage/sql/mysql/migrations"}) {
    auto dir = sqlite3::AssetDir(name);
    ASSERT_FALSE(dir) << name;
    EXPECT_EQ(dir.error().Message(), "Asset " + name + " not found");
  }
  for (const std::string name : {"internal/storage/sql/sqlite3/migrations/dravel", "3.sql",
                                 "internal/storage/sql/sqlite3/migrations/dravel/6.sql"}) {
    auto file = sqlite3::Asset(name);
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error().Message(), "Asset " + name + " not found");
  }
}

TEST(Assets, AFileThatDoesNotDecompressFails) {
  const platform::EmbeddedFile files[] = {{"set/plain.sql", "not gzip"},
                                          {"set/cut.sql", std::string_view("\x1f\x8b\x08\x00", 4)}};
  const AssetTree tree("m", files);
  for (const std::string name : {"m/set/plain.sql", "m/set/cut.sql"}) {
    auto r = tree.Asset(name);
    ASSERT_FALSE(r) << name;
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith("Read \"" + name + "\": gzip: "))
        << r.error().Message();
  }
}

}  // namespace
}  // namespace keshlin::storage::sql
