/*
 * Runs SQL for the storage on a session whose root stmtCtx holds the two handles, the histogram
 * and the logger. Each operation works on a copy of that context made by Derive, which sets its
 * tracing and numbers its logger. Measure then runs the work under a stopwatch, and inside it the
 * statement is put in the client's form and sent to the open transaction or to one of the pools.
 * Transact binds a begun transaction into a further copy, so its statements take the same path.
 * Sessions share nothing but the number counter and whatever handles they were given.
 */
#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/sql/drivers/errors.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::storage::sql::sqlcontext {

// The extern declaration in the header gives this const external linkage. Its fixed text also
// serves as the stmt_error label of unique-key violations.
const platform::Error ErrUniqueConstraintFailed = platform::Error::New("UNIQUE constraint failed");

namespace {

using platform::sql::Arg;

// Numbers transactions and statements across every session of the process.
std::int64_t NextStatementID() {
  // One counter under one lock serves transactions and statements alike, so a tx_id and a stmt_id
  // never have the same value. The first number is 0.
  static std::mutex mu;
  static std::int64_t next = 0;
  std::lock_guard lock(mu);
  return next++;
}

// Selects the word in the log messages; it does not affect how the statement runs.
enum class measurandType { kTX = 0, kExec = 1, kQueryRow = 2, kQuery = 3 };

std::string_view LogWord(measurandType t) {
  switch (t) {
    case measurandType::kTX:
      return "TX";
    case measurandType::kExec:
      return "EXEC";
    case measurandType::kQueryRow:
      return "QUERY ROW";
    case measurandType::kQuery:
      // Leaves the switch for the final return, so the function returns a value on each path.
      break;
  }
  return "QUERY";
}

// Joins the values with single spaces inside brackets: the arguments "a" and 1 give ["a" 1], and
// no arguments give [].
std::string FormatArgs(std::span<const Arg> args) {
  std::string out = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    out += platform::sql::FormatValue(args[i].value());
  }
  return out + "]";
}

// Tells the stopwatch what to log and label for one operation. It keeps views of the statement and
// arguments, not copies, so both must outlive it; Measure creates it as a temporary that lasts for
// the Run call.
class traceSettings final : public monitoring::StopwatchTraceSettings {
 public:
  traceSettings(measurandType kind, std::string_view stmt, std::span<const Arg> args)
      : kind_(kind), stmt_(stmt), args_(args) {}
  monitoring::KeyValues ConstLogArgs() const override {
    return {{"stmt", std::string(stmt_)}, {"args", FormatArgs(args_)}};
  }
  std::vector<std::string> ConstMetricsFields() const override {
    // Fills the last label, stmt. The two error labels before it come from the outcome that
    // Measure returns.
    return {sevrane::cryptox::Base64Encode(stmt_)};
  }
  std::string EnterLogMsg() const override { return "SQL " + std::string(LogWord(kind_)) + " BEGIN"; }
  std::string LeaveLogMsg() const override { return "SQL " + std::string(LogWord(kind_)) + " END"; }
  std::string ErrorLogMsg() const override { return "SQL " + std::string(LogWord(kind_)) + " ERROR"; }

 private:
  measurandType kind_;
  std::string_view stmt_;
  std::span<const Arg> args_;
};

// What a placeholder of the client begins with before its number; empty for a client that takes "?". The form
// is the client's, not its database's: the SQL Server client that parvex opens numbers them, the direct one
// takes "?".
std::string_view PlaceholderPrefix(std::string_view clientDriverName) {
  // Matched by exact name. "mssql" is absent, so that client keeps "?", while "sqlserver" gets
  // @p1, @p2.
  static constexpr std::pair<std::string_view, std::string_view> kNumbered[] = {
      {"pgx", "$"}, {"postgres", "$"}, {"sqlserver", "@p"}};
  for (const auto& [client, prefix] : kNumbered) {
    if (client == clientDriverName) return prefix;
  }
  return {};
}

// The statement in the client's placeholder form: stmt itself when the client takes "?", else rewritten
// into buf.
std::string_view ForClient(std::string_view clientDriverName, std::string_view stmt, std::string& buf) {
  // The result views either stmt or buf, so the caller must keep both alive until the client call
  // is done. The methods below declare buf in the same lambda as that call.
  if (PlaceholderPrefix(clientDriverName).empty()) return stmt;
  buf = RewritePlaceholders(clientDriverName, stmt);
  return buf;
}

// No error becomes an empty string, so the error fields and labels are present on success too.
std::string ErrorText(const std::optional<platform::Error>& err) {
  return err ? err->Message() : std::string();
}

// The statement context: what one statement or transaction runs with.
struct stmtCtx {
  std::string driverName;
  std::shared_ptr<DB> rwdb;
  std::shared_ptr<DB> rodb;
  // Null outside a transaction. Not owned: it points at the Tx local to RunTx and is valid only
  // while the body runs.
  platform::sql::Tx* tx = nullptr;
  std::shared_ptr<sevrane::metrics::Histogram> histogram;
  // Not owned; the caller's object must last for the operation. Null for statements inside a
  // transaction.
  const TracingContext* tracingCtx = nullptr;
  std::shared_ptr<skelmar::Skelmar> logger;

  // A context for one operation, its logger numbered under key.
  stmtCtx Derive(const TracingContext* tracing, std::string_view key) const {
    // The copy shares the pools and histogram and keeps tx. A context derived from a transaction's
    // therefore logs both tx_id and stmt_id, because With is applied to the logger that already
    // carries the transaction's number.
    stmtCtx c = *this;
    c.tracingCtx = tracing;
    // Without a logger no number is drawn, so a silent session leaves no gaps in the numbers of
    // others.
    if (logger) c.logger = logger->With(key, NextStatementID());
    return c;
  }

  // Runs step under the stopwatch; step(stmtErr, scanErr) fills the statement and scan errors.
  template <class Step>
  void Measure(measurandType kind, std::string_view stmt, std::span<const Arg> args, const Step& step) const {
    // The lambda works on the caller's locals by reference; Exec, Query and QueryRow read their
    // result from those locals once Run has returned.
    monitoring::NewStopWatch(logger, false, histogram).Run(tracingCtx, traceSettings(kind, stmt, args), [&] {
      std::optional<platform::Error> stmtErr, scanErr;
      step(stmtErr, scanErr);
      // Either error makes the operation a failure, which selects the ERROR message instead of
      // END.
      monitoring::StepOutcome outcome{.Failed = stmtErr.has_value() || scanErr.has_value()};
      // The log arguments only for the logger that writes them.
      if (logger) outcome.LogArgs = {{"stmt_error", ErrorText(stmtErr)}, {"scan_error", ErrorText(scanErr)}};
      if (histogram) {
        // The order must follow the first two names in NewSession's Labels. Conversion shortens
        // "UNIQUE constraint failed: items.id" to "UNIQUE constraint failed", which keeps table
        // and column names out of the label; the log arguments above retain the full text. Only
        // the statement error is converted.
        outcome.MetricsFields = {stmtErr ? ConvertConflictError(*stmtErr).Message() : std::string(),
                                 ErrorText(scanErr)};
      }
      return outcome;
    });
  }

  platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx, std::string_view stmt,
                                                   std::span<const Arg> args) const {
    platform::Result<platform::sql::ExecResult> result;
    Measure(measurandType::kExec, stmt, args, [&](auto& stmtErr, auto&) {
      std::string buf;
      const std::string_view q = ForClient(rwdb->DriverName, stmt, buf);
      // Inside a transaction the statement must go through tx, since the pool could run it on
      // another connection, outside the transaction.
      result = tx != nullptr ? tx->ExecContext(ctx, q, args) : rwdb->Pool.ExecContext(ctx, q, args);
      // The original error is recorded and also stays in result, so the caller sees the database's
      // own error.
      if (!result) stmtErr = result.error();
    });
    return result;
  }

  platform::Result<void> Query(const platform::Context& ctx, std::string_view stmt, const ScanRowsFunc& scan,
                               std::span<const Arg> args) const {
    std::optional<platform::Error> failure;
    Measure(measurandType::kQuery, stmt, args, [&](auto& stmtErr, auto& scanErr) {
      std::string buf;
      // The form comes from the read-write handle even when the read-only one runs the query, so
      // both handles must take the same placeholders.
      const std::string_view q = ForClient(rwdb->DriverName, stmt, buf);
      // In a transaction reads use tx as well and so see its own uncommitted writes; otherwise
      // they go to the read-only pool.
      auto rows = tx != nullptr ? tx->QueryContext(ctx, q, args) : rodb->Pool.QueryContext(ctx, q, args);
      if (!rows) {
        // Returning here keeps the callback from running without a result set.
        stmtErr = failure = rows.error();
        return;
      }
      // The rows live until the end of this lambda, so the callback must not keep a reference to
      // them.
      if (auto scanned = scan(*rows); !scanned) scanErr = failure = scanned.error();
    });
    if (failure) return platform::Fail(*failure);
    return {};
  }

  platform::Result<void> QueryRow(const platform::Context& ctx, std::string_view stmt,
                                  const ScanRowFunc& scan, std::span<const Arg> args) const {
    std::optional<platform::Error> failure;
    // There is no statement error to fill here: a Row hands over the statement's failure when it
    // is scanned. The callback must therefore return its scan's result, and a failed statement is
    // counted under scan_error.
    Measure(measurandType::kQueryRow, stmt, args, [&](auto&, auto& scanErr) {
      std::string buf;
      const std::string_view q = ForClient(rwdb->DriverName, stmt, buf);
      platform::sql::Row row =
          tx != nullptr ? tx->QueryRowContext(ctx, q, args) : rodb->Pool.QueryRowContext(ctx, q, args);
      if (auto scanned = scan(row); !scanned) scanErr = failure = scanned.error();
    });
    if (failure) return platform::Fail(*failure);
    return {};
  }
};

// What a transaction's body receives. Each call derives a fresh numbered context from the one
// bound to the open transaction.
class SQLTransactionImpl final : public SQLTransaction {
 public:
  explicit SQLTransactionImpl(const stmtCtx& ctx) : ctx_(ctx) {}

  using SQLTransaction::Exec;
  using SQLTransaction::Query;
  using SQLTransaction::QueryRow;
  platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx, std::string_view stmt,
                                                   std::span<const Arg> args) override {
    // Null tracing leaves the request attribute on the transaction's own records only.
    return ctx_.Derive(nullptr, "stmt_id").Exec(ctx, stmt, args);
  }
  platform::Result<void> Query(const platform::Context& ctx, std::string_view stmt, const ScanRowsFunc& scan,
                               std::span<const Arg> args) override {
    return ctx_.Derive(nullptr, "stmt_id").Query(ctx, stmt, scan, args);
  }
  platform::Result<void> QueryRow(const platform::Context& ctx, std::string_view stmt,
                                  const ScanRowFunc& scan, std::span<const Arg> args) override {
    return ctx_.Derive(nullptr, "stmt_id").QueryRow(ctx, stmt, scan, args);
  }

 private:
  // A reference to RunTx's local, so the body must not keep the handle after it returns.
  const stmtCtx& ctx_;
};

// Each operation derives its own context from root_ and leaves root_ unchanged, which is what lets
// threads share a session.
class SQLSessionImpl final : public SQLSession {
 public:
  explicit SQLSessionImpl(stmtCtx root) : root_(std::move(root)) {}

  platform::Result<void> Close() override {
    // With one shared pool both lines close the same pool, so the second relies on closing a
    // closed pool being a success.
    PLATFORM_TRY(root_.rwdb->Pool.Close());
    return root_.rodb->Pool.Close();
  }

  using SQLSession::Exec;
  using SQLSession::Query;
  using SQLSession::QueryRow;
  platform::Result<platform::sql::ExecResult> Exec(const platform::Context& ctx,
                                                   const TracingContext* tracing, std::string_view stmt,
                                                   std::span<const Arg> args) override {
    return root_.Derive(tracing, "stmt_id").Exec(ctx, stmt, args);
  }
  platform::Result<void> Query(const platform::Context& ctx, const TracingContext* tracing,
                               std::string_view stmt, const ScanRowsFunc& scan,
                               std::span<const Arg> args) override {
    return root_.Derive(tracing, "stmt_id").Query(ctx, stmt, scan, args);
  }
  platform::Result<void> QueryRow(const platform::Context& ctx, const TracingContext* tracing,
                                  std::string_view stmt, const ScanRowFunc& scan,
                                  std::span<const Arg> args) override {
    return root_.Derive(tracing, "stmt_id").QueryRow(ctx, stmt, scan, args);
  }

  platform::Result<void> Transact(const platform::Context& ctx, const TracingContext* tracing,
                                  std::string_view name, const TransactFunc& body) override {
    // The transaction draws its number before its statements do: with no other activity,
    // transaction 10 has statements 11, 12 and so on.
    stmtCtx txCtx = root_.Derive(tracing, "tx_id");
    std::optional<platform::Error> outcome;
    // The transaction's name stands where a statement would, in the log and in the stmt label,
    // with an empty argument list.
    txCtx.Measure(measurandType::kTX, name, {},
                  [&](auto& stmtErr, auto&) { RunTx(ctx, txCtx, body, stmtErr, outcome); });
    if (outcome) return platform::Fail(*outcome);
    return {};
  }

  platform::Result<void> TransactStatement(const platform::Context& ctx, const TracingContext* tracing,
                                           std::string_view name, std::string_view stmt,
                                           const ScanRowFunc& scan, std::span<const Arg> args) override {
    // No BeginTx is sent. The two nested contexts only produce the records and observations of a
    // transaction with one statement in it.
    stmtCtx txCtx = root_.Derive(tracing, "tx_id");
    std::optional<platform::Error> outcome;
    txCtx.Measure(measurandType::kTX, name, {}, [&](auto& stmtErr, auto&) {
      stmtCtx one = txCtx.Derive(nullptr, "stmt_id");
      // QueryRow reads from rodb when tx is null, so this copy points rodb at the read-write
      // handle.
      one.rodb = one.rwdb;  // a write
      // One failure is recorded twice: as scan_error by the inner statement and as stmt_error by
      // the enclosing transaction.
      if (auto done = one.QueryRow(ctx, stmt, scan, args); !done) stmtErr = outcome = done.error();
    });
    if (outcome) return platform::Fail(*outcome);
    return {};
  }

 private:
  // Begins on the read-write handle, runs body, rolls back on its error and commits otherwise; the outcome
  // goes to stmtErr and outcome.
  static void RunTx(const platform::Context& ctx, const stmtCtx& txCtx, const TransactFunc& body,
                    std::optional<platform::Error>& stmtErr, std::optional<platform::Error>& outcome) {
    auto tx = txCtx.rwdb->Pool.BeginTx(ctx);
    if (!tx) {
      // A failed begin ends here; the body does not run and there is nothing to roll back.
      stmtErr = outcome = tx.error();
      return;
    }
    // A separate copy, so the outer context that Measure is using stays unbound. tx, bound and
    // handle must be declared in this order, as each refers to the one before.
    stmtCtx bound = txCtx;
    bound.tx = &*tx;
    SQLTransactionImpl handle(bound);
    if (auto done = body(handle); !done) {
      (void)tx->Rollback();
      // Reports the body's error; the result of the rollback is dropped so that it cannot replace
      // the cause.
      stmtErr = outcome = done.error();
      return;
    }
    // A failed commit fails the whole operation even though the body succeeded.
    if (auto committed = tx->Commit(); !committed) stmtErr = outcome = committed.error();
  }

  // Its tx stays null; only the copy made in RunTx is bound to a transaction.
  stmtCtx root_;
};

}  // namespace

std::shared_ptr<SQLSession> NewSession(std::string driverName, DBConnection conn,
                                       const std::string& serviceName, const std::string& nodeID,
                                       const std::shared_ptr<sevrane::metrics::MetricsFactory>& factory,
                                       std::shared_ptr<skelmar::Skelmar> logger) {
  // The session shares ownership of the handles with whoever else holds them, but its Close closes
  // the pools for all of them.
  stmtCtx root{
      .driverName = std::move(driverName), .rwdb = conn.RwDB, .rodb = conn.RoDB, .logger = std::move(logger)};
  // Without a factory the histogram stays null, and Measure then skips building the error labels.
  if (factory) {
    // Label values are passed by position, so this order must match Measure's MetricsFields
    // followed by ConstMetricsFields.
    root.histogram = factory->NewSummary({.Name = "sql_request_duration_seconds",
                                          .Help = "A summary of SQL request durations.",
                                          .ConstLabels = {{"service_name", serviceName}, {"node_id", nodeID}},
                                          .Labels = {"stmt_error", "scan_error", "stmt"}});
  }
  return std::make_shared<SQLSessionImpl>(std::move(root));
}

platform::Error ConvertConflictError(const platform::Error& err) {
  // Depends on the kind of the error, not its text; an error that merely reads the same is
  // returned as it is.
  return platform::sql::drivers::IsUniqueViolation(err) ? ErrUniqueConstraintFailed : err;
}

std::string RewritePlaceholders(std::string_view clientDriverName, std::string_view stmt) {
  const std::string_view prefix = PlaceholderPrefix(clientDriverName);
  if (prefix.empty()) return std::string(stmt);
  std::string out;
  // Room for growth: "$1" is one character longer than "?", and "@p1" two, so eight single-digit
  // "$" placeholders or four "@p" ones fit. Beyond that the string grows by itself.
  out.reserve(stmt.size() + 8);
  int n = 0;
  for (const char c : stmt) {
    if (c == '?') {
      out += prefix;
      // Numbering starts at 1 and follows the order in the text: "a = ? AND b = ?" becomes "a = $1
      // AND b = $2". Arguments must be passed in that same order.
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace keshlin::storage::sql::sqlcontext
