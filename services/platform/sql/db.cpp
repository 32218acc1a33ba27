/*
 * Implements the DB handle on top of the shared pool state. An operation that needs a connection
 * runs inside WithRetry, which calls the lambda up to twice with a cached or new connection and a
 * last time with a new one, going on only after driver::ErrBadConn. Each attempt acquires its own
 * lease, and the connection returns to the pool when the last reference to that lease is dropped.
 */
#include <atomic>

#include "platform/format.h"

#include "platform/sql/detail/state.h"

namespace platform::sql {

const Error ErrNoRows = Error::New("sql: no rows in result set");
const Error ErrTxDone = Error::New("sql: transaction has already been committed or rolled back");
const Error ErrConnDone = Error::New("sql: connection is already closed");
const Error ErrDBClosed = Error::New("sql: database is closed");
const Error ErrNoLastInsertId = Error::New("sql: LastInsertId is not supported by this driver");

Result<std::int64_t> ExecResult::LastInsertId() const {
  // The test is for presence, so a reported id of 0 is returned as a value.
  if (!r_.LastInsertId) return Fail(ErrNoLastInsertId);
  return *r_.LastInsertId;
}

Result<std::int64_t> ExecResult::RowsAffected() const {
  if (!r_.RowsAffected) return Failf("sql: RowsAffected is not supported by this driver");
  return *r_.RowsAffected;
}

namespace detail {

Result<Tx> MakeTx(std::shared_ptr<Lease> lease, const Context& ctx, const TxOptions& options);

namespace {

// Shared by all DBs in the process, so ids do not repeat between statements. Counting starts at 1,
// which leaves 0 as the value of a StmtState that was given no id.
std::atomic<std::uint64_t> next_stmt_id{1};

// The connector of a driver without a connector of its own: opens every connection from the name.
class DSNConnector final : public driver::Connector {
 public:
  DSNConnector(std::shared_ptr<driver::Driver> d, std::string name)
      : driver_(std::move(d)), name_(std::move(name)) {}
  Result<std::unique_ptr<driver::Conn>> Connect(const Context& ctx) override {
    // Open takes no context, so cancellation can only be honoured before it starts.
    if (auto err = ctx.Err()) return Fail(*err);
    return driver_->Open(name_);
  }
  std::shared_ptr<driver::Driver> Driver() override { return driver_; }

 private:
  std::shared_ptr<driver::Driver> driver_;
  std::string name_;
};

}  // namespace
}  // namespace detail

using detail::Strategy;

DB::DB(std::shared_ptr<detail::DBState> state) : state_(std::move(state)) {}

Result<ExecResult> DB::ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  return detail::WithRetry([&](Strategy s) -> Result<ExecResult> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    // The empty scope means that no enclosing transaction or connection context applies, only ctx.
    return detail::ExecOn(ctx, lease, std::nullopt, query, args);
  });
}

// The returned Rows keep the lease, so their connection stays out of the pool until they are
// closed or destroyed.
Result<Rows> DB::QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  return detail::WithRetry([&](Strategy s) -> Result<Rows> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    return detail::QueryOn(ctx, lease, std::nullopt, query, args);
  });
}

Row DB::QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  // A failed query is not reported here; its error travels inside the Row.
  return detail::RowOf(QueryContext(ctx, query, args));
}

Result<Stmt> DB::PrepareContext(const Context& ctx, std::string_view query) {
  auto state = std::make_shared<detail::StmtState>();
  state->query = std::string(query);
  state->db = state_;
  state->id = detail::next_stmt_id.fetch_add(1);
  // Prepared once now, so that a faulty statement fails here.
  PLATFORM_TRY(detail::WithRetry([&](Strategy s) -> Result<void> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    // Declared after the lease so that it is destroyed first: the mutex lives in the connection,
    // which the lease may release for closing as it goes.
    std::lock_guard lock(lease->dc->mu);
    auto stmt = PLATFORM_TRY(detail::PrepareLocked(ctx, *lease, query));
    // Reached only when preparing succeeded, so a failed attempt registers nothing. The connection
    // owns the driver statement under this id, and the state keeps just a weak reference to the
    // connection.
    lease->dc->stmts.emplace(state->id, std::move(stmt));
    state->conns.push_back(lease->dc);
    return {};
  }));
  return detail::Access::MakeStmt(std::move(state));
}

Result<Tx> DB::BeginTx(const Context& ctx, const TxOptions& options) {
  return detail::WithRetry([&](Strategy s) -> Result<Tx> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    // Only the start of the transaction is retried; the lease moves into it, so its statements
    // stay on this one connection.
    return detail::MakeTx(std::move(lease), ctx, options);
  });
}

Result<PipelineResult> DB::TransactPipelined(const Context& ctx, const TxOptions& options,
                                             std::span<const PipelineStatement> statements) {
  return detail::WithRetry([&](Strategy s) -> Result<PipelineResult> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    return detail::PipelineOn(ctx, lease, options, statements);
  });
}

Result<sql::Conn> DB::Conn(const Context& ctx) {
  // The type is written sql::Conn because plain Conn names this method inside the class.
  return detail::WithRetry([&](Strategy s) -> Result<sql::Conn> {
    auto state = std::make_shared<detail::ConnState>();
    state->lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    return detail::Access::MakeConn(std::move(state));
  });
}

Result<void> DB::PingContext(const Context& ctx) {
  return detail::WithRetry([&](Strategy s) -> Result<void> {
    auto lease = PLATFORM_TRY(state_->Acquire(ctx, s));
    std::lock_guard lock(lease->dc->mu);
    return detail::PingLocked(ctx, *lease);
  });
}

Result<void> DB::Close() {
  return state_->Close();
}
void DB::SetMaxOpenConns(int n) {
  state_->SetMaxOpen(n);
}
void DB::SetMaxIdleConns(int n) {
  state_->SetMaxIdle(n);
}
void DB::SetConnMaxLifetime(Duration d) {
  state_->SetLifetime(d, false);
}
void DB::SetConnMaxIdleTime(Duration d) {
  // The flag selects the limit: true for idle time, false for total age.
  state_->SetLifetime(d, true);
}
DBStats DB::Stats() const {
  return state_->Stats();
}
std::shared_ptr<driver::Driver> DB::Driver() const {
  return state_->connector->Driver();
}

WeakDB DB::Weak() const {
  WeakDB w;
  w.state_ = state_;
  return w;
}

// Gives nothing once the last strong reference to the pool state is gone. Leases and prepared
// statements hold such references too, so this can succeed after the last DB handle has been
// destroyed.
std::optional<DB> WeakDB::Lock() const {
  if (auto s = state_.lock()) return DB(std::move(s));
  return std::nullopt;
}

Result<DB> Open(std::string_view driver_name, std::string_view data_source_name) {
  auto d = PLATFORM_TRY(driver::Lookup(driver_name));
  if (auto* dc = dynamic_cast<driver::DriverContext*>(d.get())) {
    auto connector = PLATFORM_TRY(dc->OpenConnector(data_source_name));
    return OpenDB(std::move(connector));
  }
  // No connection is opened at this point, so a name that the driver rejects shows up on first
  // use.
  return OpenDB(std::make_shared<detail::DSNConnector>(std::move(d), std::string(data_source_name)));
}

DB OpenDB(std::shared_ptr<driver::Connector> connector) {
  // DBState derives from enable_shared_from_this and therefore has to be owned by a shared_ptr.
  return detail::Access::MakeDB(std::make_shared<detail::DBState>(std::move(connector)));
}

}  // namespace platform::sql
