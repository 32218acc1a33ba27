/*
 * Connects to SQL Server by trying a list of candidate strings in rounds until one answers, and
 * serves the dialect's embedded migration files. Open resolves the candidates once, checks the
 * retry settings, then lets Connect open and ping each candidate in turn. The first that answers
 * gets the pool limits and becomes both handles. The migration lookups are independent of any
 * connection and share one lazily built tree.
 */
#include "keshlin/internal/storage/sql/mssql/mssql.h"

#include "keshlin/internal/storage/sql/assets.h"
#include "keshlin/internal/storage/sql/handle.h"
#include "keshlin/internal/storage/sql/mssql/detail/resolve.h"
#include "platform/duration.h"
#include "platform/format.h"

namespace keshlin::storage::sql::mssql {

// Paths in these entries are relative to kMigrationsFolder, which Tree() puts in front of them.
std::span<const platform::EmbeddedFile> MigrationFiles();

namespace {

constexpr int kDefaultAttempts = 15;
constexpr auto kDefaultPause = std::chrono::seconds(10);

// Two candidates print as "[a b]" and an empty list as "[]", each candidate masked on its own.
std::string MaskedList(const std::vector<std::string>& candidates) {
  std::string out = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += ' ';
    out += detail::MaskPassword(candidates[i]);
  }
  return out + "]";
}

platform::Result<std::shared_ptr<sqlcontext::DB>> Connect(const platform::Context& ctx,
                                                          const std::string& candidate, bool parvexEnabled,
                                                          const std::vector<parvex::Option>& parvexOptions) {
  auto db = PLATFORM_TRY(OpenHandle(ctx, "mssql", parvex::MsSQL, candidate, parvexEnabled, parvexOptions));
  // OpenHandle has already pinged a parvex pool, but a direct pool has not been contacted yet.
  // Without this ping an unreachable address would count as a success and the remaining candidates
  // would never be tried.
  if (!parvexEnabled) {
    if (auto pinged = db->Pool.PingContext(ctx); !pinged) {
      (void)db->Pool.Close();
      return platform::Fail(pinged.error());
    }
  }
  return db;
}

}  // namespace

platform::Result<sqlcontext::DBConnection> Open(const platform::Context& ctx,
                                                std::shared_ptr<skelmar::Skelmar> logger,
                                                std::string_view connString, bool logConnectionStrings,
                                                int maxConnections, int maxIdleConnections,
                                                std::string_view maxConnectionLifetime, int connAttemptsCount,
                                                std::string_view connAttemptsInterval, bool parvexEnabled,
                                                const std::vector<parvex::Option>& parvexOptions) {
  // The lookup happens once, outside the retry loop: a failed lookup returns at once without
  // retries, and later rounds reuse the same addresses.
  const auto candidates =
      PLATFORM_TRY(detail::ResolveConnectionString(connString, detail::ResolveServerAddress));
  const bool log = logConnectionStrings && logger;
  if (log)
    logger->Info(
        platform::Sprintf("%d mssql conn strings resolved: %v", candidates.size(), MaskedList(candidates)));

  platform::Duration interval{0};
  if (!connAttemptsInterval.empty()) {
    auto parsed = platform::ParseDuration(connAttemptsInterval);
    // A malformed interval fails the call before any connection is attempted, instead of falling
    // back to the default pause.
    if (!parsed) return platform::Failf("malformed connAttemptsInterval value '%s'", connAttemptsInterval);
    interval = *parsed;
  }
  const int attempts = connAttemptsCount > 0 ? connAttemptsCount : kDefaultAttempts;
  const platform::Duration pause = interval > platform::Duration::zero() ? interval : kDefaultPause;

  std::optional<platform::Error> last;
  // With the defaults, 15 failed rounds each followed by a 10 s pause add 150 s of waiting to the
  // time the attempts themselves take.
  for (int left = attempts; left > 0; --left) {
    for (const auto& candidate : candidates) {
      auto db = Connect(ctx, candidate, parvexEnabled, parvexOptions);
      if (db) {
        if (log)
          logger->Info(
              platform::Sprintf("mssql connection succeeded for %s", detail::MaskPassword(candidate)));
        SetPoolLimits(**db, maxConnections, maxIdleConnections, maxConnectionLifetime);
        // ConnString is the candidate that answered, which may hold an address where the
        // configured string had a host name. It is not masked; masking applies to the log texts
        // only.
        return sqlcontext::DBConnection{.ConnString = candidate, .RwDB = *db, .RoDB = *db};
      }
      if (log) {
        logger->Info(platform::Sprintf("mssql connection failed for %s, err=%v",
                                       detail::MaskPassword(candidate), db.error()));
      }
      last = db.error();
    }
    // This warning does not depend on logConnectionStrings, and it contains no connection string.
    if (logger) {
      logger->Warn(platform::Sprintf("Cannot open mssql db. Retry after %d sec. (%d attempts left)",
                                     std::chrono::duration_cast<std::chrono::seconds>(pause).count(), left));
    }
    // When ctx ends during the pause, its error is returned in place of the last connection error.
    if (ctx.WaitFor(pause)) return platform::Fail(*ctx.Err());
  }
  // No error was recorded because there was no candidate to try, as when the lookup succeeds with
  // an empty address list.
  if (!last) return platform::Failf("mssql: no connection candidates");
  return platform::Fail(*last);
}

namespace {
// The tree is built on the first lookup and kept for the rest of the program; the initialisation
// of a local static is thread-safe, so concurrent first calls build it once.
const AssetTree& Tree() {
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

}  // namespace keshlin::storage::sql::mssql
