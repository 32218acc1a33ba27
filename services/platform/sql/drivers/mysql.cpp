// The "mysql" driver over the MariaDB client library, for MySQL and MariaDB servers.
//
// Data source names: [mysql://][user[:password]@][protocol(address)]/dbname[?parameters], protocol "tcp"
// (address host:port, port 3306 when left out) or "unix" (a socket path); a bare host:port counts as tcp. The
// password runs up to the last "@" before the address, so it may hold "@" and ":". Parameters: "timeout",
// "readTimeout", "writeTimeout" (duration texts), "charset" (default utf8mb4); "parseTime", "loc" and
// "interpolateParams" are accepted and have no effect (times always come back as times, in UTC).
//
// Placeholders are "?"; named arguments are refused. Statements with arguments run as server-side prepared
// statements. When a call's context ends, a second connection sends KILL QUERY for the running statement.
#include <mysql.h>
#include <mysqld_error.h>

#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/duration.h"
#include "platform/format.h"
#include "platform/sql/drivers/builtin.h"
#include "platform/sql/drivers/common.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/drivers/interrupt.h"

namespace platform::sql::drivers {

namespace {

struct Config {
  std::string user, password, host = "127.0.0.1", socket, database, charset = "utf8mb4";
  unsigned port = 3306;
  unsigned connect_timeout = 0, read_timeout = 0, write_timeout = 0;  // seconds; 0: the library's default
};

Result<unsigned> Seconds(std::string_view key, std::string_view value) {
  auto d = ParseDuration(value);
  if (!d || *d < Duration::zero()) return Failf("mysql: invalid %s value %q", key, value);
  const auto s = std::chrono::ceil<std::chrono::seconds>(*d).count();
  return static_cast<unsigned>(s);
}

Result<Config> ParseConfig(std::string_view dsn) {
  Config c;
  if (dsn.starts_with("mysql://")) dsn.remove_prefix(8);
  const std::size_t slash = dsn.rfind('/');
  // A socket path holds slashes too: the database part follows the closing parenthesis.
  const std::size_t paren = dsn.rfind(')');
  if (slash == std::string_view::npos || (paren != std::string_view::npos && slash < paren)) {
    return Failf("mysql: invalid DSN: missing the slash before the database name");
  }
  std::string_view head = dsn.substr(0, slash), tail = dsn.substr(slash + 1);
  if (const std::size_t q = tail.find('?'); q != std::string_view::npos) {
    std::string_view params = tail.substr(q + 1);
    tail = tail.substr(0, q);
    while (!params.empty()) {
      const std::size_t amp = params.find('&');
      const std::string_view pair = params.substr(0, amp);
      params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      const std::size_t eq = pair.find('=');
      const std::string_view key = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      if (key == "timeout") {
        c.connect_timeout = PLATFORM_TRY(Seconds(key, value));
      } else if (key == "readTimeout") {
        c.read_timeout = PLATFORM_TRY(Seconds(key, value));
      } else if (key == "writeTimeout") {
        c.write_timeout = PLATFORM_TRY(Seconds(key, value));
      } else if (key == "charset") {
        c.charset = std::string(value);
      } else if (key != "parseTime" && key != "loc" && key != "interpolateParams" && !key.empty()) {
        return Failf("mysql: unknown parameter %q", key);
      }
    }
  }
  c.database = std::string(tail);
  if (const std::size_t at = head.rfind('@'); at != std::string_view::npos) {
    const std::string_view creds = head.substr(0, at);
    head = head.substr(at + 1);
    const std::size_t colon = creds.find(':');
    c.user = std::string(creds.substr(0, colon));
    if (colon != std::string_view::npos) c.password = std::string(creds.substr(colon + 1));
  }
  std::string_view protocol = "tcp", address = head;
  if (const std::size_t open = head.find('('); open != std::string_view::npos) {
    if (head.back() != ')') return Failf("mysql: invalid DSN: unclosed address");
    protocol = head.substr(0, open);
    address = head.substr(open + 1, head.size() - open - 2);
  }
  if (protocol == "unix") {
    c.socket = std::string(address);
    c.host = "localhost";
  } else if (protocol == "tcp") {
    if (!address.empty()) {
      std::string_view host = address, port;
      if (address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return Failf("mysql: invalid DSN: unclosed IPv6 address");
        host = address.substr(1, close - 1);
        if (close + 1 < address.size() && address[close + 1] == ':') port = address.substr(close + 2);
      } else if (const std::size_t colon = address.rfind(':'); colon != std::string_view::npos) {
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
      }
      c.host = std::string(host);
      if (!port.empty()) {
        auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), c.port);
        if (ec != std::errc() || p != port.data() + port.size()) return Failf("mysql: invalid port %q", port);
      }
    }
  } else {
    return Failf("mysql: unknown network protocol %q", protocol);
  }
  return c;
}

bool IsServerError(unsigned no) { return no < 2000 || no >= 3000; }

Error Failure(unsigned no, const char* state, const char* msg) {
  if (IsServerError(no)) return Error::Make<MySQLError>(static_cast<std::uint16_t>(no), state, msg);
  return Failf("mysql: %s", msg).error();
}

Error ConnFailure(MYSQL* m) { return Failure(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }
Error StmtFailure(MYSQL_STMT* s) { return Failure(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s)); }

Result<MYSQL*> Connect(const Config& c) {
  static std::once_flag init;
  std::call_once(init, [] { mysql_library_init(0, nullptr, nullptr); });
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) return Failf("mysql: out of memory");
  if (c.connect_timeout > 0) mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &c.connect_timeout);
  if (c.read_timeout > 0) mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &c.read_timeout);
  if (c.write_timeout > 0) mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &c.write_timeout);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, c.charset.c_str());
  const unsigned protocol = c.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (mysql_real_connect(m, c.host.c_str(), c.user.c_str(), c.password.c_str(),
                         c.database.empty() ? nullptr : c.database.c_str(), c.port,
                         c.socket.empty() ? nullptr : c.socket.c_str(), CLIENT_MULTI_STATEMENTS) == nullptr) {
    Error err = ConnFailure(m);
    mysql_close(m);
    return Fail(std::move(err));
  }
  return m;
}

Time FromMySQLTime(const MYSQL_TIME& t) {
  const std::string text = Sprintf("%04d-%02d-%02d %02d:%02d:%02d.%06d", t.year, t.month, t.day, t.hour, t.minute,
                                   t.second, t.second_part);
  auto parsed = ParseTimestamp(text);
  return parsed ? *parsed : Time{};
}

bool IsTimeType(enum_field_types t) {
  return t == MYSQL_TYPE_DATETIME || t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATE ||
         t == MYSQL_TYPE_DATETIME2 || t == MYSQL_TYPE_TIMESTAMP2 || t == MYSQL_TYPE_NEWDATE;
}

bool IsIntegerType(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG || t == MYSQL_TYPE_INT24 ||
         t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

constexpr unsigned kBinaryCharset = 63;

// A value of a text-protocol row.
Value FromText(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  const std::string_view s(data, len);
  if (IsIntegerType(f.type)) {
    std::int64_t v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec == std::errc()) return v;
  } else if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
    const std::string t(s);
    char* end = nullptr;
    const double d = std::strtod(t.c_str(), &end);
    if (end == t.c_str() + t.size()) return d;
  } else if (IsTimeType(f.type)) {
    if (auto t = ParseTimestamp(s)) return *t;
  } else if (f.charsetnr == kBinaryCharset && f.type != MYSQL_TYPE_NEWDECIMAL && f.type != MYSQL_TYPE_DECIMAL) {
    return Bytes(s.begin(), s.end());
  }
  return std::string(s);
}

const char* TypeName(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY: return "TINYINT";
    case MYSQL_TYPE_SHORT: return "SMALLINT";
    case MYSQL_TYPE_LONG: return "INT";
    case MYSQL_TYPE_INT24: return "MEDIUMINT";
    case MYSQL_TYPE_LONGLONG: return "BIGINT";
    case MYSQL_TYPE_FLOAT: return "FLOAT";
    case MYSQL_TYPE_DOUBLE: return "DOUBLE";
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_DECIMAL: return "DECIMAL";
    case MYSQL_TYPE_DATE: return "DATE";
    case MYSQL_TYPE_DATETIME: return "DATETIME";
    case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
    case MYSQL_TYPE_BLOB: return f.charsetnr == kBinaryCharset ? "BLOB" : "TEXT";
    case MYSQL_TYPE_VAR_STRING: return f.charsetnr == kBinaryCharset ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_STRING: return f.charsetnr == kBinaryCharset ? "BINARY" : "CHAR";
    case MYSQL_TYPE_JSON: return "JSON";
    default: return "";
  }
}

struct Outcome {
  driver::ExecResult exec;
  std::unique_ptr<driver::Rows> rows;  // the first result set, when there is one
};

class MySQLConn;

// Runs a call that the context may stop with KILL QUERY from a second connection.
template <class F>
auto Killable(const Config& config, unsigned long thread_id, const Context& ctx, F call) -> decltype(call()) {
  if (auto err = ctx.Err()) return Fail(*err);
  InterruptWatch watch(ctx, InterruptWatch::Mode::kBlocking, [config, thread_id] {
    auto killer = Connect(config);
    if (!killer) return;
    const std::string sql = "KILL QUERY " + std::to_string(thread_id);
    mysql_real_query(*killer, sql.data(), sql.size());
    mysql_close(*killer);
  });
  auto r = call();
  if (watch.Fired() && ctx.Err()) return Fail(*ctx.Err());
  return r;
}

Result<Outcome> TextQuery(MYSQL* m, std::string_view query) {
  if (mysql_real_query(m, query.data(), query.size()) != 0) return Fail(ConnFailure(m));
  Outcome out;
  bool first = true;
  while (true) {
    MYSQL_RES* res = mysql_store_result(m);
    if (res != nullptr) {
      const unsigned n = mysql_num_fields(res);
      MYSQL_FIELD* fields = mysql_fetch_fields(res);
      std::vector<std::string> names, types;
      for (unsigned i = 0; i < n; ++i) {
        names.emplace_back(fields[i].name);
        types.emplace_back(TypeName(fields[i]));
      }
      std::vector<std::vector<Value>> rows;
      while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        std::vector<Value> values(n);
        for (unsigned i = 0; i < n; ++i) {
          if (row[i] != nullptr) values[i] = FromText(fields[i], row[i], lengths[i]);
        }
        rows.push_back(std::move(values));
      }
      mysql_free_result(res);
      if (first) out.rows = std::make_unique<BufferedRows>(std::move(names), std::move(types), std::move(rows));
    } else if (mysql_field_count(m) != 0) {
      return Fail(ConnFailure(m));
    } else if (first || true) {
      out.exec.RowsAffected = static_cast<std::int64_t>(mysql_affected_rows(m));
      out.exec.LastInsertId = static_cast<std::int64_t>(mysql_insert_id(m));
    }
    first = false;
    const int more = mysql_next_result(m);
    if (more > 0) return Fail(ConnFailure(m));
    if (more < 0) break;
  }
  return out;
}

// Arguments in the client library's form; the storage lives as long as this object.
struct Binds {
  std::vector<MYSQL_BIND> binds;
  std::vector<std::int64_t> ints;
  std::vector<double> doubles;
  std::vector<char> bools;
  std::vector<MYSQL_TIME> times;
  std::vector<unsigned long> lengths;

  static Result<Binds> From(std::span<const driver::NamedValue> args) {
    Binds b;
    const std::size_t n = args.size();
    b.binds.assign(n, MYSQL_BIND{});
    b.ints.resize(n);
    b.doubles.resize(n);
    b.bools.resize(n);
    b.times.resize(n);
    b.lengths.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!args[i].Name.empty()) return Failf("mysql: named parameters are not supported (argument %q)", args[i].Name);
      MYSQL_BIND& x = b.binds[i];
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
              x.buffer_type = MYSQL_TYPE_NULL;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
              b.ints[i] = v;
              x.buffer_type = MYSQL_TYPE_LONGLONG;
              x.buffer = &b.ints[i];
            } else if constexpr (std::is_same_v<T, double>) {
              b.doubles[i] = v;
              x.buffer_type = MYSQL_TYPE_DOUBLE;
              x.buffer = &b.doubles[i];
            } else if constexpr (std::is_same_v<T, bool>) {
              b.bools[i] = v ? 1 : 0;
              x.buffer_type = MYSQL_TYPE_TINY;
              x.buffer = &b.bools[i];
            } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>) {
              x.buffer_type = std::is_same_v<T, Bytes> ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
              x.buffer = const_cast<void*>(static_cast<const void*>(v.data()));
              x.buffer_length = v.size();
              b.lengths[i] = v.size();
              x.length = &b.lengths[i];
            } else {
              // In UTC, as the SQL layer writes every time.
              const std::string s = FormatTimestamp(v);
              MYSQL_TIME& t = b.times[i];
              t = MYSQL_TIME{};
              unsigned year, month, day, hour, minute, second;
              std::sscanf(s.c_str(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second);
              t.year = year;
              t.month = month;
              t.day = day;
              t.hour = hour;
              t.minute = minute;
              t.second = second;
              const auto since_epoch = v.time_since_epoch();
              const auto micros =
                  std::chrono::duration_cast<std::chrono::microseconds>(since_epoch) -
                  std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
              t.second_part = static_cast<unsigned long>((micros.count() % 1000000 + 1000000) % 1000000);
              t.time_type = MYSQL_TIMESTAMP_DATETIME;
              x.buffer_type = MYSQL_TYPE_DATETIME;
              x.buffer = &t;
            }
          },
          args[i].Value);
    }
    return b;
  }
};

// Reads the result set of an executed statement in full.
Result<std::unique_ptr<driver::Rows>> FetchStmt(MYSQL_STMT* s, MYSQL_RES* meta) {
  const unsigned n = mysql_num_fields(meta);
  MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  my_bool update_max = 1;
  mysql_stmt_attr_set(s, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
  if (mysql_stmt_store_result(s) != 0) return Fail(StmtFailure(s));
  std::vector<MYSQL_BIND> binds(n, MYSQL_BIND{});
  std::vector<std::int64_t> ints(n);
  std::vector<double> doubles(n);
  std::vector<MYSQL_TIME> times(n);
  std::vector<std::string> buffers(n);
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  std::vector<std::string> names, types;
  for (unsigned i = 0; i < n; ++i) {
    names.emplace_back(fields[i].name);
    types.emplace_back(TypeName(fields[i]));
    MYSQL_BIND& b = binds[i];
    b.is_null = &nulls[i];
    b.length = &lengths[i];
    if (IsIntegerType(fields[i].type)) {
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &ints[i];
      b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
    } else if (fields[i].type == MYSQL_TYPE_FLOAT || fields[i].type == MYSQL_TYPE_DOUBLE) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &doubles[i];
    } else if (IsTimeType(fields[i].type)) {
      b.buffer_type = MYSQL_TYPE_DATETIME;
      b.buffer = &times[i];
    } else {
      buffers[i].resize(std::max<unsigned long>(fields[i].max_length, 1));
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = buffers[i].data();
      b.buffer_length = buffers[i].size();
    }
  }
  if (n > 0 && mysql_stmt_bind_result(s, binds.data()) != 0) return Fail(StmtFailure(s));
  std::vector<std::vector<Value>> rows;
  while (true) {
    const int rc = mysql_stmt_fetch(s);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return Fail(StmtFailure(s));
    std::vector<Value> values(n);
    for (unsigned i = 0; i < n; ++i) {
      if (nulls[i]) continue;
      const MYSQL_BIND& b = binds[i];
      if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
        values[i] = ints[i];
      } else if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
        values[i] = doubles[i];
      } else if (b.buffer_type == MYSQL_TYPE_DATETIME) {
        values[i] = FromMySQLTime(times[i]);
      } else {
        values[i] = FromText(fields[i], buffers[i].data(), std::min<unsigned long>(lengths[i], buffers[i].size()));
      }
    }
    rows.push_back(std::move(values));
  }
  mysql_stmt_free_result(s);
  return std::unique_ptr<driver::Rows>(
      std::make_unique<BufferedRows>(std::move(names), std::move(types), std::move(rows)));
}

Result<Outcome> RunStmt(MYSQL_STMT* s, std::span<const driver::NamedValue> args) {
  Binds b = PLATFORM_TRY(Binds::From(args));
  if (mysql_stmt_param_count(s) != args.size()) {
    return Failf("mysql: statement takes %d arguments, got %d", mysql_stmt_param_count(s), args.size());
  }
  if (!args.empty() && mysql_stmt_bind_param(s, b.binds.data()) != 0) return Fail(StmtFailure(s));
  if (mysql_stmt_execute(s) != 0) return Fail(StmtFailure(s));
  Outcome out;
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(s)) {
    auto rows = FetchStmt(s, meta);
    mysql_free_result(meta);
    out.rows = PLATFORM_TRY(std::move(rows));
  } else {
    out.exec.RowsAffected = static_cast<std::int64_t>(mysql_stmt_affected_rows(s));
    out.exec.LastInsertId = static_cast<std::int64_t>(mysql_stmt_insert_id(s));
  }
  return out;
}

Result<MYSQL_STMT*> PrepareStmt(MYSQL* m, std::string_view query) {
  MYSQL_STMT* s = mysql_stmt_init(m);
  if (s == nullptr) return Fail(ConnFailure(m));
  if (mysql_stmt_prepare(s, query.data(), query.size()) != 0) {
    Error err = StmtFailure(s);
    mysql_stmt_close(s);
    return Fail(std::move(err));
  }
  return s;
}

std::unique_ptr<driver::Rows> RowsOf(Outcome o) {
  if (o.rows) return std::move(o.rows);
  return std::make_unique<BufferedRows>(std::vector<std::string>{}, std::vector<std::string>{},
                                     std::vector<std::vector<Value>>{});
}

class MySQLStmt final : public driver::Stmt, public driver::StmtExecContext, public driver::StmtQueryContext {
 public:
  MySQLStmt(const Config* config, MYSQL* m, MYSQL_STMT* s) : config_(config), m_(m), s_(s) {}
  ~MySQLStmt() override { (void)Close(); }
  Result<void> Close() override {
    if (s_ != nullptr) mysql_stmt_close(s_);
    s_ = nullptr;
    return {};
  }
  int NumInput() override { return static_cast<int>(mysql_stmt_param_count(s_)); }
  Result<driver::ExecResult> Exec(std::span<const Value> args) override {
    return ExecContext(Context::Background(), Positional(args));
  }
  Result<std::unique_ptr<driver::Rows>> Query(std::span<const Value> args) override {
    return QueryContext(Context::Background(), Positional(args));
  }
  Result<driver::ExecResult> ExecContext(const Context& ctx, std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Killable(*config_, mysql_thread_id(m_), ctx, [&] { return RunStmt(s_, args); }));
    return o.exec;
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx,
                                                     std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Killable(*config_, mysql_thread_id(m_), ctx, [&] { return RunStmt(s_, args); }));
    return RowsOf(std::move(o));
  }

 private:
  const Config* config_;
  MYSQL* m_;
  MYSQL_STMT* s_;
};

class MySQLTx final : public driver::Tx {
 public:
  explicit MySQLTx(MYSQL* m) : m_(m) {}
  Result<void> Commit() override { return End("COMMIT"); }
  Result<void> Rollback() override { return End("ROLLBACK"); }

 private:
  Result<void> End(std::string_view sql) {
    PLATFORM_TRY(TextQuery(m_, sql));
    return {};
  }
  MYSQL* m_;
};

class MySQLConn final : public NetworkConn {
 public:
  MySQLConn(std::unique_ptr<Config> config, MYSQL* m) : config_(std::move(config)), m_(m) {}
  ~MySQLConn() override { (void)Close(); }

  Result<std::unique_ptr<driver::Stmt>> Prepare(std::string_view query) override {
    return PrepareContext(Context::Background(), query);
  }
  Result<std::unique_ptr<driver::Stmt>> PrepareContext(const Context& ctx, std::string_view query) override {
    MYSQL_STMT* s = PLATFORM_TRY(Killable(*config_, mysql_thread_id(m_), ctx, [&] { return Track(PrepareStmt(m_, query)); }));
    return std::unique_ptr<driver::Stmt>(std::make_unique<MySQLStmt>(config_.get(), m_, s));
  }
  Result<void> Close() override {
    if (m_ != nullptr) mysql_close(m_);
    m_ = nullptr;
    return {};
  }
  Result<std::unique_ptr<driver::Tx>> Begin() override { return BeginTx(Context::Background(), {}); }
  Result<std::unique_ptr<driver::Tx>> BeginTx(const Context& ctx, const TxOptions& options) override {
    std::string level;
    switch (options.Isolation) {
      case IsolationLevel::kDefault: break;
      case IsolationLevel::kReadUncommitted: level = "READ UNCOMMITTED"; break;
      case IsolationLevel::kReadCommitted: level = "READ COMMITTED"; break;
      case IsolationLevel::kRepeatableRead: level = "REPEATABLE READ"; break;
      case IsolationLevel::kSerializable: level = "SERIALIZABLE"; break;
      default:
        return Failf("mysql: isolation level %s is not supported", IsolationLevelName(options.Isolation));
    }
    if (!level.empty()) PLATFORM_TRY(Exec(ctx, "SET TRANSACTION ISOLATION LEVEL " + level));
    PLATFORM_TRY(Exec(ctx, options.ReadOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION"));
    return std::unique_ptr<driver::Tx>(std::make_unique<MySQLTx>(m_));
  }
  Result<void> Ping(const Context& ctx) override {
    if (auto err = ctx.Err()) return Fail(*err);
    if (mysql_ping(m_) != 0) {
      bad_ = true;
      return Fail(ConnFailure(m_));
    }
    return {};
  }
  Result<void> ResetSession(const Context&) override {
    if (bad_) return Fail(driver::ErrBadConn);
    return {};
  }
  bool IsValid() override { return m_ != nullptr && !bad_; }

  Result<driver::ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Run(ctx, query, args));
    return o.exec;
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Run(ctx, query, args));
    return RowsOf(std::move(o));
  }

 private:
  Result<void> Exec(const Context& ctx, const std::string& sql) {
    PLATFORM_TRY(Run(ctx, sql, {}));
    return {};
  }

  // Notes a lost connection so that the pool drops it.
  template <class T>
  Result<T> Track(Result<T> r) {
    const unsigned no = mysql_errno(m_);
    if (!r && (no == 2006 || no == 2013 || no == 2055)) bad_ = true;
    return r;
  }

  Result<Outcome> Run(const Context& ctx, std::string_view query, std::span<const driver::NamedValue> args) {
    return Killable(*config_, mysql_thread_id(m_), ctx, [&]() -> Result<Outcome> {
      if (args.empty()) return Track(TextQuery(m_, query));
      MYSQL_STMT* s = PLATFORM_TRY(Track(PrepareStmt(m_, query)));
      auto o = Track(RunStmt(s, args));
      mysql_stmt_close(s);
      return o;
    });
  }

  std::unique_ptr<Config> config_;  // kept for the connection that sends KILL QUERY
  MYSQL* m_;
  bool bad_ = false;
};

class MySQLDriver final : public driver::Driver {
 public:
  Result<std::unique_ptr<driver::Conn>> Open(std::string_view name) override {
    auto config = std::make_unique<Config>(PLATFORM_TRY(ParseConfig(name)));
    MYSQL* m = PLATFORM_TRY(Connect(*config));
    return std::unique_ptr<driver::Conn>(std::make_unique<MySQLConn>(std::move(config), m));
  }
};

}  // namespace

std::shared_ptr<driver::Driver> NewMySQLDriver() { return std::make_shared<MySQLDriver>(); }

}  // namespace platform::sql::drivers
