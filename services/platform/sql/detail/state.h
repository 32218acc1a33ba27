// The shared state behind the handles of sql.h: the pool, leased connections, rows, statements, transactions.
//
// A connection leaves the pool as a Lease; everything that runs on it (a Conn, a Tx, their statements, open
// Rows) holds a reference to the lease, and the connection goes back when the last reference is dropped.
// Calls on a driver connection are serialised by its mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sql/sql.h"

namespace platform::sql::detail {

using Clock = std::chrono::steady_clock;

// The optional capabilities of a driver connection, looked up once when it is opened.
struct ConnCaps {
  driver::Pinger* pinger = nullptr;
  driver::Execer* execer = nullptr;
  driver::ExecerContext* execer_context = nullptr;
  driver::Queryer* queryer = nullptr;
  driver::QueryerContext* queryer_context = nullptr;
  driver::ConnPrepareContext* prepare_context = nullptr;
  driver::ConnBeginTx* begin_tx = nullptr;
  driver::SessionResetter* resetter = nullptr;
  driver::Validator* validator = nullptr;
  driver::NamedValueChecker* checker = nullptr;
  driver::ConnPipeliner* pipeliner = nullptr;

  static ConnCaps Of(driver::Conn* c);
};

// A driver statement with its optional capabilities, looked up once when it is prepared.
struct PreparedStmt {
  PreparedStmt() = default;
  PreparedStmt(std::unique_ptr<driver::Stmt> s);  // NOLINT(google-explicit-constructor): as PrepareLocked returns it
  driver::Stmt* operator->() const { return stmt.get(); }
  driver::Stmt& operator*() const { return *stmt; }
  explicit operator bool() const { return stmt != nullptr; }
  void reset() { *this = PreparedStmt(); }

  std::unique_ptr<driver::Stmt> stmt;
  driver::NamedValueChecker* checker = nullptr;
  driver::StmtExecContext* exec_context = nullptr;
  driver::StmtQueryContext* query_context = nullptr;
};

struct DriverConn {
  std::mutex mu;  // held for every call on conn and its statements
  std::unique_ptr<driver::Conn> conn;
  ConnCaps caps;
  Clock::time_point created;
  Clock::time_point returned;
  bool need_reset = false;
  // Statements of DB-level Stmts prepared on this connection, by statement id.
  std::map<std::uint64_t, PreparedStmt> stmts;

  // Closes the statements and the connection (with mu held); the first error.
  Result<void> CloseLocked();
};

// A waiter for a connection: the pool either hands it a connection or lets it open one.
struct ConnRequest {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  std::shared_ptr<DriverConn> conn;  // a free connection handed over
  bool may_open = false;             // a slot reserved for a new connection
  std::optional<Error> err;          // the pool closed
};

enum class Strategy { kCachedOrNew, kAlwaysNew };

struct Lease;

struct DBState : std::enable_shared_from_this<DBState> {
  explicit DBState(std::shared_ptr<driver::Connector> c) : connector(std::move(c)) {}
  ~DBState();

  Result<std::shared_ptr<Lease>> Acquire(const Context& ctx, Strategy strategy);
  void Release(std::shared_ptr<DriverConn> dc, bool bad);
  Result<void> Close();

  void SetMaxOpen(int n);
  void SetMaxIdle(int n);
  void SetLifetime(Duration d, bool idle);
  DBStats Stats() const;

  std::shared_ptr<driver::Connector> connector;

 private:
  Result<std::shared_ptr<DriverConn>> Connect(const Context& ctx);
  Result<std::shared_ptr<Lease>> Ready(const Context& ctx, std::shared_ptr<DriverConn> dc);
  Result<std::shared_ptr<Lease>> Wait(const Context& ctx, std::unique_lock<std::mutex>& lock);
  // Hands free slots to waiters (mu held).
  void OpenForWaitersLocked();
  int MaxIdleLocked() const;
  // Moves the free connections above the idle limit into to_close (mu held).
  void TrimIdleLocked(std::vector<std::shared_ptr<DriverConn>>& to_close);
  bool ExpiredLocked(const DriverConn& dc, Clock::time_point now) const;
  // Closes connections outside the lock.
  static void CloseAll(std::vector<std::shared_ptr<DriverConn>>& conns, std::optional<Error>* first);
  void StartCleanerLocked();
  void CleanerLoop();

  mutable std::mutex mu;
  std::deque<std::shared_ptr<DriverConn>> free_;
  std::deque<std::shared_ptr<ConnRequest>> waiters_;
  int num_open_ = 0;
  int max_open_ = 0;
  int max_idle_ = 0;  // 0: the default of 2; negative: none
  Duration max_lifetime_{0};
  Duration max_idle_time_{0};
  std::int64_t wait_count_ = 0;
  Duration wait_duration_{0};
  std::int64_t max_idle_closed_ = 0;
  std::int64_t max_idle_time_closed_ = 0;
  std::int64_t max_lifetime_closed_ = 0;
  bool closed_ = false;
  std::condition_variable cleaner_cv_;
  std::thread cleaner_;
};

struct Lease {
  Lease(std::shared_ptr<DBState> d, std::shared_ptr<DriverConn> c) : db(std::move(d)), dc(std::move(c)) {}
  ~Lease() { db->Release(std::move(dc), bad); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Notes a driver failure that makes the connection unusable.
  template <class T>
  Result<T> Check(Result<T>&& r) {
    Note(r);
    return std::move(r);
  }
  template <class T>
  void Note(const Result<T>& r) {
    if (!r && Is(r.error(), driver::ErrBadConn)) bad = true;
  }

  std::shared_ptr<DBState> db;
  std::shared_ptr<DriverConn> dc;
  bool bad = false;
};

// A context that ends when either the call's or the enclosing scope's context ends.
class JoinedContext {
 public:
  JoinedContext(const Context& call, const std::optional<Context>& scope);
  ~JoinedContext();
  JoinedContext(const JoinedContext&) = delete;
  JoinedContext& operator=(const JoinedContext&) = delete;
  const Context& get() const { return ctx_; }

 private:
  Context ctx_;
  CancelFunc cancel_;
  DoneRegistration registration_;
};

struct StmtState;

struct RowsState {
  std::unique_ptr<JoinedContext> joined;  // the context the driver rows may still use
  std::shared_ptr<Lease> lease;
  std::unique_ptr<driver::Rows> rows;
  PreparedStmt owned_stmt;  // prepared for this query alone
  std::shared_ptr<StmtState> from_stmt;     // the statement these rows read from, kept open until they close
  std::vector<Value> current;
  // The column names, made when something asks for them; the width of a row is known without them.
  mutable std::optional<std::vector<std::string>> columns;
  std::optional<std::size_t> width;
  std::optional<Error> err;
  bool has_row = false;
  bool closed = false;

  RowsState() = default;
  RowsState(const RowsState&) = delete;
  RowsState& operator=(const RowsState&) = delete;
  ~RowsState() { (void)CloseNow(); }

  // The number of columns of the current result set (the connection's mutex held).
  std::size_t Width();
  // The names (the connection's mutex held).
  const std::vector<std::string>& Names();

  // Closes the driver rows and drops the lease. Takes the connection's mutex when there is something to
  // close, so it must not be held then.
  Result<void> CloseNow();
};

// A scope (Conn or Tx) that closes its statements when it ends.
struct StmtScope {
  std::mutex mu;
  std::vector<std::weak_ptr<StmtState>> stmts;
  void Add(const std::shared_ptr<StmtState>& s);
  void CloseAll();
};

struct StmtState {
  std::mutex mu;
  bool closed = false;
  std::string query;
  // Bound to one connection (made by a Tx or a Conn).
  std::shared_ptr<Lease> lease;
  PreparedStmt stmt;
  std::optional<Context> scope_ctx;  // the transaction's context
  std::shared_ptr<TxState> tx;
  // Made by the DB: prepared per connection.
  std::shared_ptr<DBState> db;
  std::uint64_t id = 0;
  std::vector<std::weak_ptr<DriverConn>> conns;
  // Rows still reading from the driver statements: closing waits for the last of them.
  int open_rows = 0;
  bool close_pending = false;

  Result<void> Close();
  // Called by rows of this statement when they close.
  void RowsClosed();

 private:
  // Closes the driver statements (closed is set, mu not held).
  Result<void> CloseDriverStmts();
};

struct TxState {
  std::mutex mu;
  bool done = false;
  std::shared_ptr<Lease> lease;
  std::unique_ptr<driver::Tx> tx;
  Context ctx;
  StmtScope stmts;

  // The connection while the transaction can run statements; rolls back when its context ended.
  Result<std::shared_ptr<Lease>> CheckActive();
  // Commits or rolls back (mu held).
  Result<void> EndLocked(bool commit);
};

struct ConnState {
  std::mutex mu;
  bool closed = false;
  std::shared_ptr<Lease> lease;
  StmtScope stmts;
  Result<std::shared_ptr<Lease>> Get();
};


// Driver calls with the pool's conversions and fallbacks; dc.mu must be held by the caller.
Result<std::vector<driver::NamedValue>> DriverArgs(const ConnCaps& conn, const PreparedStmt* stmt,
                                                   std::span<const Arg> args);
Result<driver::ExecResult> ExecLocked(const Context& ctx, Lease& lease, std::string_view query,
                                      std::span<const Arg> args);
Result<std::unique_ptr<RowsState>> QueryLocked(const Context& ctx, const std::shared_ptr<Lease>& lease,
                                               std::string_view query, std::span<const Arg> args);
Result<std::unique_ptr<driver::Stmt>> PrepareLocked(const Context& ctx, Lease& lease, std::string_view query);
Result<driver::ExecResult> ExecStmtLocked(const Context& ctx, Lease& lease, const PreparedStmt& stmt,
                                          std::span<const Arg> args);
Result<std::unique_ptr<driver::Rows>> QueryStmtLocked(const Context& ctx, Lease& lease, const PreparedStmt& stmt,
                                                      std::span<const Arg> args);
Result<std::unique_ptr<driver::Tx>> BeginLocked(const Context& ctx, Lease& lease, const TxOptions& options);
Result<void> PingLocked(const Context& ctx, Lease& lease);

// Runs op on a pooled connection, again on another when the driver reports a bad connection.
template <class F>
auto WithRetry(F&& op) -> decltype(op(Strategy::kCachedOrNew)) {
  constexpr int kMaxBadConnRetries = 2;
  for (int i = 0; i < kMaxBadConnRetries; ++i) {
    auto r = op(Strategy::kCachedOrNew);
    if (r || !Is(r.error(), driver::ErrBadConn)) return r;
  }
  return op(Strategy::kAlwaysNew);
}

// Builds the public handles from their states.
struct Access {
  static Rows MakeRows(std::unique_ptr<RowsState> s) { return Rows(std::move(s)); }
  static Stmt MakeStmt(std::shared_ptr<StmtState> s) { return Stmt(std::move(s)); }
  static Tx MakeTx(std::shared_ptr<TxState> s) { return Tx(std::move(s)); }
  static sql::Conn MakeConn(std::shared_ptr<ConnState> s) { return sql::Conn(std::move(s)); }
  static DB MakeDB(std::shared_ptr<DBState> s) { return DB(std::move(s)); }
};

// Statement operations shared by Tx and Conn: run on one leased connection.
Result<ExecResult> ExecOn(const Context& ctx, const std::shared_ptr<Lease>& lease,
                          const std::optional<Context>& scope, std::string_view query, std::span<const Arg> args);
Result<Rows> QueryOn(const Context& ctx, const std::shared_ptr<Lease>& lease, const std::optional<Context>& scope,
                     std::string_view query, std::span<const Arg> args);
Result<Stmt> PrepareOn(const Context& ctx, const std::shared_ptr<Lease>& lease, const std::optional<Context>& scope,
                       std::shared_ptr<TxState> tx, std::string_view query, StmtScope& owner);
Row RowOf(Result<Rows> rows);
// A pipelined transaction on the leased connection; driver::ErrSkip when its driver has none.
Result<PipelineResult> PipelineOn(const Context& ctx, const std::shared_ptr<Lease>& lease,
                                  const TxOptions& options, std::span<const PipelineStatement> statements);

}  // namespace platform::sql::detail
