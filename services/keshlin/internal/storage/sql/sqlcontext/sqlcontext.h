// The SQL session of the credentials store: every statement and transaction of the storage goes through it.
//
// A session chooses the handle (writes and transactions on the read-write pool, reads on the read-only one),
// rewrites the "?" placeholders for the client, and times each statement and transaction: DEBUG records with
// "stmt_id" / "tx_id" when it has a logger, observations of "sql_request_duration_seconds" when it has a
// metrics factory.
//
//   auto session = NewSession("sqlite3", conn, "credentials_store", nodeID, factory, logger);
//   PLATFORM_TRY(session->Transact(ctx, &tracing, "set_transaction", [&](SQLTransaction& tx) -> Result<void>
//   {
//     PLATFORM_TRY(tx.Exec(ctx, "INSERT INTO settings (id, value) VALUES (?, ?)", "k", "v"));
//     return {};
//   }));
//
// Errors of the database reach the caller unchanged. One session serves all threads at once.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "keshlin/internal/monitoring/stopwatch.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/sql/sql.h"
#include "sevrane/metrics/metrics.h"
#include "skelmar/skelmar.h"

namespace keshlin::storage::sql::sqlcontext {

// A database handle: a pool and the registered name of its client, which decides the placeholder form
// ("pgx" or "postgres": $1, $2, ...; "sqlserver", the client that parvex opens: @p1, @p2, ...; others: "?").
struct DB {
  platform::sql::DB Pool;
  std::string DriverName;
};

struct DBConnection {
  std::string ConnString;  // the connection string in use
  std::shared_ptr<DB> RwDB;
  std::shared_ptr<DB> RoDB;  // the same handle as RwDB except with SQLite
};

using ScanRowsFunc = std::function<platform::Result<void>(platform::sql::Rows& rows)>;
using ScanRowFunc = std::function<platform::Result<void>(platform::sql::Row& row)>;

namespace detail {
template <class... A>
concept Args = (std::constructible_from<platform::sql::Arg, const A&> && ...);
}

class SQLTransaction {
 public:
  virtual ~SQLTransaction() = default;
  virtual platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx,
                                                           std::string_view stmt,
                                                           std::span<const platform::sql::Arg> args) = 0;
  virtual platform::Result<void> Query(const platform::Context& ctx, std::string_view stmt,
                                       const ScanRowsFunc& scan,
                                       std::span<const platform::sql::Arg> args) = 0;
  virtual platform::Result<void> QueryRow(const platform::Context& ctx, std::string_view stmt,
                                          const ScanRowFunc& scan,
                                          std::span<const platform::sql::Arg> args) = 0;

  template <class... A>
  requires detail::Args<A...> platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx,
                                                                               std::string_view stmt,
                                                                               const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return Exec(ctx, stmt, std::span<const platform::sql::Arg>(list));
  }
  template <class... A>
  requires detail::Args<A...> platform::Result<void> Query(const platform::Context& ctx,
                                                           std::string_view stmt, const ScanRowsFunc& scan,
                                                           const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return Query(ctx, stmt, scan, std::span<const platform::sql::Arg>(list));
  }
  template <class... A>
  requires detail::Args<A...> platform::Result<void> QueryRow(const platform::Context& ctx,
                                                              std::string_view stmt, const ScanRowFunc& scan,
                                                              const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return QueryRow(ctx, stmt, scan, std::span<const platform::sql::Arg>(list));
  }
};

// The body of a transaction: an error rolls it back and is what Transact returns.
using TransactFunc = std::function<platform::Result<void>(SQLTransaction& tx)>;

using TracingContext = monitoring::TracingContext;

class SQLSession {
 public:
  virtual ~SQLSession() = default;
  // Closes the read-write handle, then (when that succeeded) the read-only one.
  virtual platform::Result<void> Close() = 0;
  virtual platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx,
                                                           const TracingContext* tracing,
                                                           std::string_view stmt,
                                                           std::span<const platform::sql::Arg> args) = 0;
  // The callback gets the open result set; it is not called when the statement fails.
  virtual platform::Result<void> Query(const platform::Context& ctx, const TracingContext* tracing,
                                       std::string_view stmt, const ScanRowsFunc& scan,
                                       std::span<const platform::sql::Arg> args) = 0;
  // The callback gets the single-row result, whose scan reports the statement's error or ErrNoRows.
  virtual platform::Result<void> QueryRow(const platform::Context& ctx, const TracingContext* tracing,
                                          std::string_view stmt, const ScanRowFunc& scan,
                                          std::span<const platform::sql::Arg> args) = 0;
  virtual platform::Result<void> Transact(const platform::Context& ctx, const TracingContext* tracing,
                                          std::string_view name, const TransactFunc& body) = 0;
  // A transaction of one statement that the database runs as its own transaction, such as an insert that
  // guards itself and returns its row: the statement alone on the read-write handle, timed and logged as
  // Transact times a transaction of the name with the statement in it. The callback gets the single-row
  // result, whose scan reports the statement's error or ErrNoRows.
  virtual platform::Result<void> TransactStatement(const platform::Context& ctx,
                                                   const TracingContext* tracing, std::string_view name,
                                                   std::string_view stmt, const ScanRowFunc& scan,
                                                   std::span<const platform::sql::Arg> args) = 0;

  template <class... A>
  requires detail::Args<A...> platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx,
                                                                               const TracingContext* tracing,
                                                                               std::string_view stmt,
                                                                               const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return Exec(ctx, tracing, stmt, std::span<const platform::sql::Arg>(list));
  }
  template <class... A>
  requires detail::Args<A...> platform::Result<void> Query(const platform::Context& ctx,
                                                           const TracingContext* tracing,
                                                           std::string_view stmt, const ScanRowsFunc& scan,
                                                           const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return Query(ctx, tracing, stmt, scan, std::span<const platform::sql::Arg>(list));
  }
  template <class... A>
  requires detail::Args<A...> platform::Result<void> QueryRow(const platform::Context& ctx,
                                                              const TracingContext* tracing,
                                                              std::string_view stmt, const ScanRowFunc& scan,
                                                              const A&... args) {
    const std::array<platform::sql::Arg, sizeof...(A)> list{platform::sql::Arg(args)...};
    return QueryRow(ctx, tracing, stmt, scan, std::span<const platform::sql::Arg>(list));
  }
};

// driverName: the driver word of the connection ("sqlite3", "mysql", "postgres" or "mssql"). With a factory
// the session observes "sql_request_duration_seconds"; factory and logger may be none.
std::shared_ptr<SQLSession> NewSession(std::string driverName, DBConnection conn,
                                       const std::string& serviceName, const std::string& nodeID,
                                       const std::shared_ptr<sevrane::metrics::MetricsFactory>& factory,
                                       std::shared_ptr<skelmar::Skelmar> logger);

// "UNIQUE constraint failed": what a unique-key violation of any dialect is reported as.
extern const platform::Error ErrUniqueConstraintFailed;

// ErrUniqueConstraintFailed when err is a unique-key violation of the database
// (platform::sql::drivers::IsUniqueViolation), else err.
platform::Error ConvertConflictError(const platform::Error& err);

// The statement with its "?" placeholders in the form of the client (see DB), also those inside literals.
std::string RewritePlaceholders(std::string_view clientDriverName, std::string_view stmt);

}  // namespace keshlin::storage::sql::sqlcontext
