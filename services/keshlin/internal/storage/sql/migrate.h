// Brings a database to the current schema by the forward migrations carried in the program.
//
//   const int applied = PLATFORM_TRY(ApplyMigrations(ctx, "postgres", config.MigrationsSourceDir,
//   *conn.RwDB));
//
// Each dialect has a tree of sets (folders of "<n>.sql" files); applied IDs are kept in gorp_migrations. An
// applied ID that the set lacks stops the run before anything is applied; each migration runs in its own
// transaction, and a failure ends the run with "<database error> handling <ID>".
#pragma once

#include <string_view>

#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"
#include "platform/context.h"
#include "platform/error.h"

namespace keshlin::storage::sql {

// The set used when none is configured.
inline constexpr std::string_view kDefaultMigrationSet = "dravel";

// driverWord: "sqlite3", "mysql", "postgres" or "mssql"; setName empty means kDefaultMigrationSet. Returns
// the number of migrations this run applied.
platform::Result<int> ApplyMigrations(const platform::Context& ctx, std::string_view driverWord,
                                      std::string_view setName, sqlcontext::DB& db);

}  // namespace keshlin::storage::sql
