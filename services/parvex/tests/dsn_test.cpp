/*
 * Pins down the names of the database kinds, how newConfig settles options, the layer's error
 * texts and status codes, and what parseDSN extracts from connection strings. The connection
 * string cases sit in one table whose rows run through parseDSN and then
 * generateDBClientConnectionPoolName. No test opens a database; driver errors are built by hand.
 */
#include <gtest/gtest.h>

#include "parvex/detail/config.h"
#include "platform/sql/drivers/errors.h"

namespace parvex {
namespace {

TEST(Kinds, NamesAndDriverNames) {
  EXPECT_EQ(Name(SQLite), "sqlite");
  EXPECT_EQ(Name(MsSQL), "microsoft.sql_server");
  EXPECT_EQ(*DriverName(PostgreSQL), "pgx");
  EXPECT_EQ(*DriverName(MsSQL), "sqlserver");
  EXPECT_EQ(Name(static_cast<DatabaseType>(7)), "");
  // The message ends in a blank because Name gives an empty string for this kind.
  EXPECT_EQ(DriverName(static_cast<DatabaseType>(7)).error().Message(), "unknown driver for database ");
}

// Requested switches survive only if what they depend on was given, while providers and logger are
// filled in even when no option names them.
TEST(Config, SettlingTurnsSwitchesOffWithoutTheirProviders) {
  const config none = newConfig({});
  EXPECT_TRUE(none.tracerProvider && none.meterProvider && none.skelmar);
  EXPECT_FALSE(none.logQueries || none.logResults || none.enableLogSanitization || none.enableTraceSanitization);
  EXPECT_EQ(none.operationDurationBucketBoundaries,
            (std::vector<double>{0.001, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 5, 10}));

  const config sanitized = newConfig({WithSanitization(true)});
  EXPECT_FALSE(sanitized.enableTraceSanitization);  // no tracer provider
  // Metric sanitization stays on although no meter provider was given, unlike trace sanitization.
  EXPECT_TRUE(sanitized.enableMetricSanitization);
  EXPECT_FALSE(sanitized.enableLogSanitization);  // no blacklist, and no logger

  // A no-op tracer provider counts as given when passed explicitly, so trace sanitization stays
  // on.
  auto tp = std::make_shared<platform::telemetry::NoopTracerProvider>();
  auto log = skelmar::Default();
  const config full = newConfig({WithTracerProvider(tp), WithSkelmar(log, true), WithSanitization(true),
                                 WithBlacklist({"password"}), WithOperationDurationBucketBoundaries({1, 2})});
  EXPECT_TRUE(full.enableTraceSanitization && full.enableMetricSanitization && full.enableLogSanitization);
  EXPECT_TRUE(full.logQueries);
  // Given boundaries replace the default ones instead of being added to them.
  EXPECT_EQ(full.operationDurationBucketBoundaries, (std::vector<double>{1, 2}));
}

TEST(Errors, TextsAndSentinels) {
  EXPECT_EQ(errReadOnlyTx.Message(), "parvex: driver does not support read-only transactions");
  EXPECT_EQ(errNamedParams.Message(), "parvex: driver does not support the use of Named Parameters");
  EXPECT_EQ(platform::Error::Make<Error>(std::nullopt).Message(), "parvex error");
  // The sentinel must still be found after a caller wraps it with %w.
  EXPECT_TRUE(platform::Is(platform::Errorf("x: %w", errNonDefaultIsolation), errNonDefaultIsolation));
}

TEST(Errors, StatusCodesOfEachKind) {
  using namespace platform::sql::drivers;
  // The wrapping checks that getStatusCode looks through the error chain and not just at the
  // outermost error.
  const auto pg = platform::Errorf("exec: %w", platform::Error::Make<PgError>("23505", "ERROR", "dup", ""));
  const auto ms = platform::Error::Make<MsSQLError>(2627, 1, 14, "dup");
  const auto my = platform::Error::Make<MySQLError>(1062, "23000", "Duplicate entry");
  const auto lite = platform::Error::Make<SQLiteError>(2067, "UNIQUE constraint failed");
  EXPECT_EQ(errorManager{PostgreSQL}.getStatusCode(pg), "23505");
  EXPECT_EQ(errorManager{MsSQL}.getStatusCode(ms), "2627");
  // For MySQL the code is the error number, not the five-character SQLSTATE passed beside it.
  EXPECT_EQ(errorManager{MySQL}.getStatusCode(my), "1062");
  // SQLite's extended codes carry the primary code in the low byte: 2067 is 8 * 256 + 19, so the
  // expected code is 19.
  EXPECT_EQ(errorManager{SQLite}.getStatusCode(lite), "19");
  // An error of another kind's driver gives an empty code, as does one that comes from no driver.
  EXPECT_EQ(errorManager{PostgreSQL}.getStatusCode(ms), "");
  EXPECT_EQ(errorManager{SQLite}.getStatusCode(platform::Error::New("network")), "");
}

// One connection string and what must come out of it. The pool name is host:port/database: the
// port and its colon go when there is no port, the slash goes when there is no database, and
// without a host it starts with the slash, as in "/test". fails stands last with a default, so
// rows that succeed leave it out.
struct DSNCase {
  DatabaseType kind;
  std::string dsn, host, port, database, pool;
  bool fails = false;
};

TEST(DSN, ExtractsHostPortAndDatabase) {
  // SQLite rows expect the file name without directory, query and last extension, so "my.data.db"
  // gives "my.data". With several PostgreSQL hosts the first one counts, and percent escapes are
  // decoded, "d%2Bb" to "d+b". A string such as "password=secret" gives empty fields without an
  // error. In the credential rows, separators inside a password must not shift the host:
  // "u:p@ss@host:3306/db" still gives "host".
  const DSNCase cases[] = {
      {SQLite, "file:test.db?cache=shared&mode=memory", "", "", "test", "/test"},
      {SQLite, "/var/lib/x/data.db", "", "", "data", "/data"},
      {SQLite, "my.data.db", "", "", "my.data", "/my.data"},
      {SQLite, ":memory:", "", "", ":memory:", "/:memory:"},
      {SQLite, "C:/data/ds.db", "", "", "ds", "/ds"},
      {SQLite, "C:\\data\\ds.db", "", "", "", "", true},
      {MySQL, "user@tcp(localhost:3306)/dbname?parseTime=true", "localhost", "3306", "dbname", "localhost:3306/dbname"},
      {MySQL, "user@unix(/tmp/mysql.sock)/db", "/tmp/mysql.sock", "", "db", "/tmp/mysql.sock/db"},
      {MySQL, "{host:localhost, port:3306, schema:test}", "localhost", "3306", "test", "localhost:3306/test"},
      {MySQL, "{socket:/tmp/mysql.sock, schema:'a,b'}", "/tmp/mysql.sock", "", "a,b", "/tmp/mysql.sock/a,b"},
      {MySQL, "mysql://u@[::1]:3306/d%2Bb", "::1", "3306", "d+b", "::1:3306/d+b"},
      {PostgreSQL, "postgres://user@localhost:5432/app?sslmode=disable", "localhost", "5432", "app",
       "localhost:5432/app"},
      {PostgreSQL, "postgres://h1:5432,h2:5433/db", "h1", "5432", "db", "h1:5432/db"},
      {PostgreSQL, "postgresql:///db?host=/tmp&port=5433", "/tmp", "5433", "db", "/tmp:5433/db"},
      {PostgreSQL, "postgres://u@h/?dbname=foo", "", "", "", "", true},
      {MsSQL, "sqlserver://sa@localhost:1433?database=master", "localhost", "1433", "master", "localhost:1433/master"},
      {MsSQL, "sqlserver://localhost/inst?database=x", "", "", "", "", true},
      {MsSQL, "server=tcp:myhost,1433;user id=sa;database=db1", "myhost", "1433", "db1", "myhost:1433/db1"},
      {MsSQL, "odbc:server=h\\inst;initial catalog=c", "h\\inst", "", "c", "h\\inst/c"},
      {MsSQL, "Server=h;Database=d", "", "", "", ""},
      // Credentials never reach what is extracted, whatever they hold.
      {PostgreSQL, "postgres://u:p@ss:w@db.local:5432/app", "db.local", "5432", "app", "db.local:5432/app"},
      {PostgreSQL, "host=db.local port=5433 user=u password='se cret' dbname=app", "db.local", "5433", "app",
       "db.local:5433/app"},
      {PostgreSQL, "password=secret", "", "", "", ""},
      {MySQL, "test:p@ss:w/rd@tcp(127.0.0.1:3306)/parvex", "127.0.0.1", "3306", "parvex", "127.0.0.1:3306/parvex"},
      {MySQL, "u:p@ss@host:3306/db", "host", "3306", "db", "host:3306/db"},
      {MsSQL, "sqlserver://sa:p@ss:w@h:1433?database=d", "h", "1433", "d", "h:1433/d"},
      {MsSQL, "server=h,1;password=h2:99;database=d", "h", "1", "d", "h:1/d"},
      {MsSQL, "database=d;password={a;server=evil,1};server=h,2", "h", "2", "d", "h:2/d"},
      {MsSQL, "password=\"x;data source=evil\";server=h", "h", "", "", "h"},
  };
  for (const auto& c : cases) {
    const ParsedDSN r = parseDSN(c.kind, c.dsn);
    EXPECT_EQ(r.err.has_value(), c.fails) << c.dsn;
    if (c.fails && r.err) {
      // The text is fixed and does not repeat the connection string. That matters because Open
      // writes this message to the log.
      EXPECT_EQ(r.err->Message(), "uri connection string is not valid");
    }
    // A missing info is checked as an empty one, so the loop cannot tell the two apart; the checks
    // after it do.
    const dsnInfo info = r.info.value_or(dsnInfo{});
    EXPECT_EQ(info.host, c.host) << c.dsn;
    EXPECT_EQ(info.port, c.port) << c.dsn;
    EXPECT_EQ(info.database, c.database) << c.dsn;
    EXPECT_EQ(std::get<std::string>(generateDBClientConnectionPoolName(info).value), c.pool) << c.dsn;
    if (r.info) {
      EXPECT_EQ(r.info->rawDSN, c.dsn);
      EXPECT_EQ(r.info->dbName, Name(c.kind));
    }
  }
  // Both strings fail, but only the first leaves info unset. Open fills in its raw-string fallback
  // just in that case and otherwise keeps what the parser returned.
  EXPECT_FALSE(parseDSN(SQLite, "C:\\data\\ds.db").info.has_value());
  EXPECT_TRUE(parseDSN(PostgreSQL, "postgres://u@h/?dbname=foo").info.has_value());  // empty, not none
}

// Brackets around an IPv6 address are removed, and a bare "::1" gives nothing because its colons
// are ambiguous. A port that is not a number voids the host as well, and an escaped slash is
// decoded, so "a%2Fb" gives "a/b".
TEST(DSN, SplitHostPort) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"[::1]:5432", "::1", "5432"}, {"host", "host", ""}, {"h:12", "h", "12"},
      {"::1", "", ""},               {"h:x", "", ""},      {"a%2Fb", "a/b", ""},
  };
  for (const auto& [in, host, port] : cases) {
    EXPECT_EQ(splitHostPort(in), std::make_pair(host, port)) << in;
  }
}

}  // namespace
}  // namespace parvex
