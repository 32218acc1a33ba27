// The SQL Server backend: connection candidates for every address of the server, attempt rounds with pauses,
// one pool as both handles, and the dialect's migration files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"
#include "parvex/parvex.h"
#include "platform/context.h"
#include "platform/error.h"
#include "skelmar/skelmar.h"

namespace keshlin::storage::sql::mssql {

inline constexpr std::string_view kMigrationsFolder = "internal/storage/sql/mssql/migrations";

// connString: an ADO string ("server=...;user id=...;...") or a "sqlserver://" URL. Without a user, one
// candidate per address of the server's host. Up to connAttemptsCount rounds (15 when 0 or less) over the
// candidates, each candidate opened and pinged; after a failed round a warning and a pause of
// connAttemptsInterval (10 s when empty, zero or negative). With logConnectionStrings the candidates and each
// attempt are logged at INFO, passwords masked.
platform::Result<sqlcontext::DBConnection> Open(const platform::Context& ctx,
                                                std::shared_ptr<skelmar::Skelmar> logger,
                                                std::string_view connString, bool logConnectionStrings,
                                                int maxConnections, int maxIdleConnections,
                                                std::string_view maxConnectionLifetime, int connAttemptsCount,
                                                std::string_view connAttemptsInterval, bool parvexEnabled,
                                                const std::vector<parvex::Option>& parvexOptions);

platform::Result<std::string> Asset(std::string_view name);
platform::Result<std::vector<std::string>> AssetDir(std::string_view name);

}  // namespace keshlin::storage::sql::mssql
