// The PostgreSQL backend: one pool as both handles, and the dialect's migration files.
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

namespace keshlin::storage::sql::postgresql {

inline constexpr std::string_view kMigrationsFolder = "internal/storage/sql/postgresql/migrations";

// Directly the pool is not connected; through parvex it is pinged. At most maxConnections open (1 when 0 or
// less), maxIdleConnections idle, connections replaced after maxConnectionLifetime when it is a duration.
// The attempt settings are accepted and not used; the logger is not written to.
platform::Result<sqlcontext::DBConnection> Open(const platform::Context& ctx,
                                                std::shared_ptr<skelmar::Skelmar> logger,
                                                std::string_view connString, bool parvexEnabled,
                                                const std::vector<parvex::Option>& parvexOptions,
                                                int maxConnections, int maxIdleConnections,
                                                std::string_view maxConnectionLifetime, int connAttemptsCount,
                                                std::string_view connAttemptsInterval);

platform::Result<std::string> Asset(std::string_view name);
platform::Result<std::vector<std::string>> AssetDir(std::string_view name);

}  // namespace keshlin::storage::sql::postgresql
