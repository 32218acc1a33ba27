// The "sqlserver" driver over FreeTDS DB-Library.
//
// Placeholders are "@p1", "@p2", ... (or "?", numbered in order) for positional arguments and "@name" for
// named ones: statements with arguments run through sp_executesql with one declared parameter per argument. A call whose context ends
// is cancelled through DB-Library's interrupt hook (polled about once a second while waiting for the server).
#include <sybfront.h>
#include <sybdb.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>

#include "platform/format.h"
#include "platform/sql/drivers/builtin.h"
#include "platform/sql/drivers/common.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/drivers/interrupt.h"
#include "platform/sql/drivers/mssql.h"
#include "platform/text.h"

namespace platform::sql::drivers {

namespace {

std::string Lower(std::string_view s) { return text::ToLower(s); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Blanks written as '+' are decoded only where plus_is_blank is set, which ParseURL does for the
// query part; in user, password and path a '+' stays a plus.
Result<std::string> PercentDecode(std::string_view s, bool plus_is_blank) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus_is_blank) {
      out += ' ';
    } else if (s[i] == '%') {
      unsigned v = 0;
      // Both hex digits must exist: "%41" has size 3 and passes with i = 0, while "%4" has size 2
      // and fails.
      if (i + 2 >= s.size()) return Failf("sqlserver: malformed escape in DSN");
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
      // from_chars stops at the first character that is no hex digit, so the end pointer shows
      // whether both were used; "%4G" stops after one and is refused.
      if (ec != std::errc() || p != s.data() + i + 3) return Failf("sqlserver: malformed escape in DSN");
      out += static_cast<char>(v);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The whole text must be a non-negative decimal number; an empty text, a trailing character or an
// overflow fails, with what naming the setting in the message.
Result<int> Number(std::string_view what, std::string_view s) {
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return Failf("sqlserver: invalid %s %q", what, s);
  return v;
}

// host, host:port, [v6]:port, tcp:host,port, host\instance
Result<void> SetServer(MsSQLConfig& c, std::string_view server, char port_sep) {
  // The "tcp:" prefix is recognised only in the comma form; in a URL the colon already separates
  // the port. For example "tcp:db\SQLX,1500" yields host db, instance SQLX and port 1500.
  if (const std::size_t colon = server.find(':'); colon != std::string_view::npos && port_sep == ',' &&
                                                  Lower(server.substr(0, colon)) == "tcp") {
    server.remove_prefix(colon + 1);
  }
  std::string_view port;
  if (!server.empty() && server.front() == '[') {
    const std::size_t close = server.find(']');
    if (close == std::string_view::npos) return Failf("sqlserver: unclosed IPv6 address");
    // The port is cut out before server shrinks to the text inside the brackets. With "[::1]:1500"
    // close is 4, so the port starts at 6 and the host becomes "::1"; ServerName puts the brackets
    // back.
    if (close + 1 < server.size() && server[close + 1] == port_sep) port = server.substr(close + 2);
    server = server.substr(1, close - 1);
  } else if (const std::size_t sep = server.rfind(port_sep); sep != std::string_view::npos) {
    port = server.substr(sep + 1);
    server = server.substr(0, sep);
  }
  if (const std::size_t bs = server.find('\\'); bs != std::string_view::npos) {
    c.instance = std::string(server.substr(bs + 1));
    server = server.substr(0, bs);
  }
  c.host = std::string(server);
  // Without a port the configured value is left as it was, so a port set by an earlier item
  // survives.
  if (!port.empty()) c.port = PLATFORM_TRY(Number("port", port));
  // Runs after the instance is split off, so ".\SQLX" becomes localhost with instance SQLX.
  if (c.host.empty() || c.host == "." || Lower(c.host) == "(local)") c.host = "localhost";
  return {};
}

// Keys must arrive in lower case, as both parsers pass them. A key given twice takes its last
// value, and an unknown key is accepted without an error.
Result<void> SetParam(MsSQLConfig& c, const std::string& key, const std::string& value) {
  if (key == "database" || key == "initial catalog") {
    c.database = value;
  } else if (key == "user id" || key == "uid" || key == "user") {
    c.user = value;
  } else if (key == "password" || key == "pwd") {
    c.password = value;
  } else if (key == "connection timeout" || key == "connect timeout" || key == "dial timeout") {
    c.connect_timeout_seconds = PLATFORM_TRY(Number("connection timeout", value));
  } else if (key == "app name" || key == "application name") {
    c.app_name = value;
  } else if (key == "port") {
    c.port = PLATFORM_TRY(Number("port", value));
  }
  // Other settings (encrypt, TrustServerCertificate, log, ...) are the client library's own defaults here.
  return {};
}

// The caller has checked the scheme prefix. The query is cut off first, so a '/' inside a query
// value is not taken for the start of the path; a '?' or '/' in the password must therefore be
// percent-encoded.
Result<MsSQLConfig> ParseURL(std::string_view dsn) {
  MsSQLConfig c;
  std::string_view rest = dsn.substr(std::string_view("sqlserver://").size());
  std::string_view query;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest, path;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  }
  // The last '@' ends the user part, so "u:a@b@db" gives the password "a@b" and the host "db".
  // Only the first colon splits user from password, so later colons belong to the password.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const std::size_t colon = userinfo.find(':');
    // Decoding follows splitting, so an encoded ':' or '@' cannot act as a separator. With no
    // colon, substr(0, npos) is the whole user part.
    c.user = PLATFORM_TRY(PercentDecode(userinfo.substr(0, colon), false));
    if (colon != std::string_view::npos) c.password = PLATFORM_TRY(PercentDecode(userinfo.substr(colon + 1), false));
  }
  PLATFORM_TRY(SetServer(c, authority, ':'));
  if (!path.empty()) c.instance = PLATFORM_TRY(PercentDecode(path, false));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    const std::string key = Lower(PLATFORM_TRY(PercentDecode(pair.substr(0, eq), true)));
    const std::string value =
        eq == std::string_view::npos ? std::string() : PLATFORM_TRY(PercentDecode(pair.substr(eq + 1), true));
    // Query settings are applied after the authority, so "port" here replaces a port written after
    // the host. An empty pair, as in "a=1&&b=2", gives an empty key, which SetParam ignores.
    PLATFORM_TRY(SetParam(c, key, value));
  }
  return c;
}

// Reads "key=value;" items from left to right, with i at the start of the next item. Values may be
// bare, in braces or in double quotes; a value holding ';' needs one of the quoted forms, because
// a bare one ends at the first semicolon.
Result<MsSQLConfig> ParseADO(std::string_view dsn) {
  MsSQLConfig c;
  if (dsn.starts_with("odbc:")) dsn.remove_prefix(5);
  std::size_t i = 0;
  while (i < dsn.size()) {
    const std::size_t eq = dsn.find('=', i);
    if (eq == std::string_view::npos) {
      // Blanks or a single ';' may follow the last item; other text without '=' is an error.
      if (!Trim(dsn.substr(i)).empty() && Trim(dsn.substr(i)) != ";") {
        return Failf("sqlserver: invalid connection string item %q", Trim(dsn.substr(i)));
      }
      break;
    }
    const std::string key = Lower(Trim(dsn.substr(i, eq - i)));
    i = eq + 1;
    while (i < dsn.size() && dsn[i] == ' ') ++i;
    std::string value;
    if (i < dsn.size() && (dsn[i] == '{' || dsn[i] == '"')) {
      const char close = dsn[i] == '{' ? '}' : '"';
      ++i;
      bool closed = false;
      while (i < dsn.size()) {
        if (dsn[i] == close) {
          // A doubled closing character stands for itself: in {a}}b} the pair adds one '}' and the
          // single one after b ends the value, giving "a}b".
          if (i + 1 < dsn.size() && dsn[i + 1] == close) {
            value += close;
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += dsn[i++];
      }
      // The message carries the key but not the value, which may be a password.
      if (!closed) return Failf("sqlserver: unclosed quoted value of %q", key);
      // Anything between the closing quote and the next semicolon is skipped.
      const std::size_t semi = dsn.find(';', i);
      i = semi == std::string_view::npos ? dsn.size() : semi + 1;
    } else {
      const std::size_t semi = dsn.find(';', i);
      value = std::string(Trim(dsn.substr(i, semi == std::string_view::npos ? std::string_view::npos : semi - i)));
      i = semi == std::string_view::npos ? dsn.size() : semi + 1;
    }
    if (key == "server" || key == "data source" || key == "address" || key == "addr" || key == "network address") {
      PLATFORM_TRY(SetServer(c, value, ','));
    } else {
      PLATFORM_TRY(SetParam(c, key, value));
    }
  }
  return c;
}

// What the DB-Library handlers report for one connection (or for a login, before there is one).
struct Diagnostics {
  std::optional<Error> server;  // the last error message of the server
  std::string client;           // the last message of the library itself
  // Set by the thread that ends the context while the thread inside DB-Library polls it, hence
  // atomic.
  std::atomic<bool> interrupt{false};
};

// During dbopen there is no connection with user data yet, so the handlers find their Diagnostics
// here. It is per thread because the handlers run on the thread that made the library call.
thread_local Diagnostics* login_diagnostics = nullptr;

// May return null, when the connection has no user data and this thread is not logging in; the
// handlers check for it.
Diagnostics* DiagnosticsOf(DBPROCESS* proc) {
  if (proc != nullptr) {
    if (auto* d = reinterpret_cast<Diagnostics*>(dbgetuserdata(proc))) return d;
  }
  return login_diagnostics;
}

// INT_CANCEL makes the failing library call return FAIL to its caller, where Failure turns the
// text kept here into an Error. The text is copied because the library owns the buffers.
int OnError(DBPROCESS* proc, int, int dberr, int, char* dberrstr, char* oserrstr) {
  if (Diagnostics* d = DiagnosticsOf(proc)) {
    d->client = dberrstr != nullptr ? dberrstr : Sprintf("error %d", dberr);
    if (oserrstr != nullptr && *oserrstr != '\0') d->client += std::string(" (") + oserrstr + ")";
  }
  return INT_CANCEL;
}

int OnMessage(DBPROCESS* proc, DBINT msgno, int msgstate, int severity, char* msgtext, char*, char*, int) {
  if (severity <= 10) return 0;  // informational ("changed database context")
  if (Diagnostics* d = DiagnosticsOf(proc)) {
    // A later message replaces an earlier one, so one statement's failure carries the last error
    // the server sent.
    d->server = Error::Make<MsSQLError>(msgno, msgstate, severity, msgtext != nullptr ? msgtext : "");
  }
  return 0;
}

// DB-Library calls this while it waits for the server; TRUE leads it to HandleInterrupt, whose
// INT_CANCEL gives up the wait. Run then sees that its watch fired and reports the context's
// error.
int CheckInterrupt(void* proc) {
  Diagnostics* d = DiagnosticsOf(static_cast<DBPROCESS*>(proc));
  return d != nullptr && d->interrupt.load() ? TRUE : FALSE;
}

int HandleInterrupt(void*) { return INT_CANCEL; }

// Held across both dbsetlogintime and dbopen, so that another login cannot change the time-out in
// between. Logins of the whole process therefore run one after another, and a slow server delays
// the others.
std::mutex& LoginMutex() {
  static std::mutex mu;
  return mu;
}

// Must run before the first dblogin. The handlers are global to the library, which is why they
// look up their connection's Diagnostics on each call.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    dbinit();
    dberrhandle(OnError);
    dbmsghandle(OnMessage);
  });
}

template <class T>
T Read(const BYTE* p) {
  // Copied bytewise because the row buffer need not be aligned for T. The column must be at least
  // sizeof(T) bytes wide.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Converts one column of the current row; col counts from 1. The data is copied out, since the
// library's row buffer is reused by the next dbnextrow.
Value Column(DBPROCESS* proc, int col) {
  const BYTE* data = dbdata(proc, col);
  const DBINT len = dbdatlen(proc, col);
  // A null pointer with length 0 is SQL NULL; length 0 with a pointer is an empty value and goes
  // on to the switch.
  if (data == nullptr && len == 0) return nullptr;
  const int type = dbcoltype(proc, col);
  switch (type) {
    // SQL Server's tinyint is unsigned, 0 to 255, so a byte of 200 must not be read as -56.
    case SYBINT1: return static_cast<std::int64_t>(Read<std::uint8_t>(data));
    case SYBINT2: return static_cast<std::int64_t>(Read<std::int16_t>(data));
    case SYBINT4: return static_cast<std::int64_t>(Read<std::int32_t>(data));
    case SYBINT8: return Read<std::int64_t>(data);
    case SYBFLT8: return Read<double>(data);
    case SYBREAL: return static_cast<double>(Read<float>(data));
    case SYBBIT:
    case SYBBITN: return Read<std::uint8_t>(data) != 0;
    case SYBCHAR:
    case SYBVARCHAR:
    case SYBTEXT:
    case SYBNVARCHAR:
    case SYBNTEXT: return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
    case SYBBINARY:
    case SYBVARBINARY:
    case SYBIMAGE: return Bytes(data, data + len);
    default: break;
  }
  char buf[256];
  // Types without a case above, decimals and dates among them, are turned into text by the
  // library, at most 255 characters.
  const DBINT n = dbconvert(proc, type, data, len, SYBCHAR, reinterpret_cast<BYTE*>(buf), sizeof buf - 1);
  const std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (type == SYBDATETIME || type == SYBDATETIME4 || type == SYBDATETIMN || type == SYBMSDATETIME2 ||
      type == SYBMSDATE || type == SYBMSDATETIMEOFFSET) {
    // A date whose text ParseTimestamp does not accept is returned as that text.
    if (auto t = ParseTimestamp(Trim(s))) return *t;
  }
  return std::string(Trim(s));
}

struct Outcome {
  driver::ExecResult exec;
  std::unique_ptr<driver::Rows> rows;
};

// One sp_executesql parameter: its declaration and its value in DB-Library's form.
struct RpcParam {
  std::string name, declaration;
  int type = SYBVARCHAR;
  std::string bytes;
  bool null = false;
};

// Builds one parameter per argument and copies its value, so the result does not depend on args.
// Positional 7 and "a" become "@p1" as bigint with 8 bytes and "@p2" as nvarchar(max); a named
// argument "id" becomes "@id".
Result<std::vector<RpcParam>> RpcParams(std::span<const driver::NamedValue> args) {
  std::vector<RpcParam> out;
  for (const auto& a : args) {
    RpcParam p;
    p.name = "@" + (a.Name.empty() ? "p" + std::to_string(a.Ordinal) : a.Name);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            // NULL has no type of its own, but sp_executesql needs a declaration, so a short
            // nvarchar stands in.
            p.null = true;
            p.type = SYBVARCHAR;
            p.declaration = "nvarchar(1)";
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            p.type = SYBINT8;
            // The bytes go in the machine's own order, as DB-Library expects from a host variable.
            p.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
            p.declaration = "bigint";
          } else if constexpr (std::is_same_v<T, double>) {
            p.type = SYBFLT8;
            p.bytes.assign(reinterpret_cast<const char*>(&v), sizeof v);
            p.declaration = "float";
          } else if constexpr (std::is_same_v<T, bool>) {
            p.type = SYBBIT;
            p.bytes.assign(1, v ? '\1' : '\0');
            p.declaration = "bit";
          } else if constexpr (std::is_same_v<T, std::string>) {
            p.type = SYBVARCHAR;
            p.bytes = v;
            p.declaration = "nvarchar(max)";
          } else if constexpr (std::is_same_v<T, Bytes>) {
            p.type = SYBVARBINARY;
            p.bytes.assign(v.begin(), v.end());
            p.declaration = "varbinary(max)";
          } else {
            p.type = SYBVARCHAR;
            // A timestamp travels as text, and the server converts it to the declared
            // datetimeoffset.
            p.bytes = FormatTimestamp(v);
            p.declaration = "datetimeoffset";
          }
        },
        a.Value);
    out.push_back(std::move(p));
  }
  return out;
}

// Gives the @params text, such as "@p1 bigint, @p2 nvarchar(max)". The names must equal those Send
// passes with the values, so both come from the same RpcParam list.
std::string Declarations(const std::vector<RpcParam>& params) {
  std::string out;
  for (const auto& p : params) {
    if (!out.empty()) out += ", ";
    out += p.name + " " + p.declaration;
  }
  return out;
}

// One server connection. Each statement, whether from Exec, Query, Ping or a transaction, goes
// through Run, which sends it, reads the whole answer and leaves the connection ready for the next
// one. Statements and transactions made here hold a plain pointer back, so the connection must
// outlive them.
class MsSQLConn final : public NetworkConn {
 public:
  MsSQLConn(DBPROCESS* proc, std::unique_ptr<Diagnostics> diag) : proc_(proc), diag_(std::move(diag)) {}
  // Closing in the destructor's body comes before diag_ is destroyed, so the handlers still have a
  // valid target during dbclose.
  ~MsSQLConn() override { (void)Close(); }

  Result<std::unique_ptr<driver::Stmt>> Prepare(std::string_view query) override {
    return PrepareContext(Context::Background(), query);
  }
  // Statements are sent as text each time; the server caches the plans of sp_executesql.
  Result<std::unique_ptr<driver::Stmt>> PrepareContext(const Context& ctx, std::string_view query) override;
  // May be called repeatedly. Clearing proc_ makes a later Run answer ErrBadConn instead of using
  // a closed handle.
  Result<void> Close() override {
    if (proc_ != nullptr) dbclose(proc_);
    proc_ = nullptr;
    return {};
  }
  Result<std::unique_ptr<driver::Tx>> Begin() override { return BeginTx(Context::Background(), {}); }
  Result<std::unique_ptr<driver::Tx>> BeginTx(const Context& ctx, const TxOptions& options) override;
  Result<void> Ping(const Context& ctx) override {
    PLATFORM_TRY(Run(ctx, "SELECT 1", {}));
    return {};
  }
  Result<void> ResetSession(const Context&) override {
    if (proc_ == nullptr || DBDEAD(proc_)) return Fail(driver::ErrBadConn);
    return {};
  }
  bool IsValid() override { return proc_ != nullptr && !DBDEAD(proc_); }
  Result<driver::ExecResult> ExecContext(const Context& ctx, std::string_view query,
                                         std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Run(ctx, query, args));
    return o.exec;
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx, std::string_view query,
                                                     std::span<const driver::NamedValue> args) override {
    auto o = PLATFORM_TRY(Run(ctx, query, args));
    if (o.rows) return std::move(o.rows);
    // A statement without a result set still gives a Rows object, with no columns and no rows, so
    // callers never get a null pointer.
    return std::unique_ptr<driver::Rows>(std::make_unique<BufferedRows>());
  }

  Result<Outcome> Run(const Context& ctx, std::string_view query, std::span<const driver::NamedValue> args) {
    if (auto err = ctx.Err()) return Fail(*err);
    if (proc_ == nullptr || DBDEAD(proc_)) return Fail(driver::ErrBadConn);
    // Leftovers of the previous statement must go first: Collect treats a stored server error as
    // this statement's failure. The flag is cleared before the watch exists, since clearing it
    // later could wipe out a fresh cancellation.
    diag_->server.reset();
    diag_->client.clear();
    diag_->interrupt = false;
    // The raw pointer is sound because the watch's destructor waits for a running interrupt before
    // Run returns.
    InterruptWatch watch(ctx, InterruptWatch::Mode::kQuick, [d = diag_.get()] { d->interrupt = true; });
    auto sent = Send(query, args);
    Result<Outcome> r = sent ? Collect() : Result<Outcome>(Fail(std::move(sent).error()));
    // The context's error wins even if the answer had already been read, so a statement reported
    // as cancelled may still have taken effect on the server.
    if (watch.Fired() && ctx.Err()) {
      // Discards what is left of the answer; without this the connection would refuse the next
      // command because results are pending.
      dbcancel(proc_);
      return Fail(*ctx.Err());
    }
    if (!r) dbcancel(proc_);
    return r;
  }

 private:
  // Prefers the server's error, which keeps its number for callers such as IsUniqueViolation, to
  // the library's text, which often says only that the server reported something.
  Error Failure() const {
    if (diag_->server) return *diag_->server;
    return Failf("sqlserver: %s", diag_->client.empty() ? "the statement failed" : diag_->client).error();
  }

  Result<void> Send(std::string_view query, std::span<const driver::NamedValue> args) {
    // Without arguments the text runs as a plain batch and '?' is not rewritten. BeginTx depends
    // on this: an isolation level set inside sp_executesql would be undone when the procedure
    // returns.
    if (args.empty()) {
      const std::string q(query);
      if (dbcmd(proc_, q.c_str()) == FAIL || dbsqlexec(proc_) == FAIL) return Fail(Failure());
      return {};
    }
    auto params = PLATFORM_TRY(RpcParams(args));
    std::string declarations = Declarations(params);
    const std::string statement = MsSQLNumberPlaceholders(query);
    // DB-Library keeps the value pointers until dbrpcsend, so params, declarations and statement
    // must stay alive and unchanged until then. Status 0 marks an input parameter, and the maximum
    // length -1 goes with that.
    auto param = [&](const char* name, int type, const std::string& value, bool null) {
      auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(value.data()));
      return dbrpcparam(proc_, name, 0, type, -1, null ? 0 : static_cast<DBINT>(value.size()), null ? nullptr : data);
    };
    // sp_executesql takes the statement and the declarations first; the values they declare
    // follow.
    if (dbrpcinit(proc_, "sp_executesql", 0) == FAIL || param("@stmt", SYBVARCHAR, statement, false) == FAIL ||
        param("@params", SYBVARCHAR, declarations, false) == FAIL) {
      return Fail(Failure());
    }
    for (const auto& p : params) {
      if (param(p.name.c_str(), p.type, p.bytes, p.null) == FAIL) return Fail(Failure());
    }
    // dbrpcsend only sends the call; dbsqlok waits for the first answer, after which Collect may
    // read results.
    if (dbrpcsend(proc_) == FAIL || dbsqlok(proc_) == FAIL) return Fail(Failure());
    return {};
  }

  // Reads every result to the end, because the connection cannot take a new command before that.
  // The first result set is kept and later ones are dropped, while row counts of statements
  // without columns are added up: updates of 3 and 2 rows around a SELECT give 5.
  Result<Outcome> Collect() {
    Outcome out;
    std::int64_t affected = 0;
    while (true) {
      const RETCODE rc = dbresults(proc_);
      if (rc == NO_MORE_RESULTS) break;
      if (rc == FAIL) return Fail(Failure());
      const int n = dbnumcols(proc_);
      if (n > 0) {
        std::vector<std::string> names;
        for (int i = 1; i <= n; ++i) names.emplace_back(dbcolname(proc_, i));
        std::vector<std::vector<Value>> rows;
        while (true) {
          const STATUS row = dbnextrow(proc_);
          if (row == NO_MORE_ROWS) break;
          if (row == FAIL) return Fail(Failure());
          std::vector<Value> values;
          for (int i = 1; i <= n; ++i) values.push_back(Column(proc_, i));
          rows.push_back(std::move(values));
        }
        if (!out.rows) out.rows = std::make_unique<BufferedRows>(std::move(names), std::vector<std::string>{}, std::move(rows));
      } else if (DBCOUNT(proc_) >= 0) {
        affected += DBCOUNT(proc_);
      }
    }
    // The server can report an error while the library calls still succeed, so the stored error is
    // checked once more after the last result.
    if (diag_->server) return Fail(*diag_->server);
    // LastInsertId stays empty; a caller can select the new key in the same batch instead.
    out.exec.RowsAffected = affected;
    return out;
  }

  DBPROCESS* proc_;
  std::unique_ptr<Diagnostics> diag_;
};

// Holds just the query text and borrows the connection. Nothing exists on the server for it, so
// Close has nothing to release, and an error in the SQL shows up when it is run, not when it is
// prepared.
class MsSQLStmt final : public driver::Stmt, public driver::StmtExecContext, public driver::StmtQueryContext {
 public:
  MsSQLStmt(MsSQLConn* conn, std::string query) : conn_(conn), query_(std::move(query)) {}
  Result<void> Close() override { return {}; }
  // Placeholders are not counted here; a wrong number of arguments is left for the server to
  // report.
  int NumInput() override { return -1; }
  Result<driver::ExecResult> Exec(std::span<const Value> args) override {
    return ExecContext(Context::Background(), Positional(args));
  }
  Result<std::unique_ptr<driver::Rows>> Query(std::span<const Value> args) override {
    return QueryContext(Context::Background(), Positional(args));
  }
  Result<driver::ExecResult> ExecContext(const Context& ctx, std::span<const driver::NamedValue> args) override {
    return conn_->ExecContext(ctx, query_, args);
  }
  Result<std::unique_ptr<driver::Rows>> QueryContext(const Context& ctx,
                                                     std::span<const driver::NamedValue> args) override {
    return conn_->QueryContext(ctx, query_, args);
  }

 private:
  MsSQLConn* conn_;
  std::string query_;
};

class MsSQLTx final : public driver::Tx {
 public:
  explicit MsSQLTx(MsSQLConn* conn) : conn_(conn) {}
  Result<void> Commit() override { return End("COMMIT TRANSACTION"); }
  // After some errors the server has already rolled back, and a bare ROLLBACK would then fail; the
  // test makes it a no-op.
  Result<void> Rollback() override { return End("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"); }

 private:
  Result<void> End(std::string_view sql) {
    // Uses the background context, so a transaction can still be ended after the caller's context
    // is over.
    PLATFORM_TRY(conn_->Run(Context::Background(), sql, {}));
    return {};
  }
  MsSQLConn* conn_;
};

Result<std::unique_ptr<driver::Stmt>> MsSQLConn::PrepareContext(const Context& ctx, std::string_view query) {
  if (auto err = ctx.Err()) return Fail(*err);
  return std::unique_ptr<driver::Stmt>(std::make_unique<MsSQLStmt>(this, std::string(query)));
}

Result<std::unique_ptr<driver::Tx>> MsSQLConn::BeginTx(const Context& ctx, const TxOptions& options) {
  // Refused rather than ignored, so a caller cannot believe that writes are blocked.
  if (options.ReadOnly) return Failf("sqlserver: read-only transactions are not supported");
  std::string level;
  switch (options.Isolation) {
    case IsolationLevel::kDefault: break;
    case IsolationLevel::kReadUncommitted: level = "READ UNCOMMITTED"; break;
    case IsolationLevel::kReadCommitted: level = "READ COMMITTED"; break;
    case IsolationLevel::kRepeatableRead: level = "REPEATABLE READ"; break;
    case IsolationLevel::kSnapshot: level = "SNAPSHOT"; break;
    case IsolationLevel::kSerializable: level = "SERIALIZABLE"; break;
    // Takes kWriteCommitted, kLinearizable and values outside the enum, before anything is sent.
    default:
      return Failf("sqlserver: isolation level %s is not supported", IsolationLevelName(options.Isolation));
  }
  if (!level.empty()) PLATFORM_TRY(Run(ctx, "SET TRANSACTION ISOLATION LEVEL " + level, {}));
  // Begins after the level is set, since SQL Server does not allow a switch to SNAPSHOT inside a
  // running transaction.
  PLATFORM_TRY(Run(ctx, "BEGIN TRANSACTION", {}));
  return std::unique_ptr<driver::Tx>(std::make_unique<MsSQLTx>(this));
}

class MsSQLDriver final : public driver::Driver {
 public:
  Result<std::unique_ptr<driver::Conn>> Open(std::string_view name) override {
    const MsSQLConfig c = PLATFORM_TRY(ParseMsSQLDSN(name));
    InitLibrary();
    auto diag = std::make_unique<Diagnostics>();
    LOGINREC* login = dblogin();
    if (login == nullptr) return Failf("sqlserver: out of memory");
    DBSETLUSER(login, c.user.c_str());
    DBSETLPWD(login, c.password.c_str());
    DBSETLAPP(login, c.app_name.empty() ? "dirlink" : c.app_name.c_str());
    // Has the library exchange text as UTF-8, the form in which RpcParams and Column pass strings
    // unchanged.
    DBSETLCHARSET(login, "UTF-8");
    // From TDS 7.3 on, datetime2, date and datetimeoffset arrive as types of their own, which
    // Column tests for.
    DBSETLVERSION(login, DBVERSION_74);
    if (!c.database.empty()) DBSETLDBNAME(login, c.database.c_str());
    DBPROCESS* proc = nullptr;
    {
      // The login time-out is a setting of the whole library.
      std::lock_guard lock(LoginMutex());
      dbsetlogintime(c.connect_timeout_seconds);
      login_diagnostics = diag.get();
      proc = dbopen(login, c.ServerName().c_str());
      // Cleared before diag changes hands; from here on the handlers find it through the
      // connection's user data.
      login_diagnostics = nullptr;
    }
    dbloginfree(login);
    if (proc == nullptr) {
      // A refusal by the server, such as a bad login, keeps its MsSQLError; otherwise the
      // library's text says why no connection was made.
      if (diag->server) return Fail(*diag->server);
      return Failf("sqlserver: cannot connect to %s: %s", c.ServerName(),
                   diag->client.empty() ? "login failed" : diag->client);
    }
    // The library holds this raw pointer. Moving the unique_ptr into the connection leaves the
    // object at the same address, so the pointer stays valid.
    dbsetuserdata(proc, reinterpret_cast<BYTE*>(diag.get()));
    dbsetinterrupt(proc, CheckInterrupt, HandleInterrupt);
    return std::unique_ptr<driver::Conn>(std::make_unique<MsSQLConn>(proc, std::move(diag)));
  }
};

}  // namespace

// An explicit port wins over an instance name: host db with port 1500 and instance SQLX gives
// "db:1500", without the port "db\SQLX", and with neither "db:1433". A host containing a colon is
// an IPv6 address and gets brackets, so its colons are not read as a port.
std::string MsSQLConfig::ServerName() const {
  const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port > 0) return h + ":" + std::to_string(port);
  if (!instance.empty()) return h + "\\" + instance;
  return h + ":1433";
}

// Rewrites each '?' outside literals, quoted names and comments: "a = ? AND b = '?' AND c = ?"
// becomes "a = @p1 AND b = '?' AND c = @p2". The numbers match the ordinals RpcParams uses. A
// written "@p1" is copied as it is and does not advance the count, so mixing both styles can make
// two places share one argument.
std::string MsSQLNumberPlaceholders(std::string_view q) {
  std::string out;
  out.reserve(q.size() + 8);
  int n = 0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const char c = q[i];
    auto copyUntil = [&](std::string_view end) {
      // If the closing mark is missing, the rest of the query is copied unchanged. i ends on the
      // last copied character because the loop then steps past it.
      const std::size_t stop = q.find(end, i + 1);
      const std::size_t last = stop == std::string_view::npos ? q.size() : stop + end.size();
      out.append(q.substr(i, last - i));
      i = last - 1;
    };
    if (c == '\'') {
      copyUntil("'");  // a doubled quote inside a literal reads as two adjacent literals: the same text
    } else if (c == '"') {
      copyUntil("\"");
    } else if (c == '[') {
      copyUntil("]");
    } else if (c == '-' && i + 1 < q.size() && q[i + 1] == '-') {
      copyUntil("\n");
    } else if (c == '/' && i + 1 < q.size() && q[i + 1] == '*') {
      copyUntil("*/");
    } else if (c == '?') {
      out += "@p" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// Gives the declarations Send would use for these arguments, without needing a connection; no
// arguments give an empty string.
std::string MsSQLParamDeclarations(std::span<const driver::NamedValue> args) {
  auto params = RpcParams(args);
  return params ? Declarations(*params) : std::string();
}

// The scheme must be in lower case to choose the URL form; all other text is read as "key=value;"
// items.
Result<MsSQLConfig> ParseMsSQLDSN(std::string_view dsn) {
  if (dsn.starts_with("sqlserver://")) return ParseURL(dsn);
  return ParseADO(dsn);
}

std::shared_ptr<driver::Driver> NewMsSQLDriver() { return std::make_shared<MsSQLDriver>(); }

}  // namespace platform::sql::drivers
