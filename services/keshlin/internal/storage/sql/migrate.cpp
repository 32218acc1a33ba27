/*
 * Picks the embedded migration tree that belongs to a driver word, reads one set of it into memory
 * and passes the parsed migrations to the platform's migration runner. Every file is listed,
 * decompressed and loaded before the database is used, so an unknown driver, a missing set or an
 * unreadable file ends the run with the schema untouched.
 */
#include "keshlin/internal/storage/sql/migrate.h"

#include <functional>

#include "keshlin/internal/storage/sql/mssql/mssql.h"
#include "keshlin/internal/storage/sql/mysql/mysql.h"
#include "keshlin/internal/storage/sql/postgresql/postgresql.h"
#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"
#include "platform/format.h"
#include "platform/sql/migrate.h"

namespace keshlin::storage::sql {

namespace {

// Joins a driver word to its dialect's folder and lookup functions. A new dialect needs a row in
// kTrees, or ApplyMigrations rejects its word.
struct Tree {
  std::string_view driverWord;
  std::string_view folder;
  platform::Result<std::string> (*asset)(std::string_view);
  platform::Result<std::vector<std::string>> (*assetDir)(std::string_view);
};

constexpr Tree kTrees[] = {
    {"mssql", mssql::kMigrationsFolder, mssql::Asset, mssql::AssetDir},
    {"mysql", mysql::kMigrationsFolder, mysql::Asset, mysql::AssetDir},
    {"sqlite3", sqlite3::kMigrationsFolder, sqlite3::Asset, sqlite3::AssetDir},
    {"postgres", postgresql::kMigrationsFolder, postgresql::Asset, postgresql::AssetDir},
};

}  // namespace

platform::Result<int> ApplyMigrations(const platform::Context& ctx, std::string_view driverWord,
                                      std::string_view setName, sqlcontext::DB& db) {
  const Tree* tree = nullptr;
  for (const auto& t : kTrees) {
    if (t.driverWord == driverWord) tree = &t;
  }
  if (tree == nullptr) return platform::Failf("Unsupported database type: %s", driverWord);
  // For "mssql" with an empty set name this gives "internal/storage/sql/mssql/migrations/dravel".
  const std::string folder =
      std::string(tree->folder) + "/" + std::string(setName.empty() ? kDefaultMigrationSet : setName);

  std::vector<std::string> names;
  for (auto& name : PLATFORM_TRY(tree->assetDir(folder))) {
    if (name.ends_with(".sql")) names.push_back(std::move(name));
  }
  std::vector<std::string> contents;
  contents.reserve(names.size());
  for (const auto& name : names) contents.push_back(PLATFORM_TRY(tree->asset(folder + "/" + name)));
  std::vector<platform::EmbeddedFile> files;
  // names and contents are complete before the entries are built from them and live until the
  // function returns, so nothing the entries refer to moves or disappears while the migrations are
  // loaded and applied.
  for (std::size_t i = 0; i < names.size(); ++i) files.push_back({names[i], contents[i]});
  const auto migrations = PLATFORM_TRY(platform::sql::migrate::Load(files, ""));

  // The table name must stay the same for existing databases: under another name their applied IDs
  // would not be found.
  return platform::sql::migrate::Up(ctx, db.Pool, migrations,
                                    {.Table = "gorp_migrations",
                                     .Driver = std::string(driverWord),
                                     .Plan = platform::sql::migrate::Plan::kMissing});
}

}  // namespace keshlin::storage::sql
