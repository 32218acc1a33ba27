/*
 * Runs statements in one database transaction and ends it exactly once. Statements pass through
 * CheckActive, which hands out the lease they run on, while commit and rollback go to EndLocked.
 * The state's mutex is taken before the connection's, and once the state is done, further calls
 * get ErrTxDone.
 */
#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql {

namespace detail {

Result<std::shared_ptr<Lease>> TxState::CheckActive() {
  std::lock_guard lock(mu);
  if (done) return Fail(ErrTxDone);
  if (auto err = ctx.Err()) {
    (void)EndLocked(false);
    return Fail(*err);
  }
  // The caller gets its own share, so the lease outlives a concurrent EndLocked that resets the
  // state's pointer.
  return lease;
}

// The caller holds mu and has seen done unset, because tx and lease are null afterwards. A failed
// commit also leaves the transaction done.
Result<void> TxState::EndLocked(bool commit) {
  done = true;
  stmts.CloseAll();
  Result<void> r;
  {
    // This lock ends with the block, before lease.reset() can drop the last share.
    std::lock_guard lock(lease->dc->mu);
    r = lease->Check(commit ? tx->Commit() : tx->Rollback());
  }
  tx.reset();
  lease.reset();
  return r;
}

Result<Tx> MakeTx(std::shared_ptr<Lease> lease, const Context& ctx, const TxOptions& options) {
  auto state = std::make_shared<TxState>();
  {
    std::lock_guard lock(lease->dc->mu);
    state->tx = PLATFORM_TRY(BeginLocked(ctx, *lease, options));
  }
  state->lease = std::move(lease);
  state->ctx = ctx;
  return Access::MakeTx(std::move(state));
}

}  // namespace detail

Tx::Tx(std::shared_ptr<detail::TxState> state) : state_(std::move(state)) {}
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    if (state_) (void)Rollback();
    state_ = std::move(other.state_);
  }
  return *this;
}
Tx::~Tx() {
  // After a commit this only yields ErrTxDone, which is ignored; a moved-from Tx has no state.
  if (state_) (void)Rollback();
}

Result<ExecResult> Tx::ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  auto lease = PLATFORM_TRY(state_->CheckActive());
  return detail::ExecOn(ctx, lease, state_->ctx, query, args);
}

Result<Rows> Tx::QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  auto lease = PLATFORM_TRY(state_->CheckActive());
  return detail::QueryOn(ctx, lease, state_->ctx, query, args);
}

Row Tx::QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  return detail::RowOf(QueryContext(ctx, query, args));
}

Result<Stmt> Tx::PrepareContext(const Context& ctx, std::string_view query) {
  auto lease = PLATFORM_TRY(state_->CheckActive());
  return detail::PrepareOn(ctx, lease, state_->ctx, state_, query, state_->stmts);
}

Result<void> Tx::Commit() {
  std::lock_guard lock(state_->mu);
  if (state_->done) return Fail(ErrTxDone);
  if (auto err = state_->ctx.Err()) {
    (void)state_->EndLocked(false);
    return Fail(*err);
  }
  return state_->EndLocked(true);
}

Result<void> Tx::Rollback() {
  std::lock_guard lock(state_->mu);
  if (state_->done) return Fail(ErrTxDone);
  return state_->EndLocked(false);
}

}  // namespace platform::sql
