/*
 * Wraps a database driver so that its calls leave spans, metrics and log lines. A connector opens
 * driver connections and wraps them; connections hand out wrapped statements, transactions and
 * rows, which share one settings object. Each instrumented call goes through a Call helper: it
 * starts a span or takes a start time, runs the driver, adds the status code and error, and then
 * ends the span and records metrics. A connection remembers the span of its transaction so that
 * statements can link to it, and forgets it on session reset. Where the driver lacks a capability,
 * the wrapper answers ErrSkip, falls back to a plain form or reports a neutral result.
 */
#include "parvex/detail/wrappers.h"

#include <algorithm>
#include <chrono>

#include "platform/format.h"
#include "platform/text.h"

namespace parvex {

namespace tel = platform::telemetry;
namespace drv = platform::sql::driver;
using platform::Context;
using platform::Result;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Call keeps a reference to its context, so the methods without one need a context that outlives
// them. A temporary would leave that reference dangling.
const Context& Empty() {
  static const Context ctx = Context::Background();
  return ctx;
}

// A group without a key has its members written in its place: the call's attributes as they are.
void Emit(skelmar::Skelmar& log, const Context& ctx, skelmar::Level level, std::string_view msg,
          std::vector<skelmar::Attr> attrs) {
  log.Log(ctx, level, msg, skelmar::Attr{"", skelmar::Value::OfGroup(std::move(attrs))});
}

// The view has separate places for named and plain values; the one that does not apply stays
// empty.
ArgsView FromNamed(std::span<const drv::NamedValue> args) { return ArgsView{args, {}, {}}; }
ArgsView FromPlain(std::span<const platform::sql::Value> args) { return ArgsView{{}, args, {}}; }

// The start instant of a call: the steady clock for the duration metric, the wall clock for a span that
// starts before it is created. Read only when something records them.
struct Start {
  // With metering or tracing off the matching field holds a default time, which must not be used
  // as a real instant.
  explicit Start(const observability& o)
      : steady(o.metering ? SteadyClock::now() : SteadyClock::time_point()),
        wall(o.tracing ? std::chrono::system_clock::now() : platform::Time()) {}
  // A steady clock does not jump when the system time is changed, so durations cannot turn
  // negative.
  SteadyClock::time_point steady;
  platform::Time wall;
};

// One wrapped call: its attribute set, metric attributes, span and start instant. The attribute set is made
// when something first reads it (a recording span, a metric, a log line that is written).
class Call {
 public:
  // ctx, method, query and the arguments' storage outlive the call.
  Call(const shared& s, const Context& ctx, std::string_view method, std::string_view query, ArgsView args,
       std::optional<Start> start = std::nullopt)
      : s_(s),
        ctx_(ctx),
        method_(method),
        query_(query),
        args_(std::move(args)),
        t0_(start ? start->steady : Start(*s.obs).steady),
        wall0_(start ? start->wall : platform::Time()) {}

  // The arguments are moved into the first generate call, and the stored result answers later
  // ones. They must not be read from args_ after that.
  parvexAttributes& attrs() {
    if (!attrs_) attrs_.emplace(s_.attrManager->generate(ctx_, method_, query_, std::move(args_)));
    return *attrs_;
  }
  // Before StartSpan this is the background context, so methods that start no span pass their own
  // context to the log.
  const Context& spanCtx() const { return spanCtx_; }
  const std::shared_ptr<tel::Span>& span() const { return span_; }
  // This is a copy that callers may extend, for example with a status code, without changing the
  // attribute set itself. Additions must come before RecordMetrics.
  std::vector<tel::KeyValue>& metrics() {
    if (!metrics_) metrics_ = attrs().metricAttributes();
    return *metrics_;
  }

  // The span's name comes from text (a statement or a method) by the span-name rule.
  void StartSpan(const Context& parent, std::string_view text, std::vector<tel::Link> links = {},
                 bool fromEntry = false, std::string_view prefix = {}) {
    tel::SpanStartOptions o;
    o.kind = tel::SpanKind::kClient;
    // With tracing off, attributes and name are not worked out, but the tracer is still asked, so
    // the span and its context are set either way.
    if (s_.obs->tracing) {
      const auto& ta = attrs().traceAttributes();
      o.attributes.assign(ta.begin(), ta.end());
      o.links = std::move(links);
    }
    // Moves the start back to the instant taken before the driver call. This needs a Call that was
    // built with a Start; otherwise the stored wall time is just a default value.
    if (fromEntry) o.start_time = wall0_;
    // A prefix of "prepare " before "update fake" gives "prepare update fake".
    const std::string name = s_.obs->tracing ? std::string(prefix) + newSpanName(s_.dsn.get(), text) : std::string();
    std::tie(spanCtx_, span_) = s_.obs->tracer->Start(parent, name, o);
  }

  // A TRACE line, or a DEBUG line that reports a statement (needs logQueries).
  void Line(const Context& ctx, skelmar::Level level, std::string_view msg) {
    if (level == skelmar::LevelDebug && !s_.obs->logQueries) return;
    auto& log = *s_.obs->skelmar;
    // The level is tested before the attributes are built, so a suppressed line does not cause
    // them to be generated.
    if (!log.Enabled(ctx, level)) return;
    Emit(log, ctx, level, msg, attrs().logAttributes());
  }

  // Failures are written at ERROR level even when statement logging is off.
  void FailureLine(const Context& ctx, std::string_view msg, const platform::Error& err) {
    auto& log = *s_.obs->skelmar;
    if (!log.Enabled(ctx, skelmar::LevelError)) return;
    // A copy, so the error is added to this line alone and not to the stored attributes.
    auto attrs = this->attrs().logAttributes();
    attrs.push_back({"error", skelmar::Value(err.Message())});
    Emit(log, ctx, skelmar::LevelError, msg, std::move(attrs));
  }

  // The database's code of err on the span and/or in the metric attributes.
  void StatusCode(const platform::Error& err, bool onSpan, bool onMetrics) {
    const std::string code = s_.errManager.getStatusCode(err);
    // An empty code means that the error has none to report, and then no attribute is added.
    if (code.empty()) return;
    if (onSpan && span_) span_->SetAttributes({tel::String("db.response.status_code", code)});
    // Must run before the metrics are recorded, since the recorded set is built from this list at
    // that point.
    if (onMetrics && s_.obs->metering) metrics().push_back(tel::String("db.response.status_code", code));
  }

  void MarkSpan(const platform::Error& err, std::string_view status) {
    // The plain forms of the connection never start a span, so there may be nothing to mark.
    if (!span_) return;
    span_->RecordError(err);
    span_->SetStatus(tel::StatusCode::kError, status);
  }

  // Without metering nothing is touched, so the metric attributes are not generated either.
  void RecordMetrics(bool duration = true) {
    if (!s_.obs->metering) return;
    // One set serves both instruments, so the call count and the duration land under the same
    // attributes.
    const tel::AttributeSet set(metrics());
    s_.obs->operationCall->Add(1, set);
    if (duration) {
      // Recorded in seconds as a fraction: 250 milliseconds become 0.25.
      s_.obs->operationDuration->Record(std::chrono::duration<double>(SteadyClock::now() - t0_).count(), set);
    }
  }

  // The last step of a call, to be run once, after the status code and the error have been added.
  void Finish() {
    if (span_) span_->End();
    RecordMetrics();
  }

 private:
  // References, not copies: a Call lives on the stack of one method and must not be stored beyond
  // it.
  const shared& s_;
  const Context& ctx_;
  std::string_view method_, query_;
  ArgsView args_;
  std::optional<parvexAttributes> attrs_;
  SteadyClock::time_point t0_;
  platform::Time wall0_;
  std::optional<std::vector<tel::KeyValue>> metrics_;
  Context spanCtx_ = Context::Background();
  std::shared_ptr<tel::Span> span_;
};

// A null type leaves the link without an attribute, as the prepare spans use it.
tel::Link TxLink(const std::shared_ptr<tel::Span>& tx, const char* type) {
  tel::Link l{tx->GetSpanContext(), {}};
  if (type != nullptr) l.attributes.push_back(tel::String("link.type", type));
  return l;
}

// Statement spans link to the open transaction, which links back.
std::vector<tel::Link> StatementLinks(const std::shared_ptr<tel::Span>& txSpan) {
  // Outside a transaction there is no span to point to.
  if (!txSpan) return {};
  return {TxLink(txSpan, "transaction")};
}

void BackLink(const std::shared_ptr<tel::Span>& txSpan, const Call& call) {
  // The link needs the statement's span context, so this runs after StartSpan. It does nothing
  // outside a transaction.
  if (txSpan && call.span()) txSpan->AddLink(TxLink(call.span(), "transaction query"));
}

// Wraps the driver's rows under one span that stays open while they are read and ends in Close.
// The optional interfaces are always offered, with a neutral answer where the driver lacks one.
class rows final : public drv::Rows,
                   public drv::RowsColumnCount,
                   public drv::RowsNextResultSet,
                   public drv::RowsColumnTypeDatabaseTypeName,
                   public drv::RowsColumnTypeLength,
                   public drv::RowsColumnTypeNullable,
                   public drv::RowsColumnTypePrecisionScale {
 public:
  rows(std::shared_ptr<const shared> s, std::unique_ptr<drv::Rows> r, std::shared_ptr<tel::Span> span, Context ctx)
      : s_(std::move(s)),
        rows_(std::move(r)),
        columnCount_(dynamic_cast<drv::RowsColumnCount*>(rows_.get())),
        span_(std::move(span)),
        ctx_(std::move(ctx)) {}
  // Ends the span even if the reader never closed the rows. After an explicit Close this has no
  // effect, and the result is dropped because a destructor cannot return it.
  ~rows() override { (void)Close(); }

  std::vector<std::string> Columns() override { return names(); }

  int ColumnCount() override {
    // The driver's own count avoids building the list of names when it is available.
    if (columnCount_ != nullptr) return columnCount_->ColumnCount();
    return static_cast<int>(names().size());
  }

  Result<void> Next(std::span<platform::sql::Value> dest) override {
    // Steps are recorded as events on the one span, so a long result does not create a span per
    // row. The span pointer must therefore be set.
    span_->AddEvent("rows.next");
    Call call(*s_, ctx_, "rows.next", "", {});
    call.Line(ctx_, skelmar::LevelTrace, "rows next...");
    auto r = rows_->Next(dest);
    if (!r) {
      // The end of the rows is the normal way out, so it is neither logged as a failure nor marked
      // nor counted.
      if (platform::Is(r.error(), drv::ErrEndOfRows)) return r;
      call.FailureLine(ctx_, "error during rows next", r.error());
      span_->RecordError(r.error());
      span_->SetStatus(tel::StatusCode::kError, "rows.next error");
      return r;
    }
    // Counted before logging, so the first row has index 1 and the total on the span matches the
    // rows delivered.
    ++resultCount_;
    logResults(call, dest);
    return {};
  }

  Result<void> Close() override {
    if (closed_) return {};
    // Set before the driver is called, so the driver's rows are closed once even if that fails. A
    // second Close returns success and does not repeat the error.
    closed_ = true;
    span_->AddEvent("rows.close");
    Call call(*s_, ctx_, "rows.close", "", {});
    call.Line(ctx_, skelmar::LevelTrace, "rows close...");
    auto r = rows_->Close();
    if (!r) {
      call.FailureLine(ctx_, "error during rows close", r.error());
      span_->RecordError(r.error());
      span_->SetStatus(tel::StatusCode::kError, "rows.close error");
    }
    // The total has to be set before End, because an ended span takes no more attributes.
    if (span_->IsRecording()) span_->SetAttributes({tel::Int64("db.response.returned_rows", resultCount_)});
    // Runs after a failed close as well, so the span is still delivered with its error.
    span_->End();
    return r;
  }

  // One result set is offered whatever the driver supports; NextResultSet agrees by reporting the
  // end at once.
  bool HasNextResultSet() override { return false; }
  Result<void> NextResultSet() override { return platform::Fail(drv::ErrEndOfRows); }

  std::string ColumnTypeDatabaseTypeName(int index) override {
    // The capability is asked for by cast on each call. An empty text, like the missing values in
    // the methods below, says that the type detail is unknown.
    if (auto* d = dynamic_cast<drv::RowsColumnTypeDatabaseTypeName*>(rows_.get())) {
      return d->ColumnTypeDatabaseTypeName(index);
    }
    return "";
  }
  std::optional<std::int64_t> ColumnTypeLength(int index) override {
    if (auto* d = dynamic_cast<drv::RowsColumnTypeLength*>(rows_.get())) return d->ColumnTypeLength(index);
    return std::nullopt;
  }
  std::optional<bool> ColumnTypeNullable(int index) override {
    if (auto* d = dynamic_cast<drv::RowsColumnTypeNullable*>(rows_.get())) return d->ColumnTypeNullable(index);
    return std::nullopt;
  }
  std::optional<drv::PrecisionScale> ColumnTypePrecisionScale(int index) override {
    if (auto* d = dynamic_cast<drv::RowsColumnTypePrecisionScale*>(rows_.get())) {
      return d->ColumnTypePrecisionScale(index);
    }
    return std::nullopt;
  }

 private:
  void logResults(Call& call, std::span<const platform::sql::Value> values) {
    if (values.empty() || !s_->obs->logResults) return;
    auto& log = *s_->obs->skelmar;
    // Checked before the values are converted, since this runs for each row.
    if (!log.Enabled(ctx_, skelmar::LevelDebug)) return;
    auto attrs = call.attrs().logAttributes();
    attrs.push_back({"parvex_query_result", skelmar::Value(true)});
    attrs.push_back({"index", skelmar::Value(resultCount_)});
    std::vector<skelmar::Attr> group;
    const auto& columns = names();
    for (std::size_t i = 0; i < values.size(); ++i) {
      // If the driver gives fewer names than values, the position from 0 becomes the key: with two
      // names, the third value is keyed "2".
      std::string column = i < columns.size() ? columns[i] : std::to_string(i);
      // A black-listed column stays masked in result lines as in argument lists.
      const bool masked = std::any_of(s_->obs->blacklist.begin(), s_->obs->blacklist.end(), [&](const auto& name) {
        // Both sides are lower-cased, so a listed Secret also covers the column secret.
        return platform::text::ToLower(name) == platform::text::ToLower(column);
      });
      // The name is moved into the entry here, so the blacklist test above has to come first.
      group.push_back({std::move(column), masked ? skelmar::Value("*") : LogValue(values[i])});
    }
    attrs.push_back({"values", skelmar::Value::OfGroup(std::move(group))});
    Emit(log, ctx_, skelmar::LevelDebug, "parvex query results", std::move(attrs));
  }

  // The driver's column names, asked for once.
  const std::vector<std::string>& names() {
    // Kept because each logged row needs the names again.
    if (!columns_) columns_ = rows_->Columns();
    return *columns_;
  }

  // Shared ownership keeps the driver and the settings alive for as long as these rows exist.
  std::shared_ptr<const shared> s_;
  // Declared before the pointer below, which is taken from it during construction; members are
  // initialized in the order of declaration.
  std::unique_ptr<drv::Rows> rows_;
  drv::RowsColumnCount* columnCount_;  // the driver rows' own count, looked up once
  std::shared_ptr<tel::Span> span_;
  Context ctx_;
  std::int64_t resultCount_ = 0;
  std::optional<std::vector<std::string>> columns_;
  bool closed_ = false;
};

// Starts the span for a result set as a child of the span in ctx and passes it on to the wrapper.
// The caller should run it while the query's own span is still open.
std::unique_ptr<drv::Rows> newRows(const Context& ctx, std::unique_ptr<drv::Rows> driverRows,
                                   const std::shared_ptr<const shared>& s,
                                   const std::shared_ptr<tel::Span>& txSpan) {
  Call call(*s, ctx, "rows", "", {});
  call.StartSpan(ctx, "rows", StatementLinks(txSpan));
  call.Line(call.spanCtx(), skelmar::LevelTrace, "rows...");
  // Only the call is counted. The reading has not begun, so there is no duration to record, and
  // Finish is not used because the span must stay open.
  call.RecordMetrics(false);
  // The wrapper takes its own share of the span and its own context, since the local Call ends
  // here.
  return std::make_unique<rows>(s, std::move(driverRows), call.span(), call.spanCtx());
}

// Wraps a prepared statement together with its text, which the driver no longer needs but the span
// names and attributes do. It also keeps the transaction span that was current when it was
// prepared.
class stmt final : public drv::Stmt,
                   public drv::StmtExecContext,
                   public drv::StmtQueryContext,
                   public drv::NamedValueChecker {
 public:
  stmt(std::shared_ptr<const shared> s, std::unique_ptr<drv::Stmt> st, std::string query,
       std::shared_ptr<tel::Span> txSpan)
      : s_(std::move(s)),
        stmt_(std::move(st)),
        execContext_(dynamic_cast<drv::StmtExecContext*>(stmt_.get())),
        queryContext_(dynamic_cast<drv::StmtQueryContext*>(stmt_.get())),
        checker_(dynamic_cast<drv::NamedValueChecker*>(stmt_.get())),
        query_(std::move(query)),
        txSpan_(std::move(txSpan)) {}

  Result<void> Close() override { return stmt_->Close(); }
  int NumInput() override { return stmt_->NumInput(); }
  // The plain forms go straight to the driver and leave no record.
  Result<drv::ExecResult> Exec(std::span<const platform::sql::Value> args) override { return stmt_->Exec(args); }
  Result<std::unique_ptr<drv::Rows>> Query(std::span<const platform::sql::Value> args) override {
    return stmt_->Query(args);
  }

  Result<void> CheckNamedValue(drv::NamedValue& value) override {
    if (checker_ != nullptr) return checker_->CheckNamedValue(value);
    // ErrSkip instead of success tells the caller that nothing was checked.
    return platform::Fail(drv::ErrSkip);
  }

  Result<drv::ExecResult> ExecContext(const Context& ctx, std::span<const drv::NamedValue> args) override {
    Call call(*s_, ctx, "stmt.exec", query_, FromNamed(args));
    // Here the span can start before the driver is called: a statement does not give the call back
    // to be tried another way, as a connection does.
    call.StartSpan(ctx, query_, StatementLinks(txSpan_));
    BackLink(txSpan_, call);
    call.Line(call.spanCtx(), skelmar::LevelDebug, "exec stmt with context...");
    // The lambda is used only if the driver statement has no context-taking form.
    auto r = run<drv::ExecResult>(call, args, true, [&](std::span<const platform::sql::Value> v) {
      return stmt_->Exec(v);
    });
    call.Finish();
    return r;
  }

  Result<std::unique_ptr<drv::Rows>> QueryContext(const Context& ctx, std::span<const drv::NamedValue> args) override {
    Call call(*s_, ctx, "stmt.query", query_, FromNamed(args));
    call.StartSpan(ctx, query_, StatementLinks(txSpan_));
    BackLink(txSpan_, call);
    call.Line(call.spanCtx(), skelmar::LevelDebug, "query stmt with context...");
    auto r = run<std::unique_ptr<drv::Rows>>(call, args, false, [&](std::span<const platform::sql::Value> v) {
      return stmt_->Query(v);
    });
    // The rows are wrapped before Finish, so their span opens under a query span that has not
    // ended. A failed query gets no rows span.
    if (r) r = newRows(call.spanCtx(), std::move(*r), s_, txSpan_);
    call.Finish();
    return r;
  }

 private:
  // The driver's context-taking form, or its plain form after the refusals the plain form calls for.
  template <class T, class Plain>
  Result<T> run(Call& call, std::span<const drv::NamedValue> args, bool exec, Plain plain) {
    const bool query = !exec;
    const char* failureLine = exec ? "error during exec stmt with context" : "error during query stmt with context";
    const char* status = exec ? "stmt.exec error" : "stmt.query error";
    // A starting value that one of the branches below replaces.
    Result<T> r = platform::Fail(drv::ErrSkip);
    // The result type decides at compile time which interface applies, since each of them returns
    // its own type.
    if constexpr (std::is_same_v<T, drv::ExecResult>) {
      if (execContext_ != nullptr) r = execContext_->ExecContext(call.spanCtx(), args);
    } else {
      if (queryContext_ != nullptr) r = queryContext_->QueryContext(call.spanCtx(), args);
    }
    // Decided by the capability and not by the result, so an error from the context-taking form is
    // never retried with the plain one.
    const bool hasContextForm = exec ? execContext_ != nullptr : queryContext_ != nullptr;
    if (!hasContextForm) {
      std::vector<platform::sql::Value> values;
      for (const auto& a : args) {
        // Plain values carry no names, so the first named argument ends the call before the driver
        // sees it. Dropping the name could bind the value to the wrong placeholder.
        if (!a.Name.empty()) {
          call.FailureLine(call.spanCtx(), failureLine, errNamedParams);
          call.MarkSpan(errNamedParams, status);
          return platform::Fail(errNamedParams);
        }
        values.push_back(a.Value);
      }
      // The plain form cannot be told of a cancellation, so the context is checked just before it.
      // An exec logs and marks the error, while a query returns it without either.
      if (auto err = call.spanCtx().Err()) {
        if (!query) {
          call.FailureLine(call.spanCtx(), failureLine, *err);
          call.MarkSpan(*err, status);
        }
        return platform::Fail(*err);
      }
      r = plain(values);
    }
    if (!r) {
      // Before the caller's Finish, so that the code reaches both the span and the metric series.
      call.StatusCode(r.error(), true, true);
      call.FailureLine(call.spanCtx(), failureLine, r.error());
      call.MarkSpan(r.error(), status);
    }
    return r;
  }

  std::shared_ptr<const shared> s_;
  // Owns the driver statement. The three pointers after it refer into the same object and rely on
  // being declared later.
  std::unique_ptr<drv::Stmt> stmt_;
  drv::StmtExecContext* execContext_;
  drv::StmtQueryContext* queryContext_;
  drv::NamedValueChecker* checker_;
  std::string query_;
  // Empty for a statement prepared outside a transaction. It is fixed at construction, so a later
  // begin or reset on the connection does not change it.
  std::shared_ptr<tel::Span> txSpan_;
};

// Wraps a driver transaction and ends the transaction span, which BeginTx opened and which reaches
// this class inside the context.
class tx final : public drv::Tx {
 public:
  tx(std::shared_ptr<const shared> s, std::unique_ptr<drv::Tx> t, Context ctx)
      : s_(std::move(s)), tx_(std::move(t)), ctx_(std::move(ctx)) {}
  Result<void> Commit() override { return end(true); }
  Result<void> Rollback() override { return end(false); }

 private:
  Result<void> end(bool commit) {
    const char* method = commit ? "tx.commit" : "tx.rollback";
    const char* status = commit ? "tx.commit error" : "tx.rollback error";
    // The transaction span itself. The span started below for the commit or rollback becomes its
    // child.
    auto x = tel::SpanFromContext(ctx_);
    Call call(*s_, ctx_, method, "", {});
    call.StartSpan(ctx_, method);
    call.Line(call.spanCtx(), skelmar::LevelTrace, commit ? "commit..." : "rollback...");
    auto r = commit ? tx_->Commit() : tx_->Rollback();
    if (!r) {
      call.StatusCode(r.error(), true, true);
      call.FailureLine(call.spanCtx(), commit ? "error during commit" : "error during rollback", r.error());
      call.MarkSpan(r.error(), status);
      // The transaction span gets the error with the failing step in front, while the child span
      // gets it unchanged.
      x->RecordError(platform::Errorf(commit ? "tx.commit: %w" : "tx.rollback: %w", r.error()));
      x->SetStatus(tel::StatusCode::kError, status);
    }
    call.Finish();
    // After the child has finished, and also when the driver failed, because the transaction is
    // over for its user in both cases.
    x->End();
    return r;
  }

  std::shared_ptr<const shared> s_;
  std::unique_ptr<drv::Tx> tx_;
  Context ctx_;
};

// Wraps a driver connection and offers each optional capability, whether or not the driver has it.
// A missing direct exec or query is answered with ErrSkip, on which the caller goes on to prepare
// a statement instead.
class conn final : public drv::Conn,
                   public drv::Pinger,
                   public drv::ExecerContext,
                   public drv::Execer,
                   public drv::QueryerContext,
                   public drv::Queryer,
                   public drv::ConnPrepareContext,
                   public drv::ConnBeginTx,
                   public drv::SessionResetter,
                   public drv::Validator,
                   public drv::NamedValueChecker {
 public:
  // The casts run once per connection, and a null pointer stands for a missing capability. They
  // read conn_, so it has to be initialized before them.
  conn(std::shared_ptr<const shared> s, std::unique_ptr<drv::Conn> c)
      : s_(std::move(s)),
        conn_(std::move(c)),
        pinger_(dynamic_cast<drv::Pinger*>(conn_.get())),
        execer_(dynamic_cast<drv::Execer*>(conn_.get())),
        queryer_(dynamic_cast<drv::Queryer*>(conn_.get())),
        execerContext_(dynamic_cast<drv::ExecerContext*>(conn_.get())),
        queryerContext_(dynamic_cast<drv::QueryerContext*>(conn_.get())),
        prepareContext_(dynamic_cast<drv::ConnPrepareContext*>(conn_.get())),
        beginTx_(dynamic_cast<drv::ConnBeginTx*>(conn_.get())),
        resetter_(dynamic_cast<drv::SessionResetter*>(conn_.get())),
        validator_(dynamic_cast<drv::Validator*>(conn_.get())) {}

  Result<std::unique_ptr<drv::Tx>> Begin() override { return conn_->Begin(); }
  Result<void> Close() override { return conn_->Close(); }

  Result<void> Ping(const Context& ctx) override {
    auto* p = pinger_;
    // A driver that cannot ping counts as alive, and no span or metric claims that a ping took
    // place.
    if (p == nullptr) return {};
    Call call(*s_, ctx, "conn.ping", "", {});
    call.StartSpan(ctx, "conn.ping");
    call.Line(call.spanCtx(), skelmar::LevelTrace, "ping...");
    // The driver gets the span's context, so work it traces itself appears below this span.
    auto r = p->Ping(call.spanCtx());
    if (!r) {
      call.FailureLine(call.spanCtx(), "error during ping", r.error());
      call.MarkSpan(r.error(), "conn.ping error");
    }
    call.Finish();
    return r;
  }

  Result<drv::ExecResult> Exec(std::string_view query, std::span<const platform::sql::Value> args) override {
    auto* e = execer_;
    if (e == nullptr) return platform::Fail(drv::ErrSkip);
    // The time is taken first but the Call is made only after the driver has answered. A driver
    // that declines with ErrSkip thus leaves no span, metric or log line for an attempt that did
    // not run.
    const Start start(*s_->obs);
    auto r = e->Exec(query, args);
    if (!r && platform::Is(r.error(), drv::ErrSkip)) return r;
    Call call(*s_, Empty(), "conn.exec", query, FromPlain(args), start);
    plainOutcome(call, r, "exec...", "error during exec");
    return r;
  }

  Result<std::unique_ptr<drv::Rows>> Query(std::string_view query, std::span<const platform::sql::Value> args) override {
    auto* q = queryer_;
    if (q == nullptr) return platform::Fail(drv::ErrSkip);
    const Start start(*s_->obs);
    auto r = q->Query(query, args);
    if (!r && platform::Is(r.error(), drv::ErrSkip)) return r;
    Call call(*s_, Empty(), "conn.query", query, FromPlain(args), start);
    plainOutcome(call, r, "exec query...", "error during query");
    // No context was given, so the rows span has no parent from the caller and no link to a
    // transaction.
    if (r) r = newRows(Empty(), std::move(*r), s_, nullptr);
    return r;
  }

  Result<drv::ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                      std::span<const drv::NamedValue> args) override {
    auto* e = execerContext_;
    if (e == nullptr) return platform::Fail(drv::ErrSkip);
    const Start start(*s_->obs);
    // The driver gets the caller's context, not the span's, because the span does not exist until
    // it is known that the call was not skipped.
    auto r = e->ExecContext(ctx, query, args);
    if (!r && platform::Is(r.error(), drv::ErrSkip)) return r;
    Call call(*s_, ctx, "conn.exec", query, FromNamed(args), start);
    contextOutcome(call, ctx, query, r, "exec with context...", "error during exec with context", "conn.exec error");
    return r;
  }

  Result<std::unique_ptr<drv::Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                  std::span<const drv::NamedValue> args) override {
    auto* q = queryerContext_;
    if (q == nullptr) return platform::Fail(drv::ErrSkip);
    const Start start(*s_->obs);
    auto r = q->QueryContext(ctx, query, args);
    if (!r && platform::Is(r.error(), drv::ErrSkip)) return r;
    Call call(*s_, ctx, "conn.query", query, FromNamed(args), start);
    contextOutcome(call, ctx, query, r, "query with context...", "error during query with context",
                   "conn.query error", [&](std::unique_ptr<drv::Rows> rows) {
                     // Runs inside contextOutcome after the span has started, so spanCtx is the
                     // query's and the rows become its child.
                     return newRows(call.spanCtx(), std::move(rows), s_, txSpan_);
                   });
    return r;
  }

  Result<std::unique_ptr<drv::Stmt>> Prepare(std::string_view query) override {
    Call call(*s_, Empty(), "conn.prepare", query, {});
    // This form has no span, so lines go out on the empty context and the status code goes to the
    // metrics alone.
    call.Line(Empty(), skelmar::LevelDebug, "prepare with context...");
    auto r = conn_->Prepare(query);
    if (!r) {
      call.StatusCode(r.error(), false, true);
      call.FailureLine(Empty(), "error during prepare with context", r.error());
    }
    call.RecordMetrics();
    if (!r) return r;
    // The text is copied because the view belongs to the caller, while the statement may be used
    // much later.
    return std::unique_ptr<drv::Stmt>(std::make_unique<stmt>(s_, std::move(*r), std::string(query), txSpan_));
  }

  Result<std::unique_ptr<drv::Stmt>> PrepareContext(const Context& ctx, std::string_view query) override {
    Call call(*s_, ctx, "conn.prepare", query, {});
    std::vector<tel::Link> links;
    // The prepare points to the transaction without a link type, and the transaction gets no link
    // back.
    if (txSpan_) links.push_back(TxLink(txSpan_, nullptr));
    call.StartSpan(ctx, query, std::move(links), false, "prepare ");
    call.Line(call.spanCtx(), skelmar::LevelDebug, "prepare with context...");
    Result<std::unique_ptr<drv::Stmt>> r = platform::Fail(drv::ErrSkip);
    if (auto* p = prepareContext_) {
      r = p->PrepareContext(call.spanCtx(), query);
    } else {
      r = conn_->Prepare(query);
      if (r) {
        // The plain prepare takes no context, so a cancellation is noticed only afterwards. The
        // new statement must then be closed, as nobody else will receive it.
        if (auto err = call.spanCtx().Err()) {
          auto closed = (*r)->Close();
          // If closing works, the cancellation is the error; if it fails, the close error takes
          // its place and follows the common failure path below.
          r = closed ? Result<std::unique_ptr<drv::Stmt>>(platform::Fail(*err))
                     : Result<std::unique_ptr<drv::Stmt>>(platform::Fail(std::move(closed).error()));
          if (closed) {
            // A cancellation is not a database error, so it is logged and marked without asking
            // for a status code. The call is finished here, and the early return keeps the steps
            // below from doing so again.
            call.FailureLine(call.spanCtx(), "error during prepare with context", *err);
            call.MarkSpan(*err, "conn.prepare error");
            call.Finish();
            return r;
          }
        }
      }
    }
    if (!r) {
      call.StatusCode(r.error(), true, true);
      call.FailureLine(call.spanCtx(), "error during prepare with context", r.error());
      call.MarkSpan(r.error(), "conn.prepare error");
    }
    call.Finish();
    if (!r) return r;
    // The statement takes the current transaction span along, so its later executions link to it.
    return std::unique_ptr<drv::Stmt>(std::make_unique<stmt>(s_, std::move(*r), std::string(query), txSpan_));
  }

  // Opens two spans: one for the whole transaction, which outlives this method on success, and a
  // child for the begin step alone. On each failing path the transaction span has to be ended
  // here, since no wrapper is returned that could end it.
  Result<std::unique_ptr<drv::Tx>> BeginTx(const Context& ctx, const platform::sql::TxOptions& options) override {
    Call txCall(*s_, ctx, "tx", "", {});
    txCall.StartSpan(ctx, "tx");
    // A copy, because the returned transaction keeps this context after txCall is gone.
    const Context ct = txCall.spanCtx();
    // From here on, statements on this connection link to the transaction.
    txSpan_ = txCall.span();
    Call call(*s_, ct, "conn.begin_tx", "", {});
    call.StartSpan(ct, "conn.begin_tx");
    const Context& cb = call.spanCtx();
    // The attributes are those of the transaction, while the context is that of the begin step.
    txCall.Line(cb, skelmar::LevelTrace, "begin tx...");
    auto failed = [&](const platform::Error& err, bool withCode) {
      if (withCode) {
        const std::string code = s_->errManager.getStatusCode(err);
        if (!code.empty()) {
          // Added to the begin call, whose metrics are recorded at the end; txCall records none.
          if (s_->obs->metering) call.metrics().push_back(tel::String("db.response.status_code", code));
          call.span()->SetAttributes({tel::String("db.response.status_code", code)});
          txSpan_->SetAttributes({tel::String("db.response.status_code", code)});
        }
      }
      call.FailureLine(cb, "error during begin tx", err);
      call.MarkSpan(err, "conn.begin_tx error");
      // As in a failed commit, the enclosing span gets the error with the name of the step in
      // front.
      txSpan_->RecordError(platform::Errorf("conn.begin_tx: %w", err));
      txSpan_->SetStatus(tel::StatusCode::kError, "conn.begin_tx error");
      // The pool ends neither a refused nor a failed begin, so the transaction span ends here.
      txSpan_->End();
    };
    Result<std::unique_ptr<drv::Tx>> r = platform::Fail(drv::ErrSkip);
    if (auto* b = beginTx_) {
      r = b->BeginTx(cb, options);
      if (!r) failed(r.error(), true);
    } else if (options.Isolation != platform::sql::IsolationLevel::kDefault || options.ReadOnly) {
      // The plain Begin cannot pass options on, so anything but the defaults is refused instead of
      // being silently ignored. A serializable, read-only request reports the isolation level.
      r = platform::Fail(options.Isolation != platform::sql::IsolationLevel::kDefault ? errNonDefaultIsolation
                                                                                      : errReadOnlyTx);
      // The refusal comes from the wrapper, so there is no database code to look up.
      failed(r.error(), false);
    } else {
      r = conn_->Begin();
      if (!r) {
        failed(r.error(), true);
      } else if (auto err = ct.Err()) {
        // The driver has begun, but the context was cancelled meanwhile. The transaction is rolled
        // back so that the connection is not left inside it.
        auto rolled = (*r)->Rollback();
        if (!rolled) {
          const std::string code = s_->errManager.getStatusCode(rolled.error());
          if (!code.empty()) {
            txSpan_->SetAttributes({tel::String("db.response.status_code", code)});
            if (s_->obs->metering) call.metrics().push_back(tel::String("db.response.status_code", code));
          }
          txCall.FailureLine(ct, "error during tx rollback", rolled.error());
          txSpan_->RecordError(rolled.error());
          txSpan_->SetStatus(tel::StatusCode::kError, "conn.tx rollback error");
          // A failed rollback says more about the state of the connection than the cancellation,
          // so it becomes the result.
          r = platform::Fail(std::move(rolled).error());
        } else {
          r = platform::Fail(*err);
        }
        txSpan_->End();
      }
    }
    // Ends the begin span and records its metrics on success and on failure; the transaction span
    // is not affected.
    call.Finish();
    if (!r) return r;
    return std::unique_ptr<drv::Tx>(std::make_unique<tx>(s_, std::move(*r), ct));
  }

  Result<void> ResetSession(const Context& ctx) override {
    // Cleared first, so the next user's statements do not link to an old transaction even if the
    // driver's reset fails.
    txSpan_.reset();
    Call call(*s_, ctx, "conn.reset_session", "", {});
    call.StartSpan(ctx, "conn.reset_session");
    call.Line(call.spanCtx(), skelmar::LevelTrace, "reset session...");
    // Starts as success, which stands if the driver has no reset.
    Result<void> r;
    if (resetter_ != nullptr) r = resetter_->ResetSession(call.spanCtx());
    if (!r) {
      call.FailureLine(call.spanCtx(), "error during reset session", r.error());
      call.MarkSpan(r.error(), "conn.reset_session error");
    }
    call.Finish();
    return r;
  }

  // The connection checks no values itself; a prepared statement asks the driver's statement when
  // that can check them.
  Result<void> CheckNamedValue(drv::NamedValue&) override { return platform::Fail(drv::ErrSkip); }

  bool IsValid() override {
    if (validator_ != nullptr) return validator_->IsValid();
    // A driver that cannot judge its connection is taken to have a usable one.
    return true;
  }

 private:
  // The plain forms: no span; logs and metrics on an empty context.
  template <class T>
  void plainOutcome(Call& call, const Result<T>& r, std::string_view okLine, std::string_view failLine) {
    if (!r) {
      // The code goes to the metrics before they are recorded below, and there is no span to carry
      // it.
      call.StatusCode(r.error(), false, true);
      call.FailureLine(Empty(), failLine, r.error());
    } else {
      call.Line(Empty(), skelmar::LevelDebug, okLine);
    }
    call.RecordMetrics();
  }

  // The context-taking forms: the span covers the driver call, although it starts after it.
  template <class T, class Wrap = std::nullptr_t>
  void contextOutcome(Call& call, const Context& ctx, std::string_view query, Result<T>& r, std::string_view okLine,
                      std::string_view failLine, std::string_view status, Wrap wrap = nullptr) {
    // The last argument moves the start back to the time before the driver call, so the span has
    // its full length.
    call.StartSpan(ctx, query, StatementLinks(txSpan_), true);
    BackLink(txSpan_, call);
    if (!r) {
      call.StatusCode(r.error(), true, true);
      call.FailureLine(call.spanCtx(), failLine, r.error());
      call.MarkSpan(r.error(), status);
    } else {
      call.Line(call.spanCtx(), skelmar::LevelDebug, okLine);
      // Queries pass a function that wraps their rows; an exec passes none, and the branch is then
      // not compiled. It runs before Finish, so the rows span starts while its parent is open.
      if constexpr (!std::is_same_v<Wrap, std::nullptr_t>) r = wrap(std::move(*r));
    }
    call.Finish();
  }

  // Passed on to the statements, transactions and rows, which therefore do not depend on this
  // connection for it.
  std::shared_ptr<const shared> s_;
  // Owns the driver connection that the pointers below refer to, so they are valid exactly as long
  // as it is.
  std::unique_ptr<drv::Conn> conn_;
  // The driver connection's optional capabilities, looked up once.
  drv::Pinger* pinger_;
  drv::Execer* execer_;
  drv::Queryer* queryer_;
  drv::ExecerContext* execerContext_;
  drv::QueryerContext* queryerContext_;
  drv::ConnPrepareContext* prepareContext_;
  drv::ConnBeginTx* beginTx_;
  drv::SessionResetter* resetter_;
  drv::Validator* validator_;
  // Set by BeginTx and cleared by ResetSession. A commit does not clear it, so the link to a
  // finished transaction is removed when the connection is reset.
  std::shared_ptr<tel::Span> txSpan_;
};

}  // namespace

Result<std::unique_ptr<drv::Conn>> connector::Connect(const Context& ctx) {
  Call call(*s_, ctx, "connector.connect", "", {});
  call.StartSpan(ctx, "connector.connect");
  call.Line(call.spanCtx(), skelmar::LevelTrace, "connect...");
  // The raw string is used, so a string that could not be parsed for the attributes still reaches
  // the driver. Open takes no context, so a cancellation is not passed on to it.
  auto c = s_->driver->Open(s_->dsn->rawDSN);
  if (!c) {
    call.FailureLine(call.spanCtx(), "connect error", c.error());
    call.MarkSpan(c.error(), "connector.connect error");
  }
  // Finished before the error is moved out, so a failed connect is measured as well.
  call.Finish();
  if (!c) return platform::Fail(std::move(c).error());
  return std::unique_ptr<drv::Conn>(std::make_unique<conn>(s_, std::move(*c)));
}

// Turns the options into the shared settings behind all connections of one database. The choices
// of sanitizer are made once here, so a later call does not test them again.
std::shared_ptr<connector> newConnector(DatabaseType kind, std::shared_ptr<drv::Driver> driver,
                                        std::shared_ptr<const dsnInfo> dsn, std::shared_ptr<const observability> obs) {
  const driverPlaceholder style = PlaceholderOf(kind);
  // Argument values are masked whenever they may be logged and a blacklist is given.
  const bool mask = !obs->blacklist.empty() && (obs->enableLogSanitization || obs->logArgumentValues);
  auto manager = std::make_shared<attributeManager>();
  manager->dsn = dsn;
  // The statement text in the log is processed under the same condition as the arguments.
  manager->processQueryForLog = mask;
  manager->logArgumentValues = obs->logArgumentValues;
  // Without masking, the do-nothing sanitizer stands in, so the attribute code needs no null
  // check.
  manager->blacklistSanitizer = mask ? std::shared_ptr<const Sanitizer>(newBlacklistSanitizer(obs->blacklist, style, "*"))
                                     : std::make_shared<noopSanitizer>();
  // Sanitization of either spans or metrics replaces literals in the text they share. Otherwise
  // the simple form shortens lists of placeholders and leaves literals in place.
  manager->placeholderSanitizer = obs->enableTraceSanitization || obs->enableMetricSanitization
                                      ? std::shared_ptr<const Sanitizer>(newPlaceholderSanitizer(style))
                                      : std::shared_ptr<const Sanitizer>(newSimpleSanitizer(style));
  auto s = std::make_shared<shared>();
  s->driver = std::move(driver);
  // Moved only now, because the settings were read several times above; dsn was copied to the
  // manager for the same reason.
  s->obs = std::move(obs);
  s->dsn = std::move(dsn);
  s->attrManager = std::move(manager);
  s->errManager = errorManager{kind};
  return std::make_shared<connector>(std::move(s));
}

}  // namespace parvex
