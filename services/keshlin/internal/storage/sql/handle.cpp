/*
 * Opens a database pool either straight from a registered client or through parvex, then applies
 * the configured limits and hands the one pool out for both reading and writing. The two ways
 * differ in when a bad address shows up: the parvex way pings before it returns, while the direct
 * way leaves the first contact to the caller.
 */
#include "keshlin/internal/storage/sql/handle.h"

#include "platform/duration.h"

namespace keshlin::storage::sql {

platform::Result<std::shared_ptr<sqlcontext::DB>> OpenHandle(
    const platform::Context& ctx, std::string_view client, parvex::DatabaseType kind, std::string_view dsn,
    bool parvexEnabled, const std::vector<parvex::Option>& parvexOptions) {
  if (!parvexEnabled) {
    auto pool = PLATFORM_TRY(platform::sql::Open(client, dsn));
    return std::make_shared<sqlcontext::DB>(sqlcontext::DB{std::move(pool), std::string(client)});
  }
  auto pool = PLATFORM_TRY(parvex::Open(kind, dsn, parvexOptions));
  // From here on each early return closes the pool first, since the caller gets only the error and
  // no handle to close.
  if (auto pinged = pool.PingContext(ctx); !pinged) {
    (void)pool.Close();
    return platform::Fail(pinged.error());
  }
  // The stored client name comes from parvex and not from the client argument, which only the
  // direct way uses.
  auto name = parvex::DriverName(kind);
  if (!name) {
    (void)pool.Close();
    return platform::Fail(name.error());
  }
  return std::make_shared<sqlcontext::DB>(sqlcontext::DB{std::move(pool), std::move(*name)});
}

void SetPoolLimits(sqlcontext::DB& db, int maxConnections, int maxIdleConnections,
                   std::string_view maxConnectionLifetime) {
  db.Pool.SetMaxOpenConns(maxConnections > 0 ? maxConnections : 1);
  db.Pool.SetMaxIdleConns(maxIdleConnections);
  // A lifetime that does not parse is not an error: the pool keeps the lifetime setting it had.
  if (auto lifetime = platform::ParseDuration(maxConnectionLifetime)) db.Pool.SetConnMaxLifetime(*lifetime);
}

platform::Result<sqlcontext::DBConnection> OpenSharedPool(const platform::Context& ctx,
                                                          std::string_view client, parvex::DatabaseType kind,
                                                          std::string_view connString, bool parvexEnabled,
                                                          const std::vector<parvex::Option>& parvexOptions,
                                                          int maxConnections, int maxIdleConnections,
                                                          std::string_view maxConnectionLifetime) {
  auto db = PLATFORM_TRY(OpenHandle(ctx, client, kind, connString, parvexEnabled, parvexOptions));
  SetPoolLimits(*db, maxConnections, maxIdleConnections, maxConnectionLifetime);
  // RwDB and RoDB point to the same DB object, so reads and writes share its limits (10
  // connections means 10 for both together) and closing the pool through one handle closes it for
  // the other.
  return sqlcontext::DBConnection{.ConnString = std::string(connString), .RwDB = db, .RoDB = db};
}

}  // namespace keshlin::storage::sql
