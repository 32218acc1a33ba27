// The "sqlite3" driver over libsqlite3.
//
// Data source names: a file path or ":memory:", or a "file:" URI, each optionally followed by "?" and
// parameters. Parameters beginning with "_" are the driver's own and are removed before the name reaches
// SQLite: "_journal" (journal mode, e.g. WAL), "_busy_timeout" (milliseconds, default 5000), "_foreign_keys"
// ("1"/"0"), "_synchronous". Any other parameter is handed to SQLite as a URI parameter ("mode", "cache").
//
// Placeholders: "?", "?NNN", ":name", "@name" and "$name"; a named argument binds to whichever of the three
// named forms the statement uses. A running statement stops with the context's error when its context ends
// (sqlite3_interrupt).
//
// Each connection keeps its most recently used single statements prepared, keyed by their text, and resets
// and rebinds them on the next call; SQLite itself prepares a kept statement again when the schema changed.
#include <sqlite3.h>

#include <charconv>
#include <list>
#include <map>
#include <unordered_map>

#include "platform/format.h"
#include "platform/sql/drivers/builtin.h"
#include "platform/sql/drivers/common.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/drivers/interrupt.h"
#include "platform/text.h"

namespace platform::sql::drivers {

namespace {

Error SQLiteFailure(sqlite3* db, int rc) {
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int extended = db != nullptr ? sqlite3_extended_errcode(db) : rc;
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  return Error::Make<SQLiteError>(extended, msg != nullptr ? msg : sqlite3_errstr(rc));
}

// The context's error when the interrupt stopped the call, else the library's.
Error CallFailure(sqlite3* db, int rc, const Context& ctx, const InterruptWatch& watch) {
  if ((rc == SQLITE_INTERRUPT || watch.Fired()) && ctx.Err()) return *ctx.Err();
  return SQLiteFailure(db, rc);
}

struct ParsedName {
  std::string open_name;  // what sqlite3_open_v2 gets
  bool uri = false;
  std::string journal;
  std::string synchronous;
  int busy_timeout_ms = 5000;
  std::optional<bool> foreign_keys;
};

Result<ParsedName> ParseName(std::string_view name) {
  ParsedName out;
  auto word = [](std::string_view key, std::string_view v) -> Result<std::string> {
    if (v.empty() || v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") != v.npos) {
      return Failf("sqlite3: invalid %s value %q", key, v);
    }
    return text::ToUpper(v);
  };
  const std::size_t q = name.find('?');
  std::string_view base = name.substr(0, q);
  std::string passed;
  if (q != std::string_view::npos) {
    for (std::string_view rest = name.substr(q + 1); !rest.empty();) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      if (pair.empty()) continue;
      const std::size_t eq = pair.find('=');
      const std::string_view key = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (key == "_journal" || key == "_journal_mode") {
        out.journal = PLATFORM_TRY(word(key, value));
      } else if (key == "_sync" || key == "_synchronous") {
        out.synchronous = PLATFORM_TRY(word(key, value));
      } else if (key == "_busy_timeout" || key == "_timeout") {
        int ms = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (ec != std::errc() || p != value.data() + value.size() || ms < 0) {
          return Failf("sqlite3: invalid %s value %q", key, value);
        }
        out.busy_timeout_ms = ms;
      } else if (key == "_foreign_keys" || key == "_fk") {
        if (value != "0" && value != "1" && value != "true" && value != "false") {
          return Failf("sqlite3: invalid %s value %q", key, value);
        }
        out.foreign_keys = value == "1" || value == "true";
      } else if (!key.empty() && key[0] == '_') {
        return Failf("sqlite3: unknown parameter %q", key);
      } else {
        if (!passed.empty()) passed += '&';
        passed += pair;
      }
    }
  }
  if (base.starts_with("file:")) {
    out.uri = true;
    out.open_name = std::string(base);
  } else if (!passed.empty()) {
    out.uri = true;
    out.open_name = "file:" + std::string(base);
  } else {
    out.open_name = std::string(base);
  }
  if (!passed.empty()) out.open_name += "?" + passed;
  return out;
}

void BindFailure(std::optional<Error>& first, sqlite3* db, int rc) {
  if (rc != SQLITE_OK && !first) first = SQLiteFailure(db, rc);
}

// The declared column types whose texts the driver reads back as times or booleans.
enum class Affinity { kNone, kTime, kBool };

Affinity DeclaredAffinity(const char* decl) {
  if (decl == nullptr) return Affinity::kNone;
  for (const char* t : {"date", "datetime", "timestamp"}) {
    if (sqlite3_stricmp(decl, t) == 0) return Affinity::kTime;
  }
  for (const char* t : {"boolean", "bool"}) {
    if (sqlite3_stricmp(decl, t) == 0) return Affinity::kBool;
  }
  return Affinity::kNone;
}

// What a prepared statement's result columns are: names and declared affinities, as of its last
// preparation (SQLite prepares a statement again when the schema changed, which may change them).
struct ColumnInfo {
  int prepared = 0;  // the statement's SQLITE_STMTSTATUS_REPREPARE count when this was read
  std::vector<std::string> names;
  std::vector<Affinity> affinity;
};

int Reprepares(sqlite3_stmt* stmt) {
  return sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0);
}

std::shared_ptr<const ColumnInfo> Describe(sqlite3_stmt* stmt) {
  auto info = std::make_shared<ColumnInfo>();
  info->prepared = Reprepares(stmt);
  const int n = sqlite3_column_count(stmt);
  info->names.reserve(n);
  info->affinity.reserve(n);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    info->names.emplace_back(name != nullptr ? name : "");
    info->affinity.push_back(DeclaredAffinity(sqlite3_column_decltype(stmt, i)));
  }
  return info;
}

// The columns of one statement that runs many times, read again after SQLite prepared it anew.
struct ColumnCache {
  std::shared_ptr<const ColumnInfo> Of(sqlite3_stmt* stmt) {
    if (!columns || columns->prepared != Reprepares(stmt)) columns = Describe(stmt);
    return columns;
  }
  std::shared_ptr<const ColumnInfo> columns;
};

// A prepared statement kept by its connection; busy while rows read from it.
struct CachedStmt {
  explicit CachedStmt(sqlite3_stmt* s) : stmt(s) {}
  ~CachedStmt() { sqlite3_finalize(stmt); }
  CachedStmt(const CachedStmt&) = delete;
  CachedStmt& operator=(const CachedStmt&) = delete;

  sqlite3_stmt* stmt;
  bool busy = false;
  ColumnCache columns;
};

class SQLiteStmt;

class SQLiteRows final : public driver::Rows,
                         public driver::RowsColumnCount,
                         public driver::RowsColumnTypeDatabaseTypeName {
 public:
  SQLiteRows(sqlite3* db, sqlite3_stmt* stmt, Context ctx, bool owns_stmt, bool first_row_ready, int first_rc,
             std::shared_ptr<CachedStmt> cached, std::shared_ptr<const ColumnInfo> columns)
      : db_(db),
        stmt_(stmt),
        ctx_(std::move(ctx)),
        owns_(owns_stmt),
        pending_(first_row_ready),
        done_(first_rc == SQLITE_DONE),
        cached_(std::move(cached)),
        columns_(std::move(columns)) {}
  ~SQLiteRows() override { (void)Close(); }

  std::vector<std::string> Columns() override {
    if (stmt_ == nullptr) return {};
    return columns_->names;
  }

  int ColumnCount() override { return stmt_ != nullptr ? static_cast<int>(columns_->names.size()) : 0; }

  std::string ColumnTypeDatabaseTypeName(int index) override {
    const char* decl = sqlite3_column_decltype(stmt_, index);
    return decl != nullptr ? text::ToUpper(decl) : std::string();
  }

  Result<void> Close() override {
    if (stmt_ == nullptr) return {};
    if (owns_) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    stmt_ = nullptr;
    if (cached_) cached_->busy = false;
    cached_.reset();
    return {};
  }

  Result<void> Next(std::span<Value> dest) override {
    if (stmt_ == nullptr || done_) return Fail(driver::ErrEndOfRows);
    if (!pending_) {
      InterruptWatch watch(ctx_, InterruptWatch::Mode::kQuick, [db = db_] { sqlite3_interrupt(db); });
      const int rc = sqlite3_step(stmt_);
      if (rc == SQLITE_DONE) {
        done_ = true;
        return Fail(driver::ErrEndOfRows);
      }
      if (rc != SQLITE_ROW) {
        done_ = true;
        return Fail(CallFailure(db_, rc, ctx_, watch));
      }
    }
    pending_ = false;
    const int n = std::min<int>(static_cast<int>(columns_->names.size()), static_cast<int>(dest.size()));
    for (int i = 0; i < n; ++i) dest[i] = ColumnValue(i);
    return {};
  }

 private:
  Value ColumnValue(int i) {
    switch (sqlite3_column_type(stmt_, i)) {
      case SQLITE_INTEGER: {
        const std::int64_t v = sqlite3_column_int64(stmt_, i);
        if (columns_->affinity[i] == Affinity::kBool) return v != 0;
        return v;
      }
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, i);
      case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
        std::string s(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
        if (columns_->affinity[i] == Affinity::kTime) {
          if (auto t = ParseTimestamp(s)) return *t;
        }
        return s;
      }
      case SQLITE_BLOB: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        const int len = sqlite3_column_bytes(stmt_, i);
        return Bytes(p, p + len);
      }
      default:
        return nullptr;
    }
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  Context ctx_;
  bool owns_;
  bool pending_;  // the first step already produced a row
  bool done_;
  std::shared_ptr<CachedStmt> cached_;  // the connection's kept statement these rows hold
  std::shared_ptr<const ColumnInfo> columns_;
};

// Binds the arguments; positional ones by ordinal, named ones by whichever named form the statement uses.
Result<void> Bind(sqlite3* db, sqlite3_stmt* stmt, std::span<const driver::NamedValue> args) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  std::optional<Error> first;
  for (const auto& a : args) {
    int index = a.Ordinal;
    if (!a.Name.empty()) {
      index = 0;
      for (const char prefix : {':', '@', '$'}) {
        const std::string key = prefix + a.Name;
        index = sqlite3_bind_parameter_index(stmt, key.c_str());
        if (index != 0) break;
      }
      if (index == 0) return Failf("sqlite3: no parameter named %q", a.Name);
    }
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            BindFailure(first, db, sqlite3_bind_null(stmt, index));
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            BindFailure(first, db, sqlite3_bind_int64(stmt, index, v));
          } else if constexpr (std::is_same_v<T, double>) {
            BindFailure(first, db, sqlite3_bind_double(stmt, index, v));
          } else if constexpr (std::is_same_v<T, bool>) {
            BindFailure(first, db, sqlite3_bind_int(stmt, index, v ? 1 : 0));
          } else if constexpr (std::is_same_v<T, std::string>) {
            BindFailure(first, db,
                        sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
          } else if constexpr (std::is_same_v<T, Bytes>) {
            BindFailure(first, db, sqlite3_bind_blob64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT));
          } else {
            const std::string s = FormatTimestamp(v);
            BindFailure(first, db,
                        sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
          }
        },
        a.Value);
    if (first) return Fail(*first);
  }
  return {};
}

Result<driver::ExecResult> StepExec(sqlite3* db, sqlite3_stmt* stmt, const Context& ctx) {
  InterruptWatch watch(ctx, InterruptWatch::Mode::kQuick, [db] { sqlite3_interrupt(db); });
  int rc;
  do {
    rc = sqlite3_step(stmt);
  } while (rc == SQLITE_ROW);
  if (rc != SQLITE_DONE) {
    Error err = CallFailure(db, rc, ctx, watch);
    sqlite3_reset(stmt);
    return Fail(std::move(err));
  }
  driver::ExecResult r;
  r.RowsAffected = sqlite3_changes64(db);
  r.LastInsertId = sqlite3_last_insert_rowid(db);
  sqlite3_reset(stmt);
  return r;
}

// Runs the first step so that a failing query fails at once, as other databases do. The columns come from
// columns when the statement runs again and again (read after the step, which prepares it anew when the
// schema changed).
Result<std::unique_ptr<driver::Rows>> StepQuery(sqlite3* db, sqlite3_stmt* stmt, const Context& ctx,
                                                bool owns, ColumnCache* columns,
                                                std::shared_ptr<CachedStmt> cached = nullptr) {
  int rc;
  {
    InterruptWatch watch(ctx, InterruptWatch::Mode::kQuick, [db] { sqlite3_interrupt(db); });
    rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      Error err = CallFailure(db, rc, ctx, watch);
      if (owns) {
        sqlite3_finalize(stmt);
      } else {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
      }
      return Fail(std::move(err));
    }
  }
  if (cached) cached->busy = true;
  auto described = columns != nullptr ? columns->Of(stmt) : Describe(stmt);
  return std::unique_ptr<driver::Rows>(std::make_unique<SQLiteRows>(db, stmt, ctx, owns, rc == SQLITE_ROW, rc,
                                                                    std::move(cached), std::move(described)));
}

class SQLiteStmt final : public driver::Stmt,
                         public driver::StmtExecContext,
                         public driver::StmtQueryContext {
 public:
  SQLiteStmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  ~SQLiteStmt() override { (void)Close(); }

  Result<void> Close() override {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return {};
  }
  int NumInput() override {
    // Named parameters may be bound by several arguments of the same name; only count plain ones.
    const int n = sqlite3_bind_parameter_count(stmt_);
    for (int i = 1; i <= n; ++i) {
      const char* name = sqlite3_bind_parameter_name(stmt_, i);
      if (name != nullptr && name[0] != '?') return -1;
    }
    return n;
  }
  Result<driver::ExecResult> Exec(std::span<const Value> args) override {
    return ExecContext(Context::Background(), Positional(args));
  }
  Result<std::unique_ptr<driver::Rows>> Query(std::span<const Value> args) override {
    return QueryContext(Context::Background(), Positional(args));
  }
  Result<driver::ExecResult> ExecContext(const Context& ctx,
                                         std::span<const driver::NamedValue> args) override {
    PLATFORM_TRY(Bind(db_, stmt_, args));
    return StepExec(db_, stmt_, ctx);
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx,
                                                     std::span<const driver::NamedValue> args) override {
    PLATFORM_TRY(Bind(db_, stmt_, args));
    return StepQuery(db_, stmt_, ctx, false, &columns_);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  ColumnCache columns_;
};

class SQLiteTx final : public driver::Tx {
 public:
  SQLiteTx(sqlite3* db, bool read_only) : db_(db), read_only_(read_only) {}
  Result<void> Commit() override { return End("COMMIT"); }
  Result<void> Rollback() override { return End("ROLLBACK"); }

 private:
  Result<void> End(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    std::optional<Error> err;
    if (rc != SQLITE_OK) err = SQLiteFailure(db_, rc);
    if (rc != SQLITE_OK && sqlite3_get_autocommit(db_) == 0) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (read_only_) sqlite3_exec(db_, "PRAGMA query_only = 0", nullptr, nullptr, nullptr);
    if (err) return Fail(*err);
    return {};
  }
  sqlite3* db_;
  bool read_only_;
};

class SQLiteConn final : public driver::Conn,
                         public driver::Pinger,
                         public driver::ExecerContext,
                         public driver::QueryerContext,
                         public driver::ConnPrepareContext,
                         public driver::ConnBeginTx {
 public:
  explicit SQLiteConn(sqlite3* db) : db_(db) {}
  ~SQLiteConn() override { (void)Close(); }

  Result<std::unique_ptr<driver::Stmt>> Prepare(std::string_view query) override {
    return PrepareContext(Context::Background(), query);
  }
  Result<std::unique_ptr<driver::Stmt>> PrepareContext(const Context& ctx, std::string_view query) override {
    if (auto err = ctx.Err()) return Fail(*err);
    sqlite3_stmt* stmt = PLATFORM_TRY(PrepareOne(query));
    return std::unique_ptr<driver::Stmt>(std::make_unique<SQLiteStmt>(db_, stmt));
  }
  Result<void> Close() override {
    // Statements still read by open rows are finalized when those close; sqlite3_close_v2 waits for them.
    cache_.clear();
    order_.clear();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    return {};
  }
  Result<std::unique_ptr<driver::Tx>> Begin() override { return BeginTx(Context::Background(), {}); }
  Result<std::unique_ptr<driver::Tx>> BeginTx(const Context& ctx, const TxOptions& options) override {
    if (options.Isolation != IsolationLevel::kDefault && options.Isolation != IsolationLevel::kSerializable) {
      return Failf("sqlite3: isolation level %s is not supported", IsolationLevelName(options.Isolation));
    }
    if (auto err = ctx.Err()) return Fail(*err);
    if (options.ReadOnly) PLATFORM_TRY(Run("PRAGMA query_only = 1"));
    auto begun = Run("BEGIN");
    if (!begun) {
      if (options.ReadOnly) (void)Run("PRAGMA query_only = 0");
      return Fail(std::move(begun).error());
    }
    return std::unique_ptr<driver::Tx>(std::make_unique<SQLiteTx>(db_, options.ReadOnly));
  }
  Result<void> Ping(const Context& ctx) override {
    if (auto err = ctx.Err()) return Fail(*err);
    if (db_ == nullptr) return Fail(driver::ErrBadConn);
    return {};
  }

  // A text of several statements runs them all when it has no arguments.
  Result<driver::ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const driver::NamedValue> args) override {
    if (auto kept = PLATFORM_TRY(Kept(query))) {
      auto bound = Bind(db_, kept->stmt, args);
      auto r =
          bound ? StepExec(db_, kept->stmt, ctx) : Result<driver::ExecResult>(Fail(std::move(bound).error()));
      sqlite3_clear_bindings(kept->stmt);
      return r;
    }
    driver::ExecResult last{};
    std::string_view rest = query;
    bool ran = false;
    while (true) {
      const char* tail = nullptr;
      sqlite3_stmt* stmt = PLATFORM_TRY(PrepareOne(rest, &tail));
      const std::string_view remaining(tail, static_cast<std::size_t>(rest.data() + rest.size() - tail));
      if (stmt == nullptr) {  // only blanks or comments
        if (!ran) last = {0, 0};
        break;
      }
      if (auto bound = Bind(db_, stmt, ran ? std::span<const driver::NamedValue>() : args); !bound) {
        sqlite3_finalize(stmt);
        return Fail(std::move(bound).error());
      }
      auto r = StepExec(db_, stmt, ctx);
      sqlite3_finalize(stmt);
      if (!r) return Fail(std::move(r).error());
      last = *r;
      ran = true;
      if (!args.empty() || IsBlank(remaining)) break;
      rest = remaining;
    }
    return last;
  }

  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const driver::NamedValue> args) override {
    if (auto kept = PLATFORM_TRY(Kept(query))) {
      if (auto bound = Bind(db_, kept->stmt, args); !bound) {
        sqlite3_clear_bindings(kept->stmt);
        return Fail(std::move(bound).error());
      }
      sqlite3_stmt* stmt = kept->stmt;
      ColumnCache* columns = &kept->columns;
      return StepQuery(db_, stmt, ctx, false, columns, std::move(kept));
    }
    sqlite3_stmt* stmt = PLATFORM_TRY(PrepareOne(query));
    if (stmt == nullptr) return Failf("sqlite3: empty query");
    if (auto bound = Bind(db_, stmt, args); !bound) {
      sqlite3_finalize(stmt);
      return Fail(std::move(bound).error());
    }
    return StepQuery(db_, stmt, ctx, true, nullptr);
  }

  Result<void> Run(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(SQLiteFailure(db_, rc));
    return {};
  }

 private:
  static bool IsBlank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n;") == std::string_view::npos;
  }

  // The kept statement of a single-statement text that no open rows are reading, preparing and keeping it on
  // first use; nothing for a text of several statements, or when every kept statement is being read.
  Result<std::shared_ptr<CachedStmt>> Kept(std::string_view query) {
    if (db_ == nullptr) return Fail(driver::ErrBadConn);
    if (auto it = cache_.find(query); it != cache_.end()) {
      if (it->second.entry->busy) return std::shared_ptr<CachedStmt>();
      order_.splice(order_.begin(), order_, it->second.pos);
      return it->second.entry;
    }
    const char* tail = nullptr;
    sqlite3_stmt* stmt = PLATFORM_TRY(PrepareOne(query, &tail));
    if (stmt == nullptr) return std::shared_ptr<CachedStmt>();
    auto entry = std::make_shared<CachedStmt>(stmt);
    if (!IsBlank(std::string_view(tail, static_cast<std::size_t>(query.data() + query.size() - tail)))) {
      return std::shared_ptr<CachedStmt>();  // several statements: the caller prepares each in turn
    }
    if (cache_.size() >= kKeptStatements) {
      // Evicts the least recently used; rows still reading it keep it alive until they close.
      cache_.erase(order_.back());
      order_.pop_back();
    }
    order_.emplace_front(query);
    cache_.emplace(order_.front(), Slot{entry, order_.begin()});
    return entry;
  }

  Result<sqlite3_stmt*> PrepareOne(std::string_view query, const char** tail = nullptr) {
    if (db_ == nullptr) return Fail(driver::ErrBadConn);
    sqlite3_stmt* stmt = nullptr;
    const char* t = nullptr;
    const int rc = sqlite3_prepare_v3(db_, query.data(), static_cast<int>(query.size()),
                                      SQLITE_PREPARE_PERSISTENT, &stmt, &t);
    if (rc != SQLITE_OK) return Fail(SQLiteFailure(db_, rc));
    if (tail != nullptr) *tail = t != nullptr ? t : query.data() + query.size();
    return stmt;
  }

  static constexpr std::size_t kKeptStatements = 64;
  struct Slot {
    std::shared_ptr<CachedStmt> entry;
    std::list<std::string>::iterator pos;
  };
  // Looks texts up without copying them into a key.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  sqlite3* db_;
  std::unordered_map<std::string, Slot, TextHash, std::equal_to<>> cache_;
  std::list<std::string> order_;  // most recently used first
};

// The library's memory statistics take one process-wide mutex around every allocation, which serialises all
// connections; nothing reads them. Switched off once, before the library initialises itself at the first open
// (after that the call is refused and changes nothing).
void DisableMemoryStatistics() {
  static const int once = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)once;
}

class SQLiteDriver final : public driver::Driver {
 public:
  Result<std::unique_ptr<driver::Conn>> Open(std::string_view name) override {
    DisableMemoryStatistics();
    const ParsedName parsed = PLATFORM_TRY(ParseName(name));
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (parsed.uri) flags |= SQLITE_OPEN_URI;
    const int rc = sqlite3_open_v2(parsed.open_name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
      Error err = SQLiteFailure(db, rc);
      sqlite3_close_v2(db);
      return Fail(std::move(err));
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, parsed.busy_timeout_ms);
    auto conn = std::make_unique<SQLiteConn>(db);
    if (!parsed.journal.empty()) PLATFORM_TRY(conn->Run(("PRAGMA journal_mode = " + parsed.journal).c_str()));
    if (!parsed.synchronous.empty()) {
      PLATFORM_TRY(conn->Run(("PRAGMA synchronous = " + parsed.synchronous).c_str()));
    }
    if (parsed.foreign_keys) {
      PLATFORM_TRY(
          conn->Run(*parsed.foreign_keys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF"));
    }
    return std::unique_ptr<driver::Conn>(std::move(conn));
  }
};

}  // namespace

std::shared_ptr<driver::Driver> NewSQLiteDriver() {
  return std::make_shared<SQLiteDriver>();
}

}  // namespace platform::sql::drivers
