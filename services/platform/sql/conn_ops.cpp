// Calls on one driver connection: argument conversion, the optional fast paths and their fallbacks.
#include "platform/format.h"
#include "platform/sql/detail/state.h"

namespace platform::sql::detail {

namespace {

const Error kErrNamedParams = Error::New("sql: driver does not support the use of Named Parameters");

// Serves driver interfaces that take bare values. These have no place for a name, so a named
// argument is an error rather than being passed by position.
Result<std::vector<Value>> PlainValues(std::span<const driver::NamedValue> args) {
  std::vector<Value> out;
  out.reserve(args.size());
  for (const auto& a : args) {
    if (!a.Name.empty()) return Fail(kErrNamedParams);
    out.push_back(a.Value);
  }
  return out;
}

// Names an argument in error messages: an unnamed third one is "$3".
std::string ArgLabel(const driver::NamedValue& nv) {
  if (!nv.Name.empty()) return Sprintf("with name %q", nv.Name);
  return Sprintf("$%d", nv.Ordinal);
}

}  // namespace

// Without a scope the call's context is used as it is. With one, a context derived from the call's
// is also cancelled when the scope ends, so either can stop the driver call.
JoinedContext::JoinedContext(const Context& call, const std::optional<Context>& scope) : ctx_(call) {
  if (!scope) return;
  auto [ctx, cancel] = WithCancel(call);
  ctx_ = ctx;
  cancel_ = cancel;
  registration_ = scope->OnDone([cancel] { cancel(); });
}

JoinedContext::~JoinedContext() {
  // The callback is withdrawn first, so a scope that outlives this call does not keep it.
  registration_.Reset();
  cancel_();  // detaches the joined context from the call's
}

// Probes the optional interfaces once, so later calls only test a pointer. A null entry means the
// driver lacks the interface. The pointers refer to c itself and are valid only while it lives.
ConnCaps ConnCaps::Of(driver::Conn* c) {
  ConnCaps caps;
  caps.pinger = dynamic_cast<driver::Pinger*>(c);
  caps.execer = dynamic_cast<driver::Execer*>(c);
  caps.execer_context = dynamic_cast<driver::ExecerContext*>(c);
  caps.queryer = dynamic_cast<driver::Queryer*>(c);
  caps.queryer_context = dynamic_cast<driver::QueryerContext*>(c);
  caps.prepare_context = dynamic_cast<driver::ConnPrepareContext*>(c);
  caps.begin_tx = dynamic_cast<driver::ConnBeginTx*>(c);
  caps.resetter = dynamic_cast<driver::SessionResetter*>(c);
  caps.validator = dynamic_cast<driver::Validator*>(c);
  caps.checker = dynamic_cast<driver::NamedValueChecker*>(c);
  caps.pipeliner = dynamic_cast<driver::ConnPipeliner*>(c);
  return caps;
}

// The casts read the stmt member because s has been moved from by then, so stmt has to be declared
// before the pointers. Moving a PreparedStmt leaves them valid, as the driver's statement stays
// where it is.
PreparedStmt::PreparedStmt(std::unique_ptr<driver::Stmt> s)
    : stmt(std::move(s)),
      checker(dynamic_cast<driver::NamedValueChecker*>(stmt.get())),
      exec_context(dynamic_cast<driver::StmtExecContext*>(stmt.get())),
      query_context(dynamic_cast<driver::StmtQueryContext*>(stmt.get())) {}

// Turns caller arguments into driver values. Pass a null stmt when the query goes straight to the
// connection: the statement's checker and the count check are then left out.
Result<std::vector<driver::NamedValue>> DriverArgs(const ConnCaps& conn, const PreparedStmt* stmt,
                                                   std::span<const Arg> args) {
  driver::NamedValueChecker* checker = nullptr;
  if (stmt != nullptr && !args.empty()) checker = stmt->checker;
  // The statement's checker takes precedence; the connection's is the fallback.
  if (checker == nullptr) checker = conn.checker;
  std::vector<driver::NamedValue> out;
  out.reserve(args.size());
  int ordinal = 0;
  for (const Arg& a : args) {
    driver::NamedValue nv{a.Name(), ++ordinal, a.value()};
    if (a.error()) return Failf("sql: converting argument %s type: %w", ArgLabel(nv), *a.error());
    if (checker != nullptr) {
      auto r = checker->CheckNamedValue(nv);
      if (!r) {
        // The checker may consume an argument, which then does not reach the driver. ErrSkip, in
        // contrast, keeps the argument as it is.
        if (Is(r.error(), driver::ErrRemoveArgument)) continue;
        if (!Is(r.error(), driver::ErrSkip)) {
          return Failf("sql: converting argument %s type: %w", ArgLabel(nv), r.error());
        }
      }
    }
    out.push_back(std::move(nv));
  }
  if (stmt != nullptr) {
    const int want = (*stmt)->NumInput();
    // Compared after removals: three arguments with one removed satisfy a statement that wants
    // two. A negative NumInput turns the check off.
    if (want >= 0 && want != static_cast<int>(out.size())) {
      return Failf("sql: expected %d arguments, got %d", want, out.size());
    }
  }
  return out;
}

// The caller holds the connection's lock, as for the other functions here whose names end in
// Locked.
Result<std::unique_ptr<driver::Stmt>> PrepareLocked(const Context& ctx, Lease& lease, std::string_view query) {
  if (auto err = ctx.Err()) return Fail(*err);
  driver::Conn* conn = lease.dc->conn.get();
  if (auto* pc = lease.dc->caps.prepare_context) {
    return lease.Check(pc->PrepareContext(ctx, query));
  }
  auto stmt = lease.Check(conn->Prepare(query));
  if (!stmt) return stmt;
  // The plain Prepare cannot see ctx, so a cancellation during it is noticed only now, and the new
  // statement has to be closed because the caller will not receive it.
  if (auto err = ctx.Err()) {
    (void)(*stmt)->Close();
    return Fail(*err);
  }
  return stmt;
}

Result<driver::ExecResult> ExecStmtLocked(const Context& ctx, Lease& lease, const PreparedStmt& stmt,
                                          std::span<const Arg> args) {
  auto nv = PLATFORM_TRY(DriverArgs(lease.dc->caps, &stmt, args));
  // Checked after the conversion, right before the driver is called, as the plain Exec below gets
  // no context.
  if (auto err = ctx.Err()) return Fail(*err);
  if (auto* sc = stmt.exec_context) return lease.Check(sc->ExecContext(ctx, nv));
  auto values = PLATFORM_TRY(PlainValues(nv));
  return lease.Check(stmt->Exec(values));
}

Result<std::unique_ptr<driver::Rows>> QueryStmtLocked(const Context& ctx, Lease& lease, const PreparedStmt& stmt,
                                                      std::span<const Arg> args) {
  auto nv = PLATFORM_TRY(DriverArgs(lease.dc->caps, &stmt, args));
  if (auto err = ctx.Err()) return Fail(*err);
  if (auto* sc = stmt.query_context) return lease.Check(sc->QueryContext(ctx, nv));
  auto values = PLATFORM_TRY(PlainValues(nv));
  return lease.Check(stmt->Query(values));
}

// Tries the driver's direct execution first and falls back to prepare, execute and close when
// there is none or it answers ErrSkip. The fallback converts the arguments again, this time with
// the statement's checker and count.
Result<driver::ExecResult> ExecLocked(const Context& ctx, Lease& lease, std::string_view query,
                                      std::span<const Arg> args) {
  driver::Conn* conn = lease.dc->conn.get();
  if (conn == nullptr) return Fail(driver::ErrBadConn);
  auto* ec = lease.dc->caps.execer_context;
  auto* e = lease.dc->caps.execer;
  if (ec != nullptr || e != nullptr) {
    auto nv = PLATFORM_TRY(DriverArgs(lease.dc->caps, nullptr, args));
    if (auto err = ctx.Err()) return Fail(*err);
    // Replaced by whichever branch runs.
    Result<driver::ExecResult> r = Fail(driver::ErrSkip);
    if (ec != nullptr) {
      r = ec->ExecContext(ctx, query, nv);
    } else {
      auto values = PLATFORM_TRY(PlainValues(nv));
      r = e->Exec(query, values);
    }
    // ErrSkip is a request for the fallback, not a result, so it does not go through Check.
    if (r || !Is(r.error(), driver::ErrSkip)) return lease.Check(std::move(r));
  }
  PreparedStmt stmt = PLATFORM_TRY(PrepareLocked(ctx, lease, query));
  auto r = ExecStmtLocked(ctx, lease, stmt, args);
  // Closed whether or not the execution worked. The execution's error wins; a close error is
  // returned only after a success.
  auto closed = stmt->Close();
  if (!r) return r;
  if (!closed) return Fail(std::move(closed).error());
  return r;
}

// Same choice of paths as ExecLocked, but the result stays open: the returned state holds the
// lease, and on the fallback path also the statement, until CloseNow.
Result<std::unique_ptr<RowsState>> QueryLocked(const Context& ctx, const std::shared_ptr<Lease>& lease,
                                               std::string_view query, std::span<const Arg> args) {
  driver::Conn* conn = lease->dc->conn.get();
  if (conn == nullptr) return Fail(driver::ErrBadConn);
  auto state = std::make_unique<RowsState>();
  state->lease = lease;
  auto* qc = lease->dc->caps.queryer_context;
  auto* q = lease->dc->caps.queryer;
  if (qc != nullptr || q != nullptr) {
    auto nv = PLATFORM_TRY(DriverArgs(lease->dc->caps, nullptr, args));
    if (auto err = ctx.Err()) return Fail(*err);
    Result<std::unique_ptr<driver::Rows>> r = Fail(driver::ErrSkip);
    if (qc != nullptr) {
      r = qc->QueryContext(ctx, query, nv);
    } else {
      auto values = PLATFORM_TRY(PlainValues(nv));
      r = q->Query(query, values);
    }
    if (r || !Is(r.error(), driver::ErrSkip)) {
      lease->Note(r);
      if (!r) return Fail(std::move(r).error());
      state->rows = std::move(*r);
      return state;
    }
  }
  PreparedStmt stmt = PLATFORM_TRY(PrepareLocked(ctx, *lease, query));
  auto rows = QueryStmtLocked(ctx, *lease, stmt, args);
  // No rows will take over the statement, so it is closed here.
  if (!rows) {
    (void)stmt->Close();
    return Fail(std::move(rows).error());
  }
  state->rows = std::move(*rows);
  // The rows still read from the statement, so it must live as long as they do.
  state->owned_stmt = std::move(stmt);
  return state;
}

Result<std::unique_ptr<driver::Tx>> BeginLocked(const Context& ctx, Lease& lease, const TxOptions& options) {
  if (auto err = ctx.Err()) return Fail(*err);
  driver::Conn* conn = lease.dc->conn.get();
  if (conn == nullptr) return Fail(driver::ErrBadConn);
  if (auto* b = lease.dc->caps.begin_tx) return lease.Check(b->BeginTx(ctx, options));
  // The plain Begin cannot carry options, so a request for them fails instead of starting a
  // transaction with weaker guarantees than asked for.
  if (options.Isolation != IsolationLevel::kDefault) {
    return Failf("sql: driver does not support non-default isolation level");
  }
  if (options.ReadOnly) return Failf("sql: driver does not support read-only transactions");
  auto tx = lease.Check(conn->Begin());
  if (!tx) return tx;
  // Begin may have succeeded after ctx ended; the transaction is rolled back so that the
  // connection is not left inside it.
  if (auto err = ctx.Err()) {
    (void)(*tx)->Rollback();
    return Fail(*err);
  }
  return tx;
}

Result<void> PingLocked(const Context& ctx, Lease& lease) {
  if (auto err = ctx.Err()) return Fail(*err);
  driver::Conn* conn = lease.dc->conn.get();
  if (conn == nullptr) return Fail(driver::ErrBadConn);
  if (auto* p = lease.dc->caps.pinger) return lease.Check(p->Ping(ctx));
  // Without a pinger, an open connection counts as success and nothing is sent.
  return {};
}

// Closes rows before the statement they came from and reports the first error, though both closes
// are tried. Later calls return success without doing anything.
Result<void> RowsState::CloseNow() {
  if (closed) return {};
  closed = true;
  std::optional<Error> first;
  // Takes the connection's lock itself, so the caller must not hold it while rows or a statement
  // are open. With neither, the lock is not needed.
  if (lease && (rows || owned_stmt)) {
    std::lock_guard lock(lease->dc->mu);
    if (rows) {
      auto r = rows->Close();
      if (!r) first = r.error();
    }
    if (owned_stmt) {
      auto r = owned_stmt->Close();
      if (!r && !first) first = r.error();
    }
  }
  rows.reset();
  owned_stmt.reset();
  lease.reset();
  // Told last, when the lock is free and this result has given up its lease.
  if (auto s = std::move(from_stmt)) s->RowsClosed();
  if (first) return Fail(*first);
  return {};
}

void StmtScope::Add(const std::shared_ptr<StmtState>& s) {
  std::lock_guard lock(mu);
  // Dropping expired entries at each addition keeps the list from growing with statements that are
  // long gone. The scope holds weak references, so it does not keep a statement alive.
  std::erase_if(stmts, [](const auto& w) { return w.expired(); });
  stmts.push_back(s);
}

void StmtScope::CloseAll() {
  std::vector<std::weak_ptr<StmtState>> list;
  {
    std::lock_guard lock(mu);
    // The list is emptied under the lock and closed outside it, so mu is not held during a
    // statement's Close. Statements that no longer exist are passed over.
    list.swap(stmts);
  }
  for (auto& w : list) {
    if (auto s = w.lock()) (void)s->Close();
  }
}

Result<ExecResult> ExecOn(const Context& ctx, const std::shared_ptr<Lease>& lease,
                          const std::optional<Context>& scope, std::string_view query, std::span<const Arg> args) {
  // Declared before the lock, so the connection is unlocked first and the joined context cancelled
  // after that.
  JoinedContext joined(ctx, scope);
  std::lock_guard lock(lease->dc->mu);
  auto r = ExecLocked(joined.get(), *lease, query, args);
  if (!r) return Fail(std::move(r).error());
  return ExecResult(*r);
}

Result<Rows> QueryOn(const Context& ctx, const std::shared_ptr<Lease>& lease, const std::optional<Context>& scope,
                     std::string_view query, std::span<const Arg> args) {
  // On the heap because it has to outlast this call: its destructor cancels the context, which
  // would stop rows that are still being read. The state takes it over below.
  auto joined = std::make_unique<JoinedContext>(ctx, scope);
  std::unique_ptr<RowsState> state;
  {
    std::lock_guard lock(lease->dc->mu);
    state = PLATFORM_TRY(QueryLocked(joined->get(), lease, query, args));
  }
  state->joined = std::move(joined);
  return Access::MakeRows(std::move(state));
}

Result<Stmt> PrepareOn(const Context& ctx, const std::shared_ptr<Lease>& lease, const std::optional<Context>& scope,
                       std::shared_ptr<TxState> tx, std::string_view query, StmtScope& owner) {
  // Covers only the preparation. The scope itself is stored in the state for later use of the
  // statement.
  JoinedContext joined(ctx, scope);
  auto state = std::make_shared<StmtState>();
  {
    std::lock_guard lock(lease->dc->mu);
    state->stmt = PLATFORM_TRY(PrepareLocked(joined.get(), *lease, query));
  }
  state->query = std::string(query);
  state->lease = lease;
  state->scope_ctx = scope;
  state->tx = std::move(tx);
  // Added only after the preparation worked and the fields are set, so CloseAll does not meet a
  // half-built statement.
  owner.Add(state);
  return Access::MakeStmt(std::move(state));
}

// A failed query still gives a Row, which carries the error to the caller.
Row RowOf(Result<Rows> rows) {
  if (!rows) return Row(std::move(rows).error());
  return Row(std::move(*rows));
}

Result<PipelineResult> PipelineOn(const Context& ctx, const std::shared_ptr<Lease>& lease,
                                  const TxOptions& options, std::span<const PipelineStatement> statements) {
  driver::PipelineOutcome outcome;
  {
    std::lock_guard lock(lease->dc->mu);
    auto* pipeliner = lease->dc->caps.pipeliner;
    // ErrSkip tells the caller that pipelining is unavailable before anything has been sent.
    if (lease->dc->conn == nullptr || pipeliner == nullptr) return Fail(driver::ErrSkip);
    std::vector<std::vector<driver::NamedValue>> args;
    args.reserve(statements.size());
    std::vector<driver::PipelineStatement> list;
    list.reserve(statements.size());
    for (const auto& st : statements) {
      // All statements are converted before the driver is called, so a bad argument in the last
      // one stops the whole pipeline unsent. args owns the converted values until the call
      // returns.
      args.push_back(PLATFORM_TRY(DriverArgs(lease->dc->caps, nullptr, st.Args)));
      list.push_back({st.Query, args.back()});
    }
    if (auto err = ctx.Err()) return Fail(*err);
    outcome = PLATFORM_TRY(lease->Check(pipeliner->TransactPipelined(ctx, options, list)));
  }
  PipelineResult result;
  // An error inside the outcome is handed over beside the steps; a failure of the call itself has
  // already returned above.
  result.Err = std::move(outcome.Err);
  result.Steps.reserve(outcome.Steps.size());
  for (auto& step : outcome.Steps) {
    PipelineStep& out = result.Steps.emplace_back(PipelineStep{ExecResult(step.Exec), std::nullopt});
    if (!step.RowSet) continue;
    auto state = std::make_unique<RowsState>();
    // Each row set holds its own reference to the lease, so the connection stays held until the
    // last of them is closed.
    state->lease = lease;
    state->rows = std::move(step.RowSet);
    out.RowSet = Access::MakeRows(std::move(state));
  }
  return result;
}

}  // namespace platform::sql::detail
