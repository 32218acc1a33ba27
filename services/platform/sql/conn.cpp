/*
 * Routes the calls made on a Conn to the one connection it holds. Each call first asks Get for the
 * lease, so calls after Close fail with ErrConnDone, and then hands it to the shared helpers
 * without a scope context.
 */
#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql {

namespace detail {

Result<std::shared_ptr<Lease>> ConnState::Get() {
  std::lock_guard lock(mu);
  if (closed) return Fail(ErrConnDone);
  return lease;
}

Result<Tx> MakeTx(std::shared_ptr<Lease> lease, const Context& ctx, const TxOptions& options);

}  // namespace detail

Conn::Conn(std::shared_ptr<detail::ConnState> state) : state_(std::move(state)) {}
// Leaves the source without a state, so its destructor closes nothing.
Conn::Conn(Conn&&) noexcept = default;
Conn& Conn::operator=(Conn&& other) noexcept {
  if (this != &other) {
    if (state_) (void)Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
Conn::~Conn() {
  if (state_) (void)Close();
}

Result<ExecResult> Conn::ExecContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  auto lease = PLATFORM_TRY(state_->Get());
  return detail::ExecOn(ctx, lease, std::nullopt, query, args);
}

Result<Rows> Conn::QueryContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  auto lease = PLATFORM_TRY(state_->Get());
  return detail::QueryOn(ctx, lease, std::nullopt, query, args);
}

Row Conn::QueryRowContext(const Context& ctx, std::string_view query, std::span<const Arg> args) {
  return detail::RowOf(QueryContext(ctx, query, args));
}

Result<Stmt> Conn::PrepareContext(const Context& ctx, std::string_view query) {
  auto lease = PLATFORM_TRY(state_->Get());
  // Registering the statement with stmts lets Close close it too.
  return detail::PrepareOn(ctx, lease, std::nullopt, nullptr, query, state_->stmts);
}

Result<Tx> Conn::BeginTx(const Context& ctx, const TxOptions& options) {
  auto lease = PLATFORM_TRY(state_->Get());
  return detail::MakeTx(std::move(lease), ctx, options);
}

Result<void> Conn::PingContext(const Context& ctx) {
  auto lease = PLATFORM_TRY(state_->Get());
  // PingLocked takes no lock itself and relies on this one.
  std::lock_guard lock(lease->dc->mu);
  return detail::PingLocked(ctx, *lease);
}

Result<void> Conn::Close() {
  std::shared_ptr<detail::Lease> lease;
  {
    std::lock_guard lock(state_->mu);
    // Makes a repeated Close fail instead of releasing twice.
    if (state_->closed) return Fail(ErrConnDone);
    state_->closed = true;
    // Calls already past Get keep their own reference. This one lasts until Close returns, after
    // the statements are closed.
    lease = std::move(state_->lease);
  }
  state_->stmts.CloseAll();
  return {};
}

}  // namespace platform::sql
