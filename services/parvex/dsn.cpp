// What telemetry may know of a connection string: host, port and database, never the credentials.
#include <re2/re2.h>

#include <map>

#include "parvex/detail/config.h"
#include "platform/text.h"

namespace parvex {

namespace {

// The groups of one match, by name; empty for a group that did not take part.
class Groups {
 public:
  // The result points into both re and text, without copying, so both must outlive it. Callers
  // that edit the connection string first keep the edited text in a local variable for this
  // reason. The array has one slot more than there are groups, because slot 0 is the whole match.
  static std::optional<Groups> Match(const RE2& re, std::string_view text) {
    Groups g;
    g.re_ = &re;
    g.sub_.resize(static_cast<std::size_t>(re.NumberOfCapturingGroups()) + 1);
    if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, g.sub_.data(),
                  static_cast<int>(g.sub_.size()))) {
      return std::nullopt;
    }
    return g;
  }
  // Returns a copy, which stays valid after the matched text is gone. A name the pattern does not
  // define also gives the empty text.
  std::string operator[](const std::string& name) const {
    const auto& names = re_->NamedCapturingGroups();
    auto it = names.find(name);
    if (it == names.end()) return "";
    const auto& s = sub_[static_cast<std::size_t>(it->second)];
    return s.data() == nullptr ? std::string() : std::string(s.data(), s.size());
  }

 private:
  const RE2* re_ = nullptr;
  std::vector<re2::StringPiece> sub_;
};

const RE2& Compiled(const char* pattern) {
  // The patterns are constants: one compiled instance each for the life of the process.
  static std::mutex mu;
  // Keyed by the address of the pattern, not by its characters, so callers must pass one of the
  // constants below and not a temporary buffer. The RE2 sits behind a unique_ptr and entries are
  // not removed, so the returned reference stays valid after the lock is released.
  static std::map<const char*, std::unique_ptr<RE2>> cache;
  std::lock_guard lock(mu);
  auto& re = cache[pattern];
  if (!re) re = std::make_unique<RE2>(pattern);
  return *re;
}

// An IPv6 address needs its brackets: "[::1]:5432" gives host "[::1]" and port "5432", while a
// bare "::1" does not match at all.
constexpr const char* kHostPort = R"(^(?P<host>[^:]+|\[[^\]]+\])(?::(?P<port>\d+))?$)";
// The file name is matched lazily so that the extension and the query can split off:
// "file:/data/app.db?mode=ro" gives filename "app" and ext ".db". In ":memory:" no scheme can
// match before the first colon, so the whole text becomes the filename.
constexpr const char* kSQLite =
    R"(^(?:(?P<scheme>[^:]+):)?(?:/{1,3}(?:[^\\/]+/)+)?(?P<filename>[^/\\]+?)(?P<ext>\.[a-zA-Z0-9]+)?(\?.*)?$)";
// The quoted and bracketed alternatives let a value hold a comma, which would otherwise end it.
constexpr const char* kMySQLPair = R"((?P<key>[^,: ]+?):(?P<value>[^'\[][^,]*|'[^']+'|\[[^\]]*\]))";
// The address stands either in parentheses after an optional protocol, as in "tcp(db:3306)/app",
// or bare, as in "db:3306/app". The two forms need separate group names, and the caller takes
// whichever is filled.
constexpr const char* kMySQLURI =
    R"(^(?P<scheme>.+://)?(?P<creds>(?P<user>[^:@]+)(?P<password>:[^@]+)?@)?(?:((?P<protocol>\w+)?\((?P<address_1>[^)]+)\))|(?P<address_2>[^/?]+))(?:/(?P<db>[^?]+))?(?:\??.*)$)";
constexpr const char* kPostgreSQL =
    R"(^(?P<scheme>.+://)?(?P<creds>(?P<user>[^:@]+)(?P<password>:[^@]+?)?@)?(?P<address>[^/?]+?)?(?:/(?P<db>[^/?]+))?(?:\?(?P<params>.*))?$)";
constexpr const char* kMsSQLURI =
    R"(^(?P<scheme>.+://)?(?P<creds>(?P<user>[^:@]+)(?P<password>:[^@]+?)?@)?(?P<address>[^/?]+?)?(?:\?(?P<params>.*))?$)";
// Here a comma precedes the port and an optional protocol prefix is dropped: "tcp:db1,1433" gives
// host "db1" and port "1433".
constexpr const char* kMsSQLServer = R"(^(?:\w+:)?(?P<host>[^,]*)(?:,(?P<port>\d+))?$)";

const std::string& MySQLKeyValueForm() {
  static const std::string form = std::string("^{ *") + kMySQLPair + "(?: *, *" + kMySQLPair + ")* *}$";
  return form;
}

// URL query-component decoding; nothing for a malformed escape.
std::optional<std::string> QueryDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      // Both hex digits must be present, so "%2" and "%4g" fail the whole text. For "%2F" the sum
      // is 2 * 16 + 15 = 47, which is "/".
      if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) return std::nullopt;
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The first value of each name of a URL query; pairs that fail to decode are skipped.
std::map<std::string, std::string> ParseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    auto key = QueryDecode(pair.substr(0, eq));
    auto value = QueryDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // One bad pair does not spoil the rest: "a=1&b&c=%zz" gives a = "1" and b = "", and drops c.
    if (!key || !value) continue;
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

// Strips any run of the given characters from both ends and leaves those inside alone; a text made
// up of nothing else becomes empty.
std::string Trim(std::string_view s, std::string_view chars) {
  const std::size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return "";
  const std::size_t e = s.find_last_not_of(chars);
  return std::string(s.substr(b, e - b + 1));
}

// Removes "user[:password]@" from a URL-like text. The credentials end at the last "@" before the query (a
// password may hold "@", ":" and "/"), so no part of them can reach what the patterns extract.
std::string WithoutCredentials(std::string_view text) {
  std::size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  const std::size_t query = text.find('?', start);
  const std::string_view head = text.substr(start, query == std::string_view::npos ? std::string_view::npos : query - start);
  const std::size_t at = head.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

// The MySQL form user[:password]@protocol(address)/db: the credentials end at the last "@" before the last "/".
std::string WithoutMySQLCredentials(std::string_view text) {
  std::size_t start = text.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  // The last "/" is used because a socket path has slashes of its own, as in
  // "u:p@unix(/tmp/my.sock)/app". When the last slash belongs to "://", it lies before start and
  // the whole remainder is searched.
  const std::size_t slash = text.rfind('/');
  const std::string_view head =
      text.substr(start, slash == std::string_view::npos || slash < start ? std::string_view::npos : slash - start);
  const std::size_t at = head.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, start)) + std::string(text.substr(start + at + 1));
}

// libpq's blank-separated name=value form: only host, hostaddr, port and dbname are read.
ParsedDSN KeyValuePostgreSQL(std::string_view s) {
  std::map<std::string, std::string> kv;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const std::size_t eq = s.find('=', i);
    if (eq == std::string_view::npos) break;
    // The name is trimmed and blanks after "=" are skipped, so "host = db" reads like "host=db".
    const std::string key = Trim(s.substr(i, eq - i), " \t\r\n");
    i = eq + 1;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string value;
    if (i < s.size() && s[i] == '\'') {
      for (++i; i < s.size() && s[i] != '\''; ++i) {
        // A backslash takes the next character literally, so an escaped quote does not end the
        // value.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
      // Steps over the closing quote. If the quote is missing, the value runs to the end of the
      // text and i passes s.size(), which ends the outer loop.
      ++i;
    } else {
      for (; i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        value += s[i];
      }
    }
    kv.emplace(key, std::move(value));
  }
  dsnInfo info;
  auto get = [&](const char* k) { auto it = kv.find(k); return it == kv.end() ? std::string() : it->second; };
  info.host = get("host");
  if (info.host.empty()) info.host = get("hostaddr");
  // Of a list of hosts the first one is reported, and its port likewise: "host=a,b port=5432,5433"
  // gives "a" and "5432". The cut comes after the fallback so that it covers a hostaddr list as
  // well.
  if (const std::size_t comma = info.host.find(','); comma != std::string::npos) info.host.resize(comma);
  info.port = get("port");
  if (const std::size_t comma = info.port.find(','); comma != std::string::npos) info.port.resize(comma);
  info.database = get("dbname");
  return {info, std::nullopt};
}

}  // namespace

// Both parts come back empty when the text does not fit, so a caller cannot tell a malformed
// address from a missing one. Brackets are removed before decoding: "[::1]:5432" gives "::1" and
// "5432", and "%2Ftmp" gives "/tmp".
std::pair<std::string, std::string> splitHostPort(std::string_view text) {
  auto m = Groups::Match(Compiled(kHostPort), text);
  if (!m) return {"", ""};
  std::string host = Trim((*m)["host"], "[]");
  if (auto decoded = QueryDecode(host)) host = std::move(*decoded);
  return {host, (*m)["port"]};
}

ParsedDSN parseDSNSQLite(std::string_view dsn) {
  auto m = Groups::Match(Compiled(kSQLite), dsn);
  if (!m) return {std::nullopt, errInvalidURI};
  dsnInfo info;
  // The extension is left out, so "/data/app.db" is reported as "app".
  info.database = (*m)["filename"];
  return {info, std::nullopt};
}

// Collects each pair the pattern finds and strips its quotes or brackets, a later pair replacing
// an earlier one of the same key. For "{host:[::1],port:3306,schema:'app'}" the host is "::1", the
// port "3306" and the database "app".
ParsedDSN parseKeyValueDSNMySQL(std::string_view dsn) {
  const std::string body = Trim(dsn, "{}");
  const RE2& pair = Compiled(kMySQLPair);
  std::map<std::string, std::string> kv;
  re2::StringPiece input(body);
  std::string key, value;
  while (RE2::FindAndConsume(&input, pair, &key, &value)) kv[key] = Trim(value, "'[]");
  dsnInfo info;
  auto get = [&](const char* k) { auto it = kv.find(k); return it == kv.end() ? std::string() : it->second; };
  info.host = get("host");
  // A connection through a local socket has no host, so the socket path takes its place.
  if (info.host.empty()) info.host = get("socket");
  info.port = get("port");
  info.database = get("schema");
  return {info, std::nullopt};
}

ParsedDSN parseURIDSNMySQL(std::string_view dsn) {
  const std::string text = WithoutMySQLCredentials(dsn);
  auto m = Groups::Match(Compiled(kMySQLURI), text);
  if (!m) return {std::nullopt, errInvalidURI};
  dsnInfo info;
  // A malformed escape in the name leaves the database empty but does not fail the parse.
  if (auto db = QueryDecode((*m)["db"])) info.database = std::move(*db);
  std::string address = (*m)["address_1"];
  if (address.empty()) address = (*m)["address_2"];
  if (!address.empty()) std::tie(info.host, info.port) = splitHostPort(address);
  return {info, std::nullopt};
}

ParsedDSN parseDSNMySQL(std::string_view dsn) {
  static const RE2 form(MySQLKeyValueForm());
  if (RE2::FullMatch(re2::StringPiece(dsn.data(), dsn.size()), form)) return parseKeyValueDSNMySQL(dsn);
  return parseURIDSNMySQL(dsn);
}

// Text with "=" but no "://" is read as name=value pairs; everything else goes through the URL
// pattern. Each part of that pattern is optional, so an empty text matches too and gives an empty
// dsnInfo without an error.
ParsedDSN parseDSNPostgreSQL(std::string_view dsn) {
  if (dsn.find("://") == std::string_view::npos && dsn.find('=') != std::string_view::npos) {
    return KeyValuePostgreSQL(dsn);
  }
  const std::string text = WithoutCredentials(dsn);
  auto m = Groups::Match(Compiled(kPostgreSQL), text);
  // Returns an empty dsnInfo together with the error, where the SQLite and MySQL parsers return
  // none. Callers must therefore test err and not take the presence of info for success.
  if (!m) return {dsnInfo{}, errInvalidURI};
  dsnInfo info;
  if (auto db = QueryDecode((*m)["db"])) info.database = std::move(*db);
  std::string address = (*m)["address"];
  if (!address.empty()) {
    // Cut before the split, because a list such as "db1:5432,db2:5433" does not fit the host and
    // port pattern.
    if (const std::size_t comma = address.find(','); comma != std::string::npos) address.resize(comma);
    std::tie(info.host, info.port) = splitHostPort(address);
  }
  if (const std::string params = (*m)["params"]; !params.empty()) {
    const auto q = ParseQuery(params);
    auto get = [&](const char* k) { auto it = q.find(k); return it == q.end() ? std::string() : it->second; };
    if (info.database.empty()) info.database = get("dbname");
    if (info.host.empty()) info.host = get("host");
    if (info.host.empty()) info.host = get("hostaddr");
    if (info.port.empty()) info.port = get("port");
  }
  return {info, std::nullopt};
}

ParsedDSN parseURIDSNMsSQL(std::string_view dsn) {
  const std::string text = WithoutCredentials(dsn);
  auto m = Groups::Match(Compiled(kMsSQLURI), text);
  if (!m) return {dsnInfo{}, errInvalidURI};
  dsnInfo info;
  if (const std::string address = (*m)["address"]; !address.empty()) {
    std::tie(info.host, info.port) = splitHostPort(address);
  }
  if (const std::string params = (*m)["params"]; !params.empty()) {
    const auto q = ParseQuery(params);
    if (auto it = q.find("database"); it != q.end()) info.database = it->second;
  }
  return {info, std::nullopt};
}

ParsedDSN parseAdoDSNMsSQL(std::string_view dsn) {
  if (dsn.starts_with("odbc:")) dsn.remove_prefix(5);
  std::map<std::string, std::string> kv;
  while (!dsn.empty()) {
    // A value in braces or double quotes may hold ";" (a password often does): it ends at its closing mark,
    // so no part of it can be taken for another item.
    std::size_t end = 0;
    const std::size_t eq = dsn.find('=');
    // The "=" must come before the next ";", or it belongs to a later item and its value would be
    // examined too early.
    if (eq != std::string_view::npos && eq < dsn.find(';')) {
      std::size_t v = eq + 1;
      while (v < dsn.size() && (dsn[v] == ' ' || dsn[v] == '\t')) ++v;
      if (v < dsn.size() && (dsn[v] == '{' || dsn[v] == '"')) {
        const char close = dsn[v] == '{' ? '}' : '"';
        for (end = v + 1; end < dsn.size(); ++end) {
          if (dsn[end] != close) continue;
          // A doubled closing mark stands for the character itself: in "{a;b}};c}" the value ends
          // at the last brace, and both semicolons belong to it.
          if (end + 1 < dsn.size() && dsn[end + 1] == close) {
            ++end;
            continue;
          }
          break;
        }
      }
    }
    // The search for the separator starts at the closing mark. If that mark is missing, end equals
    // dsn.size(), no ";" is found, and the whole rest is one item.
    const std::size_t semi = dsn.find(';', end);
    const std::string_view part = dsn.substr(0, semi);
    dsn = semi == std::string_view::npos ? std::string_view() : dsn.substr(semi + 1);
    const std::size_t sep = part.find('=');
    if (sep == std::string_view::npos) continue;
    kv[Trim(part.substr(0, sep), " \t\r\n\f\v")] = Trim(part.substr(sep + 1), " \t\r\n\f\v");
  }
  dsnInfo info;
  // The names are tried in this order and the first one present decides, even if its value does
  // not fit the pattern.
  for (const char* name : {"server", "addr", "address", "network address", "data source"}) {
    auto it = kv.find(name);
    if (it == kv.end()) continue;
    if (auto m = Groups::Match(Compiled(kMsSQLServer), it->second)) {
      info.host = (*m)["host"];
      info.port = (*m)["port"];
    }
    break;
  }
  if (auto it = kv.find("database"); it != kv.end()) {
    info.database = it->second;
  } else if (auto ic = kv.find("initial catalog"); ic != kv.end()) {
    info.database = ic->second;
  }
  return {info, std::nullopt};
}

ParsedDSN parseDSNMsSQL(std::string_view dsn) {
  if (dsn.size() >= 12 && dsn.starts_with("sqlserver://")) return parseURIDSNMsSQL(dsn);
  return parseAdoDSNMsSQL(dsn);
}

ParsedDSN parseDSN(DatabaseType kind, std::string_view dsn) {
  ParsedDSN r;
  switch (kind) {
    case SQLite: r = parseDSNSQLite(dsn); break;
    case MySQL: r = parseDSNMySQL(dsn); break;
    case MsSQL: r = parseDSNMsSQL(dsn); break;
    case PostgreSQL: r = parseDSNPostgreSQL(dsn); break;
  }
  // Also runs for the empty dsnInfo that comes with an error, so these two fields are set in that
  // case as well. A kind outside the four cases leaves both info and err empty.
  if (r.info) {
    r.info->rawDSN = std::string(dsn);
    r.info->dbName = Name(kind);
  }
  return r;
}

// Joins the parts that are present, each with its own separator: "db", "5432" and "app" give
// "db:5432/app". For SQLite, which has just a database, the name is "/app".
platform::telemetry::KeyValue generateDBClientConnectionPoolName(const dsnInfo& info) {
  std::string name = info.host;
  if (!info.port.empty()) name += ":" + info.port;
  if (!info.database.empty()) name += "/" + info.database;
  return platform::telemetry::String("db.client.connection.pool.name", name);
}

}  // namespace parvex
