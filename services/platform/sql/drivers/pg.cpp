// The "pgx" driver over libpq.
//
// Data source names are libpq's own: a "postgres://" or "postgresql://" URI or blank-separated key=value
// pairs. Placeholders are "$1", "$2", ...; named arguments are refused. Arguments travel as text (bytes as
// binary bytea) and the server infers their types; results come back as text and are converted by the
// column's type: integers, floats, booleans, bytea, and dates and time stamps become their values, anything
// else (numeric, json, uuid, ...) stays text. When a call's context ends, a cancel request is sent on a
// thread of its own and the call fails with the context's error.
#include <libpq-fe.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <list>
#include <unordered_map>

#include "platform/format.h"
#include "platform/sql/drivers/builtin.h"
#include "platform/sql/drivers/common.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/drivers/interrupt.h"

namespace platform::sql::drivers {

namespace {

// Type OIDs of the built-in types read back as values (pg_type.h).
enum Oid : unsigned {
  kBool = 16,
  kBytea = 17,
  kInt8 = 20,
  kInt2 = 21,
  kInt4 = 23,
  kOid = 26,
  kFloat4 = 700,
  kFloat8 = 701,
  kDate = 1082,
  kTimestamp = 1114,
  kTimestamptz = 1184,
};

constexpr const char* kQueryCanceled = "57014";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(const char* s) {
  std::string out = s != nullptr ? s : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Error ConnFailure(PGconn* conn) {
  return Failf("pgx: %s", Trimmed(PQerrorMessage(conn))).error();
}

// The outcome of a command: nothing when it succeeded, else the server's error or the connection's.
std::optional<Error> ResultFailure(PGconn* conn, PGresult* res, const Context& ctx,
                                   const InterruptWatch* watch) {
  const ExecStatusType st = res != nullptr ? PQresultStatus(res) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return std::nullopt;
  const char* state = res != nullptr ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  if (watch != nullptr && watch->Fired() && ctx.Err() &&
      (state == nullptr || std::string_view(state) == kQueryCanceled)) {
    return *ctx.Err();
  }
  if (state == nullptr) return ConnFailure(conn);
  auto field = [&](int code) {
    const char* v = PQresultErrorField(res, code);
    return std::string(v != nullptr ? v : "");
  };
  return Error::Make<PgError>(state, field(PG_DIAG_SEVERITY), field(PG_DIAG_MESSAGE_PRIMARY),
                              field(PG_DIAG_MESSAGE_DETAIL));
}

// The arguments in libpq's form; their storage lives as long as this object.
struct Params {
  std::vector<std::string> text;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  std::vector<unsigned> types;

  static Result<Params> From(std::span<const driver::NamedValue> args) {
    Params p;
    p.text.resize(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
      const auto& a = args[i];
      if (!a.Name.empty()) return Failf("pgx: named parameters are not supported (argument %q)", a.Name);
      bool is_null = false;
      int format = 0;
      unsigned type = 0;
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              is_null = true;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              p.text[i] = std::to_string(v);
            } else if constexpr (std::is_same_v<T, double>) {
              p.text[i] = Sprintf("%v", v);
            } else if constexpr (std::is_same_v<T, bool>) {
              p.text[i] = v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
              p.text[i] = v;
            } else if constexpr (std::is_same_v<T, Bytes>) {
              p.text[i].assign(v.begin(), v.end());
              format = 1;
              type = kBytea;
            } else {
              p.text[i] = FormatTimestamp(v);
            }
          },
          a.Value);
      p.values.push_back(is_null ? nullptr : p.text[i].data());
      p.lengths.push_back(static_cast<int>(p.text[i].size()));
      p.formats.push_back(format);
      p.types.push_back(type);
    }
    return p;
  }
};

Result<Bytes> DecodeBytea(std::string_view s) {
  if (!s.starts_with("\\x") || s.size() % 2 != 0) return Failf("pgx: unexpected bytea text");
  Bytes out;
  out.reserve((s.size() - 2) / 2);
  for (std::size_t i = 2; i < s.size(); i += 2) {
    std::uint8_t b = 0;
    auto [p, ec] = std::from_chars(s.data() + i, s.data() + i + 2, b, 16);
    if (ec != std::errc() || p != s.data() + i + 2) return Failf("pgx: unexpected bytea text");
    out.push_back(b);
  }
  return out;
}

Value Convert(unsigned type, std::string_view s) {
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      std::int64_t v = 0;
      if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return v;
      break;
    }
    case kFloat4:
    case kFloat8: {
      const std::string t(s);
      char* end = nullptr;
      const double d = std::strtod(t.c_str(), &end);
      if (end == t.c_str() + t.size()) return d;
      break;
    }
    case kBool:
      return s == "t";
    case kBytea:
      if (auto b = DecodeBytea(s)) return std::move(*b);
      break;
    case kDate:
    case kTimestamp:
    case kTimestamptz:
      if (auto t = ParseTimestamp(s)) return *t;
      break;
    default:
      break;
  }
  return std::string(s);
}

const char* TypeName(unsigned type) {
  switch (type) {
    case kBool:
      return "BOOL";
    case kBytea:
      return "BYTEA";
    case kInt8:
      return "INT8";
    case kInt2:
      return "INT2";
    case kInt4:
      return "INT4";
    case kOid:
      return "OID";
    case kFloat4:
      return "FLOAT4";
    case kFloat8:
      return "FLOAT8";
    case kDate:
      return "DATE";
    case kTimestamp:
      return "TIMESTAMP";
    case kTimestamptz:
      return "TIMESTAMPTZ";
    case 25:
      return "TEXT";
    case 1043:
      return "VARCHAR";
    case 1042:
      return "BPCHAR";
    case 1700:
      return "NUMERIC";
    case 2950:
      return "UUID";
    case 114:
      return "JSON";
    case 3802:
      return "JSONB";
    default:
      return "";
  }
}

class PgRows final : public driver::Rows,
                     public driver::RowsColumnCount,
                     public driver::RowsColumnTypeDatabaseTypeName {
 public:
  explicit PgRows(ResultPtr res) : res_(std::move(res)), count_(PQntuples(res_.get())) {}
  int ColumnCount() override { return res_ ? PQnfields(res_.get()) : 0; }
  std::vector<std::string> Columns() override {
    std::vector<std::string> out;
    for (int i = 0; i < PQnfields(res_.get()); ++i) out.emplace_back(PQfname(res_.get(), i));
    return out;
  }
  std::string ColumnTypeDatabaseTypeName(int index) override { return TypeName(PQftype(res_.get(), index)); }
  Result<void> Close() override {
    res_.reset();
    return {};
  }
  Result<void> Next(std::span<Value> dest) override {
    if (!res_ || row_ >= count_) return Fail(driver::ErrEndOfRows);
    const int n = std::min<int>(PQnfields(res_.get()), static_cast<int>(dest.size()));
    for (int i = 0; i < n; ++i) {
      if (PQgetisnull(res_.get(), row_, i)) {
        dest[i] = nullptr;
        continue;
      }
      dest[i] = Convert(PQftype(res_.get(), i),
                        std::string_view(PQgetvalue(res_.get(), row_, i),
                                         static_cast<std::size_t>(PQgetlength(res_.get(), row_, i))));
    }
    ++row_;
    return {};
  }

 private:
  ResultPtr res_;
  int count_;
  int row_ = 0;
};

class PgConn;

// Runs one libpq call with the context: an ended context sends a cancel request.
template <class F>
Result<ResultPtr> Run(PGconn* conn, PGcancel* cancel, const Context& ctx, F call) {
  if (auto err = ctx.Err()) return Fail(*err);
  ResultPtr res;
  std::optional<Error> err;
  {
    InterruptWatch watch(ctx, InterruptWatch::Mode::kBlocking, [cancel] {
      char buf[256];
      PQcancel(cancel, buf, sizeof buf);
    });
    res.reset(call());
    err = ResultFailure(conn, res.get(), ctx, &watch);
  }
  if (err) return Fail(*err);
  return res;
}

driver::ExecResult ExecOutcome(PGresult* res) {
  driver::ExecResult r;
  const char* tuples = PQcmdTuples(res);
  std::int64_t n = 0;
  if (tuples != nullptr && *tuples != '\0') std::from_chars(tuples, tuples + std::strlen(tuples), n);
  r.RowsAffected = n;
  return r;
}

class PgStmt final : public driver::Stmt, public driver::StmtExecContext, public driver::StmtQueryContext {
 public:
  PgStmt(PGconn* conn, PGcancel* cancel, std::string name, int inputs)
      : conn_(conn), cancel_(cancel), name_(std::move(name)), inputs_(inputs) {}
  ~PgStmt() override { (void)Close(); }

  Result<void> Close() override {
    if (conn_ == nullptr) return {};
    PGconn* conn = std::exchange(conn_, nullptr);
    if (PQstatus(conn) != CONNECTION_OK) return {};
    ResultPtr res(PQexec(conn, ("DEALLOCATE " + name_).c_str()));
    if (auto err = ResultFailure(conn, res.get(), Context::Background(), nullptr)) return Fail(*err);
    return {};
  }
  int NumInput() override { return inputs_; }
  Result<driver::ExecResult> Exec(std::span<const Value> args) override {
    return ExecContext(Context::Background(), Positional(args));
  }
  Result<std::unique_ptr<driver::Rows>> Query(std::span<const Value> args) override {
    return QueryContext(Context::Background(), Positional(args));
  }
  Result<driver::ExecResult> ExecContext(const Context& ctx,
                                         std::span<const driver::NamedValue> args) override {
    auto res = PLATFORM_TRY(Execute(ctx, args));
    return ExecOutcome(res.get());
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx,
                                                     std::span<const driver::NamedValue> args) override {
    auto res = PLATFORM_TRY(Execute(ctx, args));
    return std::unique_ptr<driver::Rows>(std::make_unique<PgRows>(std::move(res)));
  }

 private:
  Result<ResultPtr> Execute(const Context& ctx, std::span<const driver::NamedValue> args) {
    if (conn_ == nullptr) return Failf("pgx: statement is closed");
    const Params p = PLATFORM_TRY(Params::From(args));
    return Run(conn_, cancel_, ctx, [&] {
      return PQexecPrepared(conn_, name_.c_str(), static_cast<int>(args.size()), p.values.data(),
                            p.lengths.data(), p.formats.data(), 0);
    });
  }
  PGconn* conn_;
  PGcancel* cancel_;
  std::string name_;
  int inputs_;
};

class PgTx final : public driver::Tx {
 public:
  explicit PgTx(PGconn* conn) : conn_(conn) {}
  Result<void> Commit() override { return End("COMMIT"); }
  Result<void> Rollback() override { return End("ROLLBACK"); }

 private:
  Result<void> End(const char* sql) {
    ResultPtr res(PQexec(conn_, sql));
    if (auto err = ResultFailure(conn_, res.get(), Context::Background(), nullptr)) return Fail(*err);
    // A failed transaction's COMMIT reports success with the tag ROLLBACK.
    if (std::string_view(sql) == "COMMIT" && std::string_view(PQcmdStatus(res.get())) == "ROLLBACK") {
      return Failf("pgx: transaction was rolled back because of an earlier error");
    }
    return {};
  }
  PGconn* conn_;
};

std::atomic<std::uint64_t> next_statement{1};

class PgConn final : public NetworkConn, public driver::ConnPipeliner {
 public:
  PgConn(PGconn* conn, PGcancel* cancel) : conn_(conn), cancel_(cancel) {}
  ~PgConn() override { (void)Close(); }

  Result<std::unique_ptr<driver::Stmt>> Prepare(std::string_view query) override {
    return PrepareContext(Context::Background(), query);
  }
  Result<std::unique_ptr<driver::Stmt>> PrepareContext(const Context& ctx, std::string_view query) override {
    const std::string name = Sprintf("parvex_stmt_%d", next_statement.fetch_add(1));
    const std::string q(query);
    PLATFORM_TRY(
        Run(conn_, cancel_, ctx, [&] { return PQprepare(conn_, name.c_str(), q.c_str(), 0, nullptr); }));
    auto desc =
        PLATFORM_TRY(Run(conn_, cancel_, ctx, [&] { return PQdescribePrepared(conn_, name.c_str()); }));
    return std::unique_ptr<driver::Stmt>(
        std::make_unique<PgStmt>(conn_, cancel_, name, PQnparams(desc.get())));
  }
  Result<void> Close() override {
    if (conn_ == nullptr) return {};
    PQfreeCancel(cancel_);
    PQfinish(conn_);
    conn_ = nullptr;
    return {};
  }
  Result<std::unique_ptr<driver::Tx>> Begin() override { return BeginTx(Context::Background(), {}); }
  Result<std::unique_ptr<driver::Tx>> BeginTx(const Context& ctx, const TxOptions& options) override {
    const std::string sql = PLATFORM_TRY(BeginText(options));
    PLATFORM_TRY(Run(conn_, cancel_, ctx, [&] { return PQexec(conn_, sql.c_str()); }));
    return std::unique_ptr<driver::Tx>(std::make_unique<PgTx>(conn_));
  }

  // The begin, the statements (each one this connection keeps prepared) and the commit in pipeline mode, sent
  // together and followed by one synchronisation point. After a failure the server skips the rest up to that
  // point and leaves the transaction failed, which a ROLLBACK then ends.
  Result<driver::PipelineOutcome> TransactPipelined(
      const Context& ctx, const TxOptions& options,
      std::span<const driver::PipelineStatement> statements) override {
    const std::string begin = PLATFORM_TRY(BeginText(options));
    std::vector<Params> params;
    std::vector<std::string> keys;
    params.reserve(statements.size());
    keys.reserve(statements.size());
    for (const auto& st : statements) {
      params.push_back(PLATFORM_TRY(Params::From(st.Args)));
      keys.push_back(KeyOf(st.Query, params.back().types));
    }
    for (int attempt = 0;; ++attempt) {
      auto outcome = PLATFORM_TRY(Pipeline(ctx, begin, statements, params, keys));
      // A kept statement that went stale or missing is prepared again, and the series, which left nothing,
      // runs once more.
      const auto* pg = outcome.Err ? As<PgError>(*outcome.Err) : nullptr;
      const bool stale = pg != nullptr && pg->Code() == "0A000";
      const bool missing = pg != nullptr && pg->Code() == "26000";
      if ((!stale && !missing) || attempt > 0 || outcome.Steps.size() >= statements.size()) return outcome;
      Forget(keys[outcome.Steps.size()], stale);
    }
  }

  Result<void> Ping(const Context& ctx) override {
    PLATFORM_TRY(Run(conn_, cancel_, ctx, [&] { return PQexec(conn_, ""); }));
    return {};
  }
  Result<void> ResetSession(const Context&) override {
    if (broken_ || PQstatus(conn_) != CONNECTION_OK) return Fail(driver::ErrBadConn);
    return {};
  }
  bool IsValid() override { return conn_ != nullptr && !broken_ && PQstatus(conn_) == CONNECTION_OK; }

  Result<driver::ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const driver::NamedValue> args) override {
    auto res = PLATFORM_TRY(Execute(ctx, query, args));
    return ExecOutcome(res.get());
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const driver::NamedValue> args) override {
    auto res = PLATFORM_TRY(Execute(ctx, query, args));
    return std::unique_ptr<driver::Rows>(std::make_unique<PgRows>(std::move(res)));
  }

 private:
  // Without arguments the simple protocol runs, which takes several statements at once. With arguments the
  // text runs as a statement this connection keeps prepared for the text and the arguments' types.
  Result<ResultPtr> Execute(const Context& ctx, std::string_view query,
                            std::span<const driver::NamedValue> args) {
    if (args.empty()) {
      const std::string q(query);
      return Run(conn_, cancel_, ctx, [&] { return PQexec(conn_, q.c_str()); });
    }
    const Params p = PLATFORM_TRY(Params::From(args));
    const std::string key = KeyOf(query, p.types);
    for (int attempt = 0;; ++attempt) {
      const std::string name = PLATFORM_TRY(Kept(ctx, key, query, p.types));
      auto res = Run(conn_, cancel_, ctx, [&] {
        return PQexecPrepared(conn_, name.c_str(), static_cast<int>(args.size()), p.values.data(),
                              p.lengths.data(), p.formats.data(), 0);
      });
      if (res) return res;
      const auto* pg = As<PgError>(res.error());
      // A schema change that alters the result's columns makes the server refuse the kept statement; one that
      // is gone (a discarded session) answers that it does not exist. Either is prepared again on next use,
      // and at once outside a transaction, where nothing else ran.
      const bool stale = pg != nullptr && pg->Code() == "0A000";
      const bool missing = pg != nullptr && pg->Code() == "26000";
      if (!stale && !missing) return res;
      Forget(key, stale);
      if (attempt > 0 || PQtransactionStatus(conn_) != PQTRANS_IDLE) return res;
    }
  }

  // The key of a kept statement: the text and the arguments' types.
  static std::string KeyOf(std::string_view query, const std::vector<unsigned>& types) {
    std::string key(query);
    key.push_back('\0');
    for (const unsigned t : types) key.append(reinterpret_cast<const char*>(&t), sizeof t);
    return key;
  }

  static Result<std::string> BeginText(const TxOptions& options) {
    std::string sql = "BEGIN";
    switch (options.Isolation) {
      case IsolationLevel::kDefault:
        break;
      case IsolationLevel::kReadUncommitted:
        sql += " ISOLATION LEVEL READ UNCOMMITTED";
        break;
      case IsolationLevel::kReadCommitted:
        sql += " ISOLATION LEVEL READ COMMITTED";
        break;
      case IsolationLevel::kRepeatableRead:
      case IsolationLevel::kSnapshot:
        sql += " ISOLATION LEVEL REPEATABLE READ";
        break;
      case IsolationLevel::kSerializable:
        sql += " ISOLATION LEVEL SERIALIZABLE";
        break;
      default:
        return Failf("pgx: isolation level %s is not supported", IsolationLevelName(options.Isolation));
    }
    if (options.ReadOnly) sql += " READ ONLY";
    return sql;
  }

  // One run of a pipelined transaction; a failure of the connection, or the outcome.
  Result<driver::PipelineOutcome> Pipeline(const Context& ctx, const std::string& begin,
                                           std::span<const driver::PipelineStatement> statements,
                                           const std::vector<Params>& params,
                                           const std::vector<std::string>& keys) {
    if (auto err = ctx.Err()) return Fail(*err);
    std::vector<std::string> names;
    names.reserve(statements.size());
    for (std::size_t i = 0; i < statements.size(); ++i) {
      names.push_back(PLATFORM_TRY(Kept(ctx, keys[i], statements[i].Query, params[i].types)));
    }
    if (PQenterPipelineMode(conn_) != 1) return Fail(ConnFailure(conn_));
    bool sent = PQsendQueryParams(conn_, begin.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
    for (std::size_t i = 0; sent && i < statements.size(); ++i) {
      const Params& p = params[i];
      sent = PQsendQueryPrepared(conn_, names[i].c_str(), static_cast<int>(p.values.size()), p.values.data(),
                                 p.lengths.data(), p.formats.data(), 0) == 1;
    }
    sent = sent && PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1 &&
           PQpipelineSync(conn_) == 1;
    if (!sent) {
      // Nothing was synchronised: the connection cannot tell what ran, and goes.
      broken_ = true;
      return Fail(ConnFailure(conn_));
    }
    driver::PipelineOutcome outcome;
    std::optional<Error> broken, refused_begin;
    {
      InterruptWatch watch(ctx, InterruptWatch::Mode::kBlocking, [cancel = cancel_] {
        char buf[256];
        PQcancel(cancel, buf, sizeof buf);
      });
      // The begin, each statement and the commit: one result each (then the end of its results), up to the
      // synchronisation point.
      for (std::size_t i = 0; i < statements.size() + 2 && !broken; ++i) {
        ResultPtr res(PQgetResult(conn_));
        while (PGresult* more = PQgetResult(conn_)) PQclear(more);
        if (res == nullptr) {
          broken = ConnFailure(conn_);
          break;
        }
        const ExecStatusType st = PQresultStatus(res.get());
        if (st == PGRES_PIPELINE_ABORTED || outcome.Err) continue;
        if (auto err = ResultFailure(conn_, res.get(), ctx, &watch)) {
          if (i == 0) refused_begin = *err;
          outcome.Err = std::move(*err);
          continue;
        }
        if (i == 0) continue;
        if (i == statements.size() + 1) {
          // A failed transaction's COMMIT reports success with the tag ROLLBACK.
          if (std::string_view(PQcmdStatus(res.get())) == "ROLLBACK") {
            outcome.Err = Failf("pgx: transaction was rolled back because of an earlier error").error();
          }
          continue;
        }
        driver::PipelineStep step;
        step.Exec = ExecOutcome(res.get());
        if (st == PGRES_TUPLES_OK) step.RowSet = std::make_unique<PgRows>(std::move(res));
        outcome.Steps.push_back(std::move(step));
      }
      if (!broken) {
        ResultPtr sync(PQgetResult(conn_));
        if (sync == nullptr || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC) broken = ConnFailure(conn_);
      }
    }
    if (broken || PQexitPipelineMode(conn_) != 1) {
      broken_ = true;
      return Fail(broken ? *broken : ConnFailure(conn_));
    }
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) ResultPtr(PQexec(conn_, "ROLLBACK"));
    // Nothing ran when the begin failed.
    if (refused_begin) return Fail(*refused_begin);
    return outcome;
  }

  // The name of the statement kept for key, preparing it on first use; the least recently used one goes when
  // the connection keeps too many.
  Result<std::string> Kept(const Context& ctx, const std::string& key, std::string_view query,
                           const std::vector<unsigned>& types) {
    if (auto it = kept_.find(key); it != kept_.end()) {
      order_.splice(order_.begin(), order_, it->second.pos);
      return it->second.name;
    }
    DeallocateDropped();
    std::string name = Sprintf("parvex_stmt_%d", next_statement.fetch_add(1));
    const std::string q(query);
    PLATFORM_TRY(Run(conn_, cancel_, ctx, [&] {
      return PQprepare(conn_, name.c_str(), q.c_str(), static_cast<int>(types.size()), types.data());
    }));
    if (kept_.size() >= kKeptStatements) Forget(order_.back(), true);
    order_.push_front(key);
    kept_.emplace(key, Slot{name, order_.begin()});
    return name;
  }

  // Drops the kept statement of key; one the server still holds is deallocated outside a transaction, where a
  // failing DEALLOCATE cannot abort the caller's work.
  void Forget(const std::string& key, bool on_server) {
    auto it = kept_.find(key);
    if (it == kept_.end()) return;
    if (on_server) dropped_.push_back(it->second.name);
    order_.erase(it->second.pos);
    kept_.erase(it);
  }

  void DeallocateDropped() {
    if (dropped_.empty() || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
    for (const auto& name : dropped_) ResultPtr(PQexec(conn_, ("DEALLOCATE " + name).c_str()));
    dropped_.clear();
  }

  static constexpr std::size_t kKeptStatements = 64;
  struct Slot {
    std::string name;
    std::list<std::string>::iterator pos;
  };

  PGconn* conn_;
  PGcancel* cancel_;
  std::unordered_map<std::string, Slot> kept_;  // by text and argument types
  std::list<std::string> order_;                // keys, most recently used first
  std::vector<std::string> dropped_;            // kept statements still to deallocate
  bool broken_ = false;                         // a pipeline left it in an unknown state
};

void IgnoreNotice(void*, const char*) {}

class PgDriver final : public driver::Driver {
 public:
  Result<std::unique_ptr<driver::Conn>> Open(std::string_view name) override {
    const std::string dsn(name);
    PGconn* conn = PQconnectdb(dsn.c_str());
    if (conn == nullptr) return Failf("pgx: out of memory");
    if (PQstatus(conn) != CONNECTION_OK) {
      Error err = ConnFailure(conn);
      PQfinish(conn);
      return Fail(std::move(err));
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    PGcancel* cancel = PQgetCancel(conn);
    return std::unique_ptr<driver::Conn>(std::make_unique<PgConn>(conn, cancel));
  }
};

}  // namespace

std::shared_ptr<driver::Driver> NewPgDriver() {
  return std::make_shared<PgDriver>();
}

}  // namespace platform::sql::drivers
