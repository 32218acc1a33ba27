#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql {

namespace detail {
namespace {

const Error kErrStmtClosed = Error::New("sql: statement is closed");

// The driver statement of a DB-level Stmt on the leased connection, prepared there when it is not yet;
// the connection's mutex is held.
Result<const PreparedStmt*> StmtOn(StmtState& s, const Context& ctx, Lease& lease) {
  auto& dc = *lease.dc;
  if (auto it = dc.stmts.find(s.id); it != dc.stmts.end()) return &it->second;
  auto stmt = PLATFORM_TRY(PrepareLocked(ctx, lease, s.query));
  auto it = dc.stmts.emplace(s.id, std::move(stmt)).first;
  std::lock_guard lock(s.mu);
  if (s.closed) {
    (void)it->second->Close();
    dc.stmts.erase(it);
    return Fail(kErrStmtClosed);
  }
  s.conns.push_back(lease.dc);
  return &it->second;
}

}  // namespace

// Keeps the statement open while rows read from it.
void Track(const std::shared_ptr<StmtState>& s, RowsState& rows) {
  std::lock_guard lock(s->mu);
  ++s->open_rows;
  rows.from_stmt = s;
}

namespace {

Result<void> CheckOpen(StmtState& s) {
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return Fail(kErrStmtClosed);
  }
  if (s.tx) PLATFORM_TRY(s.tx->CheckActive());
  return {};
}

}  // namespace

Result<void> StmtState::Close() {
  {
    std::lock_guard lock(mu);
    if (closed) return {};
    closed = true;
    if (open_rows > 0) {
      close_pending = true;
      return {};
    }
  }
  return CloseDriverStmts();
}

void StmtState::RowsClosed() {
  {
    std::lock_guard lock(mu);
    if (--open_rows > 0 || !close_pending) return;
    close_pending = false;
  }
  (void)CloseDriverStmts();
}

Result<void> StmtState::CloseDriverStmts() {
  std::vector<std::weak_ptr<DriverConn>> on;
  PreparedStmt bound;
  std::shared_ptr<Lease> held;
  {
    std::lock_guard lock(mu);
    on.swap(conns);
    bound = std::move(stmt);
    held = std::move(lease);
  }
  std::optional<Error> first;
  for (auto& w : on) {
    auto dc = w.lock();
    if (!dc) continue;
    std::lock_guard lock(dc->mu);
    if (auto it = dc->stmts.find(id); it != dc->stmts.end()) {
      auto r = it->second->Close();
      if (!r && !first) first = r.error();
      dc->stmts.erase(it);
    }
  }
  if (bound) {
    std::lock_guard lock(held->dc->mu);
    auto r = bound->Close();
    if (!r && !first) first = r.error();
  }
  held.reset();
  if (first) return Fail(*first);
  return {};
}

}  // namespace detail

using detail::Lease;
using detail::Strategy;

Stmt::Stmt(std::shared_ptr<detail::StmtState> state) : state_(std::move(state)) {}
Stmt::Stmt(Stmt&&) noexcept = default;
Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    if (state_) (void)state_->Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
Stmt::~Stmt() {
  if (state_) (void)state_->Close();
}

Result<void> Stmt::Close() { return state_->Close(); }

Result<ExecResult> Stmt::ExecContext(const Context& ctx, std::span<const Arg> args) {
  auto& s = *state_;
  PLATFORM_TRY(detail::CheckOpen(s));
  if (s.db) {
    return detail::WithRetry([&](Strategy strategy) -> Result<ExecResult> {
      auto lease = PLATFORM_TRY(s.db->Acquire(ctx, strategy));
      std::lock_guard lock(lease->dc->mu);
      const detail::PreparedStmt* ds = PLATFORM_TRY(detail::StmtOn(s, ctx, *lease));
      auto r = detail::ExecStmtLocked(ctx, *lease, *ds, args);
      if (!r) return Fail(std::move(r).error());
      return ExecResult(*r);
    });
  }
  detail::JoinedContext joined(ctx, s.scope_ctx);
  std::lock_guard lock(s.lease->dc->mu);
  auto r = detail::ExecStmtLocked(joined.get(), *s.lease, s.stmt, args);
  if (!r) return Fail(std::move(r).error());
  return ExecResult(*r);
}

Result<Rows> Stmt::QueryContext(const Context& ctx, std::span<const Arg> args) {
  auto& s = *state_;
  PLATFORM_TRY(detail::CheckOpen(s));
  if (s.db) {
    return detail::WithRetry([&](Strategy strategy) -> Result<Rows> {
      auto lease = PLATFORM_TRY(s.db->Acquire(ctx, strategy));
      auto state = std::make_unique<detail::RowsState>();
      {
        std::lock_guard lock(lease->dc->mu);
        const detail::PreparedStmt* ds = PLATFORM_TRY(detail::StmtOn(s, ctx, *lease));
        state->rows = PLATFORM_TRY(detail::QueryStmtLocked(ctx, *lease, *ds, args));
      }
      state->lease = std::move(lease);
      detail::Track(state_, *state);
      return detail::Access::MakeRows(std::move(state));
    });
  }
  auto state = std::make_unique<detail::RowsState>();
  state->joined = std::make_unique<detail::JoinedContext>(ctx, s.scope_ctx);
  {
    std::lock_guard lock(s.lease->dc->mu);
    state->rows = PLATFORM_TRY(detail::QueryStmtLocked(state->joined->get(), *s.lease, s.stmt, args));
  }
  state->lease = s.lease;
  detail::Track(state_, *state);
  return detail::Access::MakeRows(std::move(state));
}

Row Stmt::QueryRowContext(const Context& ctx, std::span<const Arg> args) {
  return detail::RowOf(QueryContext(ctx, args));
}

}  // namespace platform::sql
