#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/format.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/scan.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sqlite-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto db = Open("sqlite3", (dir_ / "t.db").string() + "?_journal=WAL&_foreign_keys=1");
    ASSERT_TRUE(db) << db.error().Message();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(db_->ExecContext(ctx_,
                                 "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT UNIQUE, score REAL, "
                                 "data BLOB, at DATETIME, ok BOOLEAN)"));
  }
  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close());
    }
    std::filesystem::remove_all(dir_);
  }

  Context ctx_ = Context::Background();
  std::filesystem::path dir_;
  std::optional<DB> db_;
};

TEST_F(SQLiteTest, ValuesRoundTripThroughInsertAndSelect) {
  const Time at = *ParseRFC3339("2024-05-06T07:08:09.5Z");
  auto r = db_->ExecContext(ctx_, "INSERT INTO t (name, score, data, at, ok) VALUES (?, ?, ?, ?, ?)", "a",
                            1.5, Bytes{0, 1, 2}, at, true);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r->RowsAffected(), 1);
  EXPECT_EQ(*r->LastInsertId(), 1);
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES (:name)", Named("name", "b")));

  auto rows = db_->QueryContext(ctx_, "SELECT id, name, score, data, at, ok FROM t ORDER BY id");
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows->Columns(), (std::vector<std::string>{"id", "name", "score", "data", "at", "ok"}));
  auto types = rows->ColumnTypes();
  ASSERT_TRUE(types);
  EXPECT_EQ((*types)[4].DatabaseTypeName, "DATETIME");
  ASSERT_TRUE(rows->Next());
  std::int64_t id = 0;
  std::string name;
  double score = 0;
  Bytes data;
  Time got_at;
  bool ok = false;
  ASSERT_TRUE(rows->Scan(id, name, score, data, got_at, ok));
  EXPECT_EQ(id, 1);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(score, 1.5);
  EXPECT_EQ(data, (Bytes{0, 1, 2}));
  EXPECT_EQ(got_at, at);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(rows->Next());
  std::optional<double> no_score = 7;
  std::optional<bool> no_ok = true;
  std::optional<Time> no_at;
  Value raw_data;
  ASSERT_TRUE(rows->Scan(id, name, no_score, raw_data, no_at, no_ok));
  EXPECT_EQ(name, "b");
  EXPECT_FALSE(no_score.has_value());
  EXPECT_FALSE(no_ok.has_value());
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(raw_data));
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err());

  // NULL into a plain destination is an error naming the column.
  auto row = db_->QueryRowContext(ctx_, "SELECT score FROM t WHERE name = ?", "b");
  double plain = 0;
  auto scanned = row.Scan(plain);
  ASSERT_FALSE(scanned);
  EXPECT_NE(scanned.error().Message().find("\"score\""), std::string::npos);
}

TEST_F(SQLiteTest, QueryRowWithoutRowsIsErrNoRows) {
  std::string name;
  auto r = db_->QueryRowContext(ctx_, "SELECT name FROM t WHERE id = ?", 42).Scan(name);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNoRows));
}

TEST_F(SQLiteTest, ErrorsCarryTheResultCodes) {
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "dup"));
  auto r = db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "dup");
  ASSERT_FALSE(r);
  const auto* e = As<drivers::SQLiteError>(r.error());
  ASSERT_NE(e, nullptr) << r.error().Message();
  EXPECT_EQ(e->PrimaryCode(), 19);     // SQLITE_CONSTRAINT
  EXPECT_EQ(e->ExtendedCode(), 2067);  // SQLITE_CONSTRAINT_UNIQUE
  EXPECT_NE(r.error().Message().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_TRUE(drivers::IsUniqueViolation(Errorf("insert: %w", r.error())));

  auto syntax = db_->QueryContext(ctx_, "SELEC 1");
  ASSERT_FALSE(syntax);
  EXPECT_NE(As<drivers::SQLiteError>(syntax.error()), nullptr);
}

TEST_F(SQLiteTest, TransactionsCommitAndRollBack) {
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "kept"));
    ASSERT_TRUE(tx->Commit());
    EXPECT_TRUE(Is(tx->Commit().error(), ErrTxDone));
  }
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "dropped"));
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "abandoned"));
  }  // destroyed without commit: rolled back
  {
    auto tx = db_->BeginTx(ctx_, {IsolationLevel::kDefault, true});
    ASSERT_TRUE(tx);
    EXPECT_FALSE(tx->ExecContext(ctx_, "INSERT INTO t (name) VALUES (?)", "read-only"));
    ASSERT_TRUE(tx->Rollback());
  }
  EXPECT_FALSE(db_->BeginTx(ctx_, {IsolationLevel::kReadCommitted, false}));
  std::int64_t n = 0;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
  EXPECT_EQ(n, 1);
}

TEST_F(SQLiteTest, PreparedStatementRunsOnAnyConnection) {
  auto stmt = db_->PrepareContext(ctx_, "INSERT INTO t (name) VALUES (?)");
  ASSERT_TRUE(stmt);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(stmt->ExecContext(ctx_, "n" + std::to_string(i)));
  EXPECT_FALSE(stmt->ExecContext(ctx_));  // wrong argument count
  ASSERT_TRUE(stmt->Close());
  EXPECT_FALSE(stmt->ExecContext(ctx_, "late"));
  EXPECT_FALSE(db_->PrepareContext(ctx_, "INSERT INTO nowhere VALUES (1)"));
}

TEST_F(SQLiteTest, RowsOutliveTheStatementTheyCameFrom) {
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('a'), ('b')"));
  std::optional<Rows> rows;
  {
    auto stmt = db_->PrepareContext(ctx_, "SELECT name FROM t ORDER BY name");
    ASSERT_TRUE(stmt);
    auto r = stmt->QueryContext(ctx_);
    ASSERT_TRUE(r);
    rows.emplace(std::move(*r));
  }  // the statement is closed here, its rows are not
  std::vector<std::string> names;
  while (rows->Next()) {
    std::string n;
    ASSERT_TRUE(rows->Scan(n));
    names.push_back(n);
  }
  EXPECT_TRUE(rows->Err());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SQLiteTest, ContextDeadlineInterruptsALongQuery) {
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  auto r = db_->QueryRowContext(ctx,
                                "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                "SELECT count(*) FROM c")
               .Scan(*std::make_unique<std::int64_t>());
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  cancel();
  // The connection is usable again afterwards.
  EXPECT_TRUE(db_->PingContext(ctx_));
  EXPECT_TRUE(db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('after')"));
}

TEST_F(SQLiteTest, PoolLimitMakesCallersWaitAndCountsIt) {
  db_->SetMaxOpenConns(1);
  auto tx = db_->BeginTx(ctx_);
  ASSERT_TRUE(tx);
  std::thread other([&] {
    auto r = db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('second')");
    EXPECT_TRUE(r) << r.error().Message();
  });
  while (db_->Stats().WaitCount == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('first')"));
  ASSERT_TRUE(tx->Commit());
  other.join();
  const DBStats s = db_->Stats();
  EXPECT_EQ(s.MaxOpenConnections, 1);
  EXPECT_EQ(s.WaitCount, 1);
  EXPECT_EQ(s.OpenConnections, 1);
  EXPECT_EQ(s.Idle, 1);
  EXPECT_EQ(s.InUse, 0);

  // A waiter whose context ends gives up with the context's error.
  auto conn = db_->Conn(ctx_);
  ASSERT_TRUE(conn);
  auto [short_ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(20));
  auto r = db_->PingContext(short_ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  cancel();
}

TEST_F(SQLiteTest, MultipleStatementsWithoutArgumentsAllRun) {
  ASSERT_TRUE(
      db_->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('x'); INSERT INTO t (name) VALUES ('y');"));
  std::int64_t n = 0;
  ASSERT_TRUE(db_->QueryRowContext(ctx_, "SELECT count(*) FROM t").Scan(n));
  EXPECT_EQ(n, 2);
}

// One connection runs the same texts again: each call gets its own rows, after schema changes and failures
// too.
TEST_F(SQLiteTest, RepeatedTextsOnOneConnectionStayIndependent) {
  auto conn = db_->Conn(ctx_);
  ASSERT_TRUE(conn) << conn.error().Message();
  ASSERT_TRUE(conn->ExecContext(ctx_, "INSERT INTO t (name) VALUES ('a'), ('b')"));
  const char* names = "SELECT name FROM t ORDER BY name";
  auto all = [&](const char* query) {
    std::vector<std::string> out;
    auto rows = conn->QueryContext(ctx_, query);
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) {
      std::string n;
      EXPECT_TRUE(rows->Scan(n));
      out.push_back(n);
    }
    return out;
  };
  const std::vector<std::string> ab{"a", "b"};

  // The same text while its earlier rows are still open, and many other texts in between.
  auto outer = conn->QueryContext(ctx_, names);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->Next());
  EXPECT_EQ(all(names), ab);
  for (int i = 0; i < 100; ++i) {
    std::int64_t v = 0;
    ASSERT_TRUE(conn->QueryRowContext(ctx_, Sprintf("SELECT %d + ?", i).c_str(), 1).Scan(v));
    EXPECT_EQ(v, i + 1);
  }
  std::string n;
  ASSERT_TRUE(outer->Scan(n));
  EXPECT_EQ(n, "a");
  ASSERT_TRUE(outer->Next());
  ASSERT_TRUE(outer->Scan(n));
  EXPECT_EQ(n, "b");
  EXPECT_FALSE(outer->Next());
  ASSERT_TRUE(outer->Close());

  // Failures leave the text usable with the next arguments.
  const char* insert = "INSERT INTO t (name) VALUES (?)";
  EXPECT_FALSE(conn->ExecContext(ctx_, insert, "a"));
  EXPECT_FALSE(conn->ExecContext(ctx_, "INSERT INTO t (name) VALUES (:name)", Named("other", "c")));
  ASSERT_TRUE(conn->ExecContext(ctx_, insert, "c"));
  ASSERT_TRUE(conn->ExecContext(ctx_, "INSERT INTO t (name) VALUES (:name)", Named("name", "d")));
  EXPECT_EQ(all(names), (std::vector<std::string>{"a", "b", "c", "d"}));

  // Schema changes: a dropped table fails the text, a new one with other columns answers it.
  const char* star = "SELECT * FROM t ORDER BY 1";
  auto cols = [&] {
    auto rows = conn->QueryContext(ctx_, star);
    return rows ? rows->Columns()->size() : 0;
  };
  EXPECT_EQ(cols(), 6u);
  ASSERT_TRUE(conn->ExecContext(ctx_, "ALTER TABLE t ADD COLUMN extra TEXT"));
  EXPECT_EQ(cols(), 7u);
  ASSERT_TRUE(conn->ExecContext(ctx_, "DROP TABLE t"));
  EXPECT_FALSE(conn->QueryContext(ctx_, names));
  ASSERT_TRUE(conn->ExecContext(ctx_, "CREATE TABLE t (name TEXT)"));
  ASSERT_TRUE(conn->ExecContext(ctx_, insert, "z"));
  EXPECT_EQ(cols(), 1u);
  EXPECT_EQ(all(names), std::vector<std::string>{"z"});
  ASSERT_TRUE(conn->Close());
}

// Statements that run again and again keep their columns' names and declared types until SQLite prepares
// them anew for a changed schema.
TEST_F(SQLiteTest, RepeatedStatementsFollowSchemaChanges) {
  auto conn = db_->Conn(ctx_);
  ASSERT_TRUE(conn) << conn.error().Message();
  ASSERT_TRUE(conn->ExecContext(ctx_, "CREATE TABLE u (a INTEGER); INSERT INTO u VALUES (1)"));
  const char* star = "SELECT * FROM u";
  auto prepared = conn->PrepareContext(ctx_, star);
  ASSERT_TRUE(prepared) << prepared.error().Message();
  // The names and the value kinds of the first row, by the text and by the prepared statement.
  using Shape = std::pair<std::vector<std::string>, std::vector<std::size_t>>;
  auto shape = [&](Result<Rows> rows) {
    Shape out;
    EXPECT_TRUE(rows) << rows.error().Message();
    if (!rows || !rows->Next()) return out;
    auto columns = rows->Columns();
    auto values = rows->Values();
    EXPECT_TRUE(columns && values);
    if (!columns || !values) return out;
    out.first = *columns;
    for (const Value& v : *values) out.second.push_back(v.index());
    return out;
  };
  auto both = [&] {
    const Shape text = shape(conn->QueryContext(ctx_, star));
    EXPECT_EQ(shape(prepared->QueryContext(ctx_)), text);
    return text;
  };
  constexpr std::size_t kInt = 1, kBool = 3, kTime = 6;
  EXPECT_EQ(both(), Shape({"a"}, {kInt}));
  ASSERT_TRUE(conn->ExecContext(ctx_, "ALTER TABLE u ADD COLUMN b BOOLEAN; UPDATE u SET b = 1"));
  EXPECT_EQ(both(), Shape({"a", "b"}, {kInt, kBool}));
  ASSERT_TRUE(conn->ExecContext(
      ctx_, "DROP TABLE u; CREATE TABLE u (c DATETIME); INSERT INTO u VALUES ('2024-01-02 03:04:05')"));
  EXPECT_EQ(both(), Shape({"c"}, {kTime}));
  ASSERT_TRUE(prepared->Close());
  ASSERT_TRUE(conn->Close());
}

TEST(SQLiteOpen, BadParametersAndUnknownDriversFail) {
  auto db = Open("sqlite3", ":memory:?_journal=WAL;DROP");
  ASSERT_TRUE(db);  // nothing connects before the first use
  auto r = db->PingContext(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("invalid _journal"), std::string::npos);
  EXPECT_EQ(*driver::Lookup("mssql"), *driver::Lookup("sqlserver"));
  EXPECT_EQ(*driver::Lookup("postgres"), *driver::Lookup("pgx"));
  auto unknown = Open("nodriver", "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "sql: unknown driver \"nodriver\"");
}

}  // namespace
}  // namespace platform::sql

namespace platform::sql {
namespace {

struct Audit {
  std::string By;
  std::optional<Time> At;
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("by", &Audit::By), platform::Field("at", &Audit::At));
  }
};

struct Item {
  std::int64_t ID = 0;
  std::string Name;
  std::optional<double> Score;
  Audit Audited;
  std::vector<std::string> Tags;  // not a column type
  static constexpr auto Fields() {
    return platform::Fields(platform::Field("id", &Item::ID), platform::Field("name", &Item::Name),
                            platform::Field("score", &Item::Score), platform::Inline(&Item::Audited),
                            platform::Field("tags", &Item::Tags));
  }
};

TEST(ScanRecords, ColumnsGoToTheFieldsOfTheirKeys) {
  auto db = Open("sqlite3", ":memory:");
  ASSERT_TRUE(db);
  db->SetMaxOpenConns(1);  // one in-memory database
  const Context ctx = Context::Background();
  ASSERT_TRUE(
      db->ExecContext(ctx, "CREATE TABLE items (id INTEGER, name TEXT, score REAL, by TEXT, at DATETIME)"));
  ASSERT_TRUE(db->ExecContext(ctx,
                              "INSERT INTO items VALUES (1, 'a', 2.5, 'ann', '2024-01-02 03:04:05'), "
                              "(2, 'b', NULL, 'bob', NULL)"));
  auto all = ScanAll<Item>(db->QueryContext(ctx, "SELECT id, name, score, by, at FROM items ORDER BY id"));
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Name, "a");
  EXPECT_EQ((*all)[0].Score, 2.5);
  EXPECT_EQ((*all)[0].Audited.By, "ann");
  EXPECT_EQ((*all)[0].Audited.At, *ParseRFC3339("2024-01-02T03:04:05Z"));
  EXPECT_FALSE((*all)[1].Score || (*all)[1].Audited.At);

  auto one = ScanOne<Item>(db->QueryContext(ctx, "SELECT id, name FROM items WHERE id = ?", 2));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->Name, "b");
  EXPECT_TRUE(
      Is(ScanOne<Item>(db->QueryContext(ctx, "SELECT id FROM items WHERE id = 9")).error(), ErrNoRows));
  EXPECT_EQ(ScanOne<Item>(db->QueryContext(ctx, "SELECT id, name AS nme FROM items")).error().Message(),
            "sql: no field for column \"nme\"");
  EXPECT_EQ(ScanOne<Item>(db->QueryContext(ctx, "SELECT name AS tags FROM items")).error().Message(),
            "sql: the field for column \"tags\" cannot be scanned");
  EXPECT_FALSE(ScanAll<Item>(db->QueryContext(ctx, "SELECT * FROM nowhere")));
}

}  // namespace
}  // namespace platform::sql
