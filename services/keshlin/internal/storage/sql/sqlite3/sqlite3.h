// The SQLite backend: one read-write connection and a read-only pool of 16 on the same file in WAL mode, and
// the dialect's migration files.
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

namespace keshlin::storage::sql::sqlite3 {

inline constexpr std::string_view kMigrationsFolder = "internal/storage/sql/sqlite3/migrations";

// dataSourceName: a file path (or ":memory:") without parameters. Every new connection of either pool runs
// the pragma batch (page size, cache, WAL and its checkpoints, foreign keys, synchronous NORMAL, a busy
// time-out of 5 s); opening fails when foreign keys cannot be switched on. The logger is not written to.
platform::Result<sqlcontext::DBConnection> Open(const platform::Context& ctx,
                                                std::shared_ptr<skelmar::Skelmar> logger,
                                                std::string_view dataSourceName, bool parvexEnabled,
                                                const std::vector<parvex::Option>& parvexOptions);

platform::Result<std::string> Asset(std::string_view name);
platform::Result<std::vector<std::string>> AssetDir(std::string_view name);

}  // namespace keshlin::storage::sql::sqlite3
