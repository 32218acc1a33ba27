// The interfaces a database driver implements for the pooled SQL layer (sql.h), and the registry of drivers.
//
// A driver opens connections; a connection prepares statements and begins transactions; statements and
// connections run queries that give rows. Every call is blocking and is made by one task at a time per
// connection (the pool serialises them). Beyond the required interfaces a driver object may implement optional
// ones (Pinger, ExecerContext, ...); the pool finds them with dynamic_cast and falls back to the plainer
// operations where they are missing. A fast path may also answer ErrSkip, which makes the pool take its own
// fallback (prepare, then run the statement). Rows end with ErrEndOfRows.
//
// Errors of the database keep its own code in a kind derived from DatabaseError (SQLSTATE for PostgreSQL, the
// error number for MySQL and SQL Server, the extended result code for SQLite), found with platform::As.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/sql/value.h"

namespace platform::sql {

// The isolation levels a transaction may ask for; kDefault leaves the database's own.
enum class IsolationLevel : int {
  kDefault = 0,
  kReadUncommitted,
  kReadCommitted,
  kWriteCommitted,
  kRepeatableRead,
  kSnapshot,
  kSerializable,
  kLinearizable,
};

// "Default", "Read Uncommitted", "Read Committed", "Write Committed", "Repeatable Read", "Snapshot",
// "Serializable", "Linearizable", or "IsolationLevel(N)".
std::string IsolationLevelName(IsolationLevel level);

struct TxOptions {
  IsolationLevel Isolation = IsolationLevel::kDefault;
  bool ReadOnly = false;
};

}  // namespace platform::sql

namespace platform::sql::driver {

// "driver: skip fast-path; continue as if unimplemented".
extern const Error ErrSkip;
// "driver: bad connection": the connection cannot be used any more; the pool closes it and, when nothing
// reached the database yet, retries on another connection.
extern const Error ErrBadConn;
// "driver: remove argument from query": a named-value check drops the argument.
extern const Error ErrRemoveArgument;
// The end of the rows: Next has no more row to give. It is no failure.
extern const Error ErrEndOfRows;

// An argument as the pool passes it: Name is empty for a positional argument; Ordinal counts from 1.
struct NamedValue {
  std::string Name;
  int Ordinal = 0;
  sql::Value Value;
};

// The outcome of a statement that returns no rows. A database that cannot tell one of the figures leaves it
// empty.
struct ExecResult {
  std::optional<std::int64_t> LastInsertId;
  std::optional<std::int64_t> RowsAffected;
};

// The base of the kinds of database errors: the database's own code as text (SQLSTATE, error number or
// extended result code).
class DatabaseError : public ErrorImpl {
 public:
  virtual std::string Code() const = 0;
};

class Rows {
 public:
  virtual ~Rows() = default;
  // The column names, in order.
  virtual std::vector<std::string> Columns() = 0;
  virtual Result<void> Close() = 0;
  // Fills dest (one element per column) with the next row, or returns ErrEndOfRows.
  virtual Result<void> Next(std::span<sql::Value> dest) = 0;
};

// Optional interfaces of Rows.
class RowsColumnCount {
 public:
  virtual ~RowsColumnCount() = default;
  // The number of columns, without making their names.
  virtual int ColumnCount() = 0;
};

class RowsNextResultSet {
 public:
  virtual ~RowsNextResultSet() = default;
  virtual bool HasNextResultSet() = 0;
  // Advances to the next result set; ErrEndOfRows when there is none.
  virtual Result<void> NextResultSet() = 0;
};

class RowsColumnTypeDatabaseTypeName {
 public:
  virtual ~RowsColumnTypeDatabaseTypeName() = default;
  // The database's name of the column's type in upper case ("INT8", "VARCHAR"); empty when unknown.
  virtual std::string ColumnTypeDatabaseTypeName(int index) = 0;
};

class RowsColumnTypeLength {
 public:
  virtual ~RowsColumnTypeLength() = default;
  // The length of a variable-length column type; nothing for other types.
  virtual std::optional<std::int64_t> ColumnTypeLength(int index) = 0;
};

class RowsColumnTypeNullable {
 public:
  virtual ~RowsColumnTypeNullable() = default;
  // Whether the column may hold NULL; nothing when unknown.
  virtual std::optional<bool> ColumnTypeNullable(int index) = 0;
};

struct PrecisionScale {
  std::int64_t Precision = 0;
  std::int64_t Scale = 0;
};

class RowsColumnTypePrecisionScale {
 public:
  virtual ~RowsColumnTypePrecisionScale() = default;
  // Precision and scale of a decimal column; nothing for other types.
  virtual std::optional<PrecisionScale> ColumnTypePrecisionScale(int index) = 0;
};

class Stmt {
 public:
  virtual ~Stmt() = default;
  virtual Result<void> Close() = 0;
  // The number of placeholders, or -1 when the driver does not know.
  virtual int NumInput() = 0;
  virtual Result<ExecResult> Exec(std::span<const sql::Value> args) = 0;
  virtual Result<std::unique_ptr<Rows>> Query(std::span<const sql::Value> args) = 0;
};

// Optional interfaces of Stmt.
class StmtExecContext {
 public:
  virtual ~StmtExecContext() = default;
  virtual Result<ExecResult> ExecContext(const Context& ctx, std::span<const NamedValue> args) = 0;
};

class StmtQueryContext {
 public:
  virtual ~StmtQueryContext() = default;
  virtual Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::span<const NamedValue> args) = 0;
};

class Tx {
 public:
  virtual ~Tx() = default;
  virtual Result<void> Commit() = 0;
  virtual Result<void> Rollback() = 0;
};

class Conn {
 public:
  virtual ~Conn() = default;
  virtual Result<std::unique_ptr<Stmt>> Prepare(std::string_view query) = 0;
  virtual Result<void> Close() = 0;
  virtual Result<std::unique_ptr<Tx>> Begin() = 0;
};

// Optional interfaces of Conn.
class Pinger {
 public:
  virtual ~Pinger() = default;
  virtual Result<void> Ping(const Context& ctx) = 0;
};

class Execer {
 public:
  virtual ~Execer() = default;
  virtual Result<ExecResult> Exec(std::string_view query, std::span<const sql::Value> args) = 0;
};

class ExecerContext {
 public:
  virtual ~ExecerContext() = default;
  virtual Result<ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const NamedValue> args) = 0;
};

class Queryer {
 public:
  virtual ~Queryer() = default;
  virtual Result<std::unique_ptr<Rows>> Query(std::string_view query, std::span<const sql::Value> args) = 0;
};

class QueryerContext {
 public:
  virtual ~QueryerContext() = default;
  virtual Result<std::unique_ptr<Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const NamedValue> args) = 0;
};

class ConnPrepareContext {
 public:
  virtual ~ConnPrepareContext() = default;
  virtual Result<std::unique_ptr<Stmt>> PrepareContext(const Context& ctx, std::string_view query) = 0;
};

class ConnBeginTx {
 public:
  virtual ~ConnBeginTx() = default;
  virtual Result<std::unique_ptr<Tx>> BeginTx(const Context& ctx, const TxOptions& options) = 0;
};

// One statement of a pipelined transaction.
struct PipelineStatement {
  std::string_view Query;
  std::span<const NamedValue> Args;
};

// What one statement of a pipelined transaction gave; RowSet is empty for a statement without rows.
struct PipelineStep {
  ExecResult Exec;
  std::unique_ptr<Rows> RowSet;
};

// The outcome of a pipelined transaction: the steps of the statements that ran, in order, up to the first
// that failed. Err is that statement's failure (the one after the last step), or the commit's when every
// statement ran; with Err the transaction was rolled back and nothing of it stays.
struct PipelineOutcome {
  std::vector<PipelineStep> Steps;
  std::optional<Error> Err;
};

// Optional interface of Conn: a transaction whose begin, statements and commit are sent to the database at
// once and answered at once, in one round trip. A statement after a failed one does not run. A failure of the
// connection itself (nothing known of the outcome) is the call's own failure.
class ConnPipeliner {
 public:
  virtual ~ConnPipeliner() = default;
  virtual Result<PipelineOutcome> TransactPipelined(const Context& ctx, const TxOptions& options,
                                                    std::span<const PipelineStatement> statements) = 0;
};

class SessionResetter {
 public:
  virtual ~SessionResetter() = default;
  // Called before a connection that was used is handed to a new user; ErrBadConn discards it.
  virtual Result<void> ResetSession(const Context& ctx) = 0;
};

class Validator {
 public:
  virtual ~Validator() = default;
  // False when the connection must not go back to the pool.
  virtual bool IsValid() = 0;
};

// Implemented by a connection or a statement that checks or converts arguments itself. ErrSkip applies the
// pool's default (every Value is passed as it is); ErrRemoveArgument drops the argument.
class NamedValueChecker {
 public:
  virtual ~NamedValueChecker() = default;
  virtual Result<void> CheckNamedValue(NamedValue& value) = 0;
};

class Driver;

// Opens connections of one configured database.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual Result<std::unique_ptr<Conn>> Connect(const Context& ctx) = 0;
  virtual std::shared_ptr<sql::driver::Driver> Driver() = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Opens one connection from a data source name in the driver's own syntax.
  virtual Result<std::unique_ptr<Conn>> Open(std::string_view name) = 0;
};

// Optional interface of Driver: parses the data source name once into a connector.
class DriverContext {
 public:
  virtual ~DriverContext() = default;
  virtual Result<std::shared_ptr<Connector>> OpenConnector(std::string_view name) = 0;
};

// Registers a driver under a name; fails when the name is empty, taken or the driver missing. The built-in
// drivers "sqlite3", "pgx", "mysql" and "sqlserver" are always registered, with the aliases "sqlite",
// "postgres", "postgresql" and "mssql".
Result<void> Register(std::string name, std::shared_ptr<Driver> driver);
// The driver registered under name, or "sql: unknown driver %q".
Result<std::shared_ptr<Driver>> Lookup(std::string_view name);
// The registered names, sorted.
std::vector<std::string> Drivers();

}  // namespace platform::sql::driver
