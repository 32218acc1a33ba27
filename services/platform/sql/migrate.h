// Schema migrations from SQL files carried in the program (platform/embedded.h), applied upward only.
//
//   auto set = PLATFORM_TRY(migrate::Load(MigrationFiles(), "postgresql"));
//   const int applied = PLATFORM_TRY(migrate::Up(ctx, db, set, {.Table = "schema_migrations", .Driver = "pgx"}));
//
// A file holds an upward section after the line "-- +migrate Up" and optionally a downward one after
// "-- +migrate Down", which is never run. Statements end with a ";" at the end of a line; a statement that
// holds such lines itself (a function body, a batch) stands between "-- +migrate StatementBegin" and
// "-- +migrate StatementEnd" and is sent whole. Other lines starting with "--" are comments.
//
// A migration's ID is its file name; its version the number its name starts with ("00002_users.sql": 2).
// Applied IDs are kept in a version table of the runner's own (id, applied_at) in the same database, made
// when missing. Each migration runs in a transaction of its own with its ID recorded in it, so a failing one
// leaves the database at the last applied migration (databases that commit schema changes at once, MySQL,
// keep the statements that ran before the failure).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/embedded.h"
#include "platform/error.h"
#include "platform/sql/sql.h"

namespace platform::sql::migrate {

struct Migration {
  std::string ID;
  std::optional<std::int64_t> Version;
  std::vector<std::string> Up;
};

// Parses one migration file.
Result<Migration> Parse(std::string_view id, std::string_view text);

// The migrations of one folder of files (its files ending in ".sql", not those of its subfolders), ordered by
// version, then those without one by name. "no migrations in %s" when there are none.
Result<std::vector<Migration>> Load(std::span<const EmbeddedFile> files, std::string_view folder);

enum class Plan {
  // Every migration whose version is above the highest version applied; an older one missing is left out.
  kAboveHighest,
  // Every migration not applied yet, in order; an applied ID that the set lacks stops the run before anything
  // is applied.
  kMissing,
};

struct Options {
  std::string Table = "schema_migrations";
  // The database's driver name: "sqlite3", "pgx" or "postgres", "mysql", "mssql" or "sqlserver".
  std::string Driver;
  migrate::Plan Plan = Plan::kAboveHighest;
};

// Applies the planned migrations in order; the number applied by this run.
Result<int> Up(const Context& ctx, DB& db, std::span<const Migration> migrations, const Options& options);

// The IDs recorded in the version table, sorted; the database's error when there is no such table.
Result<std::vector<std::string>> Applied(const Context& ctx, DB& db, const Options& options);

}  // namespace platform::sql::migrate
