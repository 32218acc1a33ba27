// The generic SQL layer: a pooled database handle over any registered driver (driver.h).
//
//   auto db = PLATFORM_TRY(sql::Open("sqlite3", "/var/lib/app/data.db?_journal=WAL"));
//   PLATFORM_TRY(db.ExecContext(ctx, "INSERT INTO t (id, name) VALUES (?, ?)", 1, "a"));
//   auto rows = PLATFORM_TRY(db.QueryContext(ctx, "SELECT id, name FROM t"));
//   while (rows.Next()) { std::int64_t id; std::string name; PLATFORM_TRY(rows.Scan(id, name)); }
//   PLATFORM_TRY(rows.Err());
//
// Statements are passed to the database as written: each driver keeps its database's placeholders ("?" for
// sqlite3 and mysql, "$1" for pgx, "@p1", "@name" or "?" for sqlserver). A DB is a cheap handle; copies share
// one pool, which is safe for concurrent use. Conn, Tx, Stmt and Rows belong to one task at a time; each ends
// itself when destroyed (a Tx that was neither committed nor rolled back is rolled back).
//
// Every call is blocking: callers run their database work on the worker pool for blocking work
// (platform::RunTask, platform/concurrency), never on a network thread. The context of a call reaches the
// driver, which stops a running statement when the context ends (cancel request, interrupt or KILL QUERY) and
// reports the context's error; the context given to BeginTx also ends the transaction when it ends. A cancel
// request that itself blocks runs on a thread of its own, so it never queues behind the work it stops.
//
// Scanning rows into records by their field declarations: scan.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/duration.h"
#include "platform/error.h"
#include "platform/sql/convert.h"
#include "platform/sql/driver.h"
#include "platform/sql/value.h"

namespace platform::sql {

// "sql: no rows in result set": QueryRow found nothing.
extern const Error ErrNoRows;
// "sql: transaction has already been committed or rolled back".
extern const Error ErrTxDone;
// "sql: connection is already closed".
extern const Error ErrConnDone;
// "sql: database is closed".
extern const Error ErrDBClosed;
// "sql: LastInsertId is not supported by this driver": the database told no generated row identifier.
extern const Error ErrNoLastInsertId;

struct DBStats {
  int MaxOpenConnections = 0;  // the limit of open connections, 0 for none
  int OpenConnections = 0;     // in use and idle
  int InUse = 0;
  int Idle = 0;
  std::int64_t WaitCount = 0;          // how many times a caller had to wait for a connection
  Duration WaitDuration{0};            // the total time callers waited
  std::int64_t MaxIdleClosed = 0;      // closed because the idle limit was reached
  std::int64_t MaxIdleTimeClosed = 0;  // closed because they were idle too long
  std::int64_t MaxLifetimeClosed = 0;  // closed because they had lived too long
};

class ExecResult {
 public:
  ExecResult() = default;
  explicit ExecResult(driver::ExecResult r) : r_(r) {}
  // The row identifier the database generated for an insert; not every database tells it.
  Result<std::int64_t> LastInsertId() const;
  Result<std::int64_t> RowsAffected() const;

 private:
  driver::ExecResult r_;
};

struct ColumnType {
  std::string Name;
  std::string DatabaseTypeName;  // empty when the driver does not tell
  std::optional<std::int64_t> Length;
  std::optional<bool> Nullable;
  std::optional<driver::PrecisionScale> DecimalSize;
};

// One statement of DB::TransactPipelined.
struct PipelineStatement {
  std::string_view Query;
  std::span<const Arg> Args;
};

namespace detail {
struct DBState;
struct Lease;
struct RowsState;
struct StmtState;
struct TxState;
struct ConnState;
struct Access;

// The argument lists of the variadic forms below.
template <class... A>
concept Args = (std::constructible_from<Arg, const A&> && ...);
}  // namespace detail

class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Advances to the next row; false at the end or on an error (see Err). At the end of the last result set
  // the rows close themselves.
  bool Next();
  // Copies the current row's columns into the destinations, one per column.
  template <class... T>
  Result<void> Scan(T&... dest) {
    const std::array<ScanDest, sizeof...(T)> list{ScanDest(dest)...};
    return ScanInto(list);
  }
  Result<void> ScanInto(std::span<const ScanDest> dest);
  // The current row as the driver gave it.
  Result<std::span<const Value>> Values() const;
  Result<std::vector<std::string>> Columns() const;
  Result<std::vector<ColumnType>> ColumnTypes() const;
  // Moves to the next result set, when the driver has several; false when there is none.
  bool NextResultSet();
  // The error that ended the iteration, if any.
  Result<void> Err() const;
  Result<void> Close();

 private:
  friend struct detail::Access;
  friend class Row;
  explicit Rows(std::unique_ptr<detail::RowsState> state);
  // The scan of the current row; taking moves texts out of it, for a row read only once.
  Result<void> ScanRow(std::span<const ScanDest> dest, bool take);
  std::unique_ptr<detail::RowsState> state_;
};

// The outcome of QueryRowContext: the error of the query, or its first row.
class Row {
 public:
  explicit Row(Error err) : err_(std::move(err)) {}
  explicit Row(Rows rows) : rows_(std::move(rows)) {}

  // Scans the first row; ErrNoRows when there is none.
  template <class... T>
  Result<void> Scan(T&... dest) {
    const std::array<ScanDest, sizeof...(T)> list{ScanDest(dest)...};
    return ScanInto(list);
  }
  Result<void> ScanInto(std::span<const ScanDest> dest);
  Result<void> Err() const;

 private:
  std::optional<Error> err_;
  std::optional<Rows> rows_;
};

namespace detail {

// The variadic forms of the statement operations, over the span forms of D.
template <class D>
class QueryMethods {
 public:
  template <class... A>
  requires Args<A...> Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                                     const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().ExecContext(ctx, query, std::span<const Arg>(list));
  }
  template <class... A>
  requires Args<A...> Result<Rows> QueryContext(const Context& ctx, std::string_view query,
                                                const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().QueryContext(ctx, query, std::span<const Arg>(list));
  }
  template <class... A>
  requires Args<A...> Row QueryRowContext(const Context& ctx, std::string_view query, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().QueryRowContext(ctx, query, std::span<const Arg>(list));
  }

 private:
  D& Self() { return static_cast<D&>(*this); }
};

template <class D>
class StmtMethods {
 public:
  template <class... A>
  requires Args<A...> Result<ExecResult> ExecContext(const Context& ctx, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().ExecContext(ctx, std::span<const Arg>(list));
  }
  template <class... A>
  requires Args<A...> Result<Rows> QueryContext(const Context& ctx, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().QueryContext(ctx, std::span<const Arg>(list));
  }
  template <class... A>
  requires Args<A...> Row QueryRowContext(const Context& ctx, const A&... args) {
    const std::array<Arg, sizeof...(A)> list{Arg(args)...};
    return Self().QueryRowContext(ctx, std::span<const Arg>(list));
  }

 private:
  D& Self() { return static_cast<D&>(*this); }
};

}  // namespace detail

// A prepared statement. Made by DB::PrepareContext it runs on any connection of the pool (prepared again on
// each connection as needed); made by a Tx or a Conn it runs on that one connection and is closed with it.
class Stmt : public detail::StmtMethods<Stmt> {
 public:
  Stmt(Stmt&&) noexcept;
  Stmt& operator=(Stmt&&) noexcept;
  ~Stmt();

  using StmtMethods::ExecContext;
  using StmtMethods::QueryContext;
  using StmtMethods::QueryRowContext;
  Result<ExecResult> ExecContext(const Context& ctx, std::span<const Arg> args);
  Result<Rows> QueryContext(const Context& ctx, std::span<const Arg> args);
  Row QueryRowContext(const Context& ctx, std::span<const Arg> args);
  Result<void> Close();

 private:
  friend struct detail::Access;
  explicit Stmt(std::shared_ptr<detail::StmtState> state);
  std::shared_ptr<detail::StmtState> state_;
};

class Tx : public detail::QueryMethods<Tx> {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();

  using QueryMethods::ExecContext;
  using QueryMethods::QueryContext;
  using QueryMethods::QueryRowContext;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  // A statement of this transaction, closed when the transaction ends.
  Result<Stmt> PrepareContext(const Context& ctx, std::string_view query);
  Result<void> Commit();
  Result<void> Rollback();

 private:
  friend struct detail::Access;
  explicit Tx(std::shared_ptr<detail::TxState> state);
  std::shared_ptr<detail::TxState> state_;
};

// One connection of the pool held for a series of statements (session settings, temporary tables).
class Conn : public detail::QueryMethods<Conn> {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn();

  using QueryMethods::ExecContext;
  using QueryMethods::QueryContext;
  using QueryMethods::QueryRowContext;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Result<Stmt> PrepareContext(const Context& ctx, std::string_view query);
  Result<Tx> BeginTx(const Context& ctx, const TxOptions& options = {});
  Result<void> PingContext(const Context& ctx);
  // Gives the connection back to the pool once its rows and statements are closed.
  Result<void> Close();

 private:
  friend struct detail::Access;
  explicit Conn(std::shared_ptr<detail::ConnState> state);
  std::shared_ptr<detail::ConnState> state_;
};

class WeakDB;

// What one statement of DB::TransactPipelined gave; RowSet is empty for a statement without rows.
struct PipelineStep {
  ExecResult Exec;
  std::optional<Rows> RowSet;
};

// The outcome of DB::TransactPipelined: the steps of the statements that ran, in order, up to the first that
// failed. Err is that statement's failure (the one after the last step), or the commit's when every statement
// ran; with Err the transaction was rolled back and nothing of it stays.
struct PipelineResult {
  std::vector<PipelineStep> Steps;
  std::optional<Error> Err;
};

class DB : public detail::QueryMethods<DB> {
 public:
  using QueryMethods::ExecContext;
  using QueryMethods::QueryContext;
  using QueryMethods::QueryRowContext;
  Result<ExecResult> ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Result<Rows> QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Row QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args);
  Result<Stmt> PrepareContext(const Context& ctx, std::string_view query);
  Result<Tx> BeginTx(const Context& ctx, const TxOptions& options = {});
  // One transaction of the statements whose begin, statements and commit go to the database at once and are
  // answered at once, where the driver can (driver::ConnPipeliner); driver::ErrSkip where it cannot, and the
  // caller runs them in a Tx. A statement after a failed one does not run.
  Result<PipelineResult> TransactPipelined(const Context& ctx, const TxOptions& options,
                                           std::span<const PipelineStatement> statements);
  Result<sql::Conn> Conn(const Context& ctx);
  // Checks that a connection can be made and is alive.
  Result<void> PingContext(const Context& ctx);
  // Closes the idle connections and refuses new work; connections in use close when they come back.
  Result<void> Close();

  // 0 or less: no limit (the default).
  void SetMaxOpenConns(int n);
  // 0 or less: no idle connection is kept. The default is 2; never more than the open limit.
  void SetMaxIdleConns(int n);
  // 0 or less: connections are reused for ever (the default).
  void SetConnMaxLifetime(Duration d);
  void SetConnMaxIdleTime(Duration d);
  DBStats Stats() const;

  std::shared_ptr<driver::Driver> Driver() const;
  // A reference that does not keep the pool alive (for callbacks that outlive their owner's interest).
  WeakDB Weak() const;

 private:
  friend struct detail::Access;
  friend class WeakDB;
  explicit DB(std::shared_ptr<detail::DBState> state);
  std::shared_ptr<detail::DBState> state_;
};

class WeakDB {
 public:
  // The handle while some copy of it still exists.
  std::optional<DB> Lock() const;

 private:
  friend class DB;
  std::weak_ptr<detail::DBState> state_;
};

// Opens a pool for a registered driver and a data source name in its syntax. Nothing connects yet: the first
// statement or PingContext does.
Result<DB> Open(std::string_view driver_name, std::string_view data_source_name);
// Opens a pool over a connector.
DB OpenDB(std::shared_ptr<driver::Connector> connector);

}  // namespace platform::sql
