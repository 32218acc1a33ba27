/*
 * Opens a PostgreSQL pool through OpenSharedPool and serves the dialect's migration files by path
 * from one AssetTree, which Asset and AssetDir share.
 */
#include "keshlin/internal/storage/sql/postgresql/postgresql.h"

#include "keshlin/internal/storage/sql/assets.h"
#include "keshlin/internal/storage/sql/handle.h"

namespace keshlin::storage::sql::postgresql {

std::span<const platform::EmbeddedFile> MigrationFiles();

platform::Result<sqlcontext::DBConnection> Open(
    const platform::Context& ctx, std::shared_ptr<skelmar::Skelmar>, std::string_view connString,
    bool parvexEnabled, const std::vector<parvex::Option>& parvexOptions, int maxConnections,
    int maxIdleConnections, std::string_view maxConnectionLifetime, int, std::string_view) {
  // "pgx" is a client name that sqlcontext's placeholder table maps to $1, $2.
  return OpenSharedPool(ctx, "pgx", parvex::PostgreSQL, connString, parvexEnabled, parvexOptions,
                        maxConnections, maxIdleConnections, maxConnectionLifetime);
}

namespace {
const AssetTree& Tree() {
  // Built on the first lookup, with concurrent first callers waiting for it, and reused by later
  // ones.
  static const AssetTree tree(kMigrationsFolder, MigrationFiles());
  return tree;
}
}  // namespace

platform::Result<std::string> Asset(std::string_view name) {
  return Tree().Asset(name);
}
platform::Result<std::vector<std::string>> AssetDir(std::string_view name) {
  return Tree().AssetDir(name);
}

}  // namespace keshlin::storage::sql::postgresql
