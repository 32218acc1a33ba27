// What the four database backends share: opening a handle directly or through parvex, and pool limits.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"
#include "parvex/parvex.h"
#include "platform/context.h"
#include "platform/error.h"

namespace keshlin::storage::sql {

// Directly: a pool of the client registered as client, not connected. Through parvex: parvex's pool of
// kind (options passed on), pinged under ctx, with the client name of the kind.
platform::Result<std::shared_ptr<sqlcontext::DB>> OpenHandle(
    const platform::Context& ctx, std::string_view client, parvex::DatabaseType kind, std::string_view dsn,
    bool parvexEnabled, const std::vector<parvex::Option>& parvexOptions);

// maxConnections (1 when 0 or less), maxIdleConnections, and the lifetime when it parses as a duration.
void SetPoolLimits(sqlcontext::DB& db, int maxConnections, int maxIdleConnections,
                   std::string_view maxConnectionLifetime);

// A backend's one pool as both handles (OpenHandle, then SetPoolLimits), ConnString the string as given.
platform::Result<sqlcontext::DBConnection> OpenSharedPool(const platform::Context& ctx,
                                                          std::string_view client, parvex::DatabaseType kind,
                                                          std::string_view connString, bool parvexEnabled,
                                                          const std::vector<parvex::Option>& parvexOptions,
                                                          int maxConnections, int maxIdleConnections,
                                                          std::string_view maxConnectionLifetime);

}  // namespace keshlin::storage::sql
