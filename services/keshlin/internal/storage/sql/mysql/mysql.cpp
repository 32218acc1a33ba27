/*
 * Opens a MySQL pool through OpenSharedPool and serves the embedded migration files by path from
 * one AssetTree, which Asset and AssetDir share.
 */
#include "keshlin/internal/storage/sql/mysql/mysql.h"

#include "keshlin/internal/storage/sql/assets.h"
#include "keshlin/internal/storage/sql/handle.h"

namespace keshlin::storage::sql::mysql {

std::span<const platform::EmbeddedFile> MigrationFiles();

platform::Result<sqlcontext::DBConnection> Open(
    const platform::Context& ctx, std::shared_ptr<skelmar::Skelmar>, std::string_view connString,
    bool parvexEnabled, const std::vector<parvex::Option>& parvexOptions, int maxConnections,
    int maxIdleConnections, std::string_view maxConnectionLifetime, int, std::string_view) {
  // The unnamed parameters, the logger and the attempt settings, go no further than this
  // signature.
  return OpenSharedPool(ctx, "mysql", parvex::MySQL, connString, parvexEnabled, parvexOptions, maxConnections,
                        maxIdleConnections, maxConnectionLifetime);
}

namespace {
const AssetTree& Tree() {
  // Built on the first call and then kept; initialization of a local static is thread-safe.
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

}  // namespace keshlin::storage::sql::mysql
