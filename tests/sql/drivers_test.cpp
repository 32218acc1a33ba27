// The same driver cases on SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>

#include <unistd.h>

#include "fixtures/databases.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/sql.h"

namespace platform::sql {
namespace {

struct Backend {
  std::string name;
  std::string driver;
  std::function<std::string()> dsn;
  std::string blob_type, time_type, bool_type;
  std::string long_query;        // runs for far longer than any test waits
  std::string unique_violation;  // the database's code for a duplicate key
  bool numbered_placeholders;    // $1, $2 instead of ?
};

// One folder per test process, removed when the process ends.
std::string TempDB() {
  struct Dir {
    std::string path = [] {
      std::string tmpl = (std::filesystem::temp_directory_path() / "drivers-test-XXXXXX").string();
      if (mkdtemp(tmpl.data()) == nullptr) std::abort();
      return tmpl;
    }();
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path + "/test.db";
}

const Backend kBackends[] = {
    {"sqlite", "sqlite3", [] { return TempDB() + "?_journal=WAL"; }, "BLOB", "DATETIME", "BOOLEAN",
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c", "2067", false},
    {"postgres", "pgx", [] { return fixtures::Databases().PgDSN(); }, "BYTEA", "TIMESTAMPTZ", "BOOLEAN",
     "SELECT pg_sleep(60)", "23505", true},
    {"mariadb", "mysql", [] { return fixtures::Databases().MySQLDSN(); }, "LONGBLOB", "DATETIME(6)",
     "BOOLEAN", "SELECT SLEEP(60)", "1062", false},
};

void PrintTo(const Backend& b, std::ostream* os) {
  *os << b.name;
}

class DriverTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    auto db = Open(GetParam().driver, GetParam().dsn());
    ASSERT_TRUE(db) << db.error().Message();
    db_.emplace(std::move(*db));
    (void)db_->ExecContext(ctx_, Q("DROP TABLE IF EXISTS items"));
    auto created =
        db_->ExecContext(ctx_, Q("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(100) UNIQUE, "
                                 "score DOUBLE PRECISION, data " +
                                 GetParam().blob_type + ", at " + GetParam().time_type + ", ok " +
                                 GetParam().bool_type + ")"));
    ASSERT_TRUE(created) << created.error().Message();
  }
  void TearDown() override {
    if (db_) {
      (void)db_->ExecContext(ctx_, Q("DROP TABLE IF EXISTS items"));
      EXPECT_TRUE(db_->Close());
    }
  }

  // The statement with its "?" placeholders in the backend's own form, on this process's own table (the test
  // processes of one run share the servers).
  std::string Q(std::string_view text) const {
    std::string query(text);
    const std::string table = "items_" + std::to_string(getpid());
    for (std::size_t at = query.find("items"); at != std::string::npos;
         at = query.find("items", at + table.size())) {
      query.replace(at, 5, table);
    }
    if (!GetParam().numbered_placeholders) return query;
    std::string out;
    int n = 0;
    for (char c : query) {
      if (c == '?') {
        out += "$" + std::to_string(++n);
      } else {
        out += c;
      }
    }
    return out;
  }

  std::int64_t Count() {
    std::int64_t n = -1;
    auto r = db_->QueryRowContext(ctx_, Q("SELECT count(*) FROM items")).Scan(n);
    EXPECT_TRUE(r) << r.error().Message();
    return n;
  }

  Context ctx_ = Context::Background();
  std::optional<DB> db_;
};

TEST_P(DriverTest, ValuesRoundTrip) {
  const Time at = *ParseRFC3339("2024-05-06T07:08:09.25Z");
  auto r =
      db_->ExecContext(ctx_, Q("INSERT INTO items (id, name, score, data, at, ok) VALUES (?, ?, ?, ?, ?, ?)"),
                       1, "it's \"quoted\"", -2.5, Bytes{0, 0xff, '\\', 'x'}, at, true);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r->RowsAffected(), 1);
  ASSERT_TRUE(db_->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 2, nullptr));

  auto rows = db_->QueryContext(ctx_, Q("SELECT id, name, score, data, at, ok FROM items ORDER BY id"));
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows->Columns(), (std::vector<std::string>{"id", "name", "score", "data", "at", "ok"}));
  ASSERT_TRUE(rows->Next());
  std::int64_t id = 0;
  std::string name;
  double score = 0;
  Bytes data;
  Time got;
  bool ok = false;
  auto scanned = rows->Scan(id, name, score, data, got, ok);
  ASSERT_TRUE(scanned) << scanned.error().Message();
  EXPECT_EQ(id, 1);
  EXPECT_EQ(name, "it's \"quoted\"");
  EXPECT_EQ(score, -2.5);
  EXPECT_EQ(data, (Bytes{0, 0xff, '\\', 'x'}));
  EXPECT_EQ(got, at);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(rows->Next());
  std::optional<std::string> no_name = "x";
  std::optional<double> no_score;
  std::optional<Bytes> no_data;
  std::optional<Time> no_at;
  std::optional<bool> no_ok;
  ASSERT_TRUE(rows->Scan(id, no_name, no_score, no_data, no_at, no_ok));
  EXPECT_EQ(id, 2);
  EXPECT_FALSE(no_name || no_score || no_data || no_at || no_ok);
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err());
}

TEST_P(DriverTest, DuplicateKeyCarriesTheDatabaseCode) {
  ASSERT_TRUE(db_->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 1, "a"));
  auto r = db_->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 2, "a");
  ASSERT_FALSE(r);
  const auto* e = As<driver::DatabaseError>(r.error());
  ASSERT_NE(e, nullptr) << r.error().Message();
  EXPECT_EQ(e->Code(), GetParam().unique_violation);
  EXPECT_TRUE(drivers::IsUniqueViolation(r.error()));

  auto bad = db_->QueryContext(ctx_, "SELEC 1");
  ASSERT_FALSE(bad);
  EXPECT_NE(As<driver::DatabaseError>(bad.error()), nullptr) << bad.error().Message();
  EXPECT_FALSE(drivers::IsUniqueViolation(bad.error()));
}

TEST_P(DriverTest, TransactionsCommitRollBackAndHonourReadOnly) {
  {
    auto tx = db_->BeginTx(ctx_);
    ASSERT_TRUE(tx) << tx.error().Message();
    ASSERT_TRUE(tx->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 1, "kept"));
    ASSERT_TRUE(tx->Commit());
  }
  {
    auto tx = db_->BeginTx(ctx_, {IsolationLevel::kSerializable, false});
    ASSERT_TRUE(tx) << tx.error().Message();
    ASSERT_TRUE(tx->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 2, "dropped"));
    std::int64_t inside = 0;
    ASSERT_TRUE(tx->QueryRowContext(ctx_, Q("SELECT count(*) FROM items")).Scan(inside));
    EXPECT_EQ(inside, 2);
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto tx = db_->BeginTx(ctx_, {IsolationLevel::kDefault, true});
    ASSERT_TRUE(tx) << tx.error().Message();
    EXPECT_FALSE(tx->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 3, "read-only"));
    (void)tx->Rollback();
  }
  EXPECT_EQ(Count(), 1);
}

TEST_P(DriverTest, PreparedStatementsRunRepeatedly) {
  auto stmt = db_->PrepareContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"));
  ASSERT_TRUE(stmt) << stmt.error().Message();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(stmt->ExecContext(ctx_, i, "n" + std::to_string(i)));
  EXPECT_FALSE(stmt->ExecContext(ctx_, 9));
  auto select = db_->PrepareContext(ctx_, Q("SELECT name FROM items WHERE id = ?"));
  ASSERT_TRUE(select) << select.error().Message();
  std::string name;
  ASSERT_TRUE(select->QueryRowContext(ctx_, 2).Scan(name));
  EXPECT_EQ(name, "n2");
  EXPECT_TRUE(Is(select->QueryRowContext(ctx_, 7).Scan(name).error(), ErrNoRows));
  EXPECT_EQ(Count(), 3);
}

// One connection runs the same texts with arguments again across schema changes, failures and transactions.
TEST_P(DriverTest, RepeatedTextsSurviveSchemaChangesAndFailures) {
  auto conn = db_->Conn(ctx_);
  ASSERT_TRUE(conn) << conn.error().Message();
  const std::string insert = Q("INSERT INTO items (id, name) VALUES (?, ?)");
  const std::string star = Q("SELECT * FROM items WHERE id = ?");
  auto columns = [&] {
    auto rows = conn->QueryContext(ctx_, star, 1);
    EXPECT_TRUE(rows) << rows.error().Message();
    return rows ? rows->Columns()->size() : 0;
  };
  ASSERT_TRUE(conn->ExecContext(ctx_, insert, 1, "a"));
  EXPECT_EQ(columns(), 6u);
  ASSERT_TRUE(conn->ExecContext(ctx_, Q("ALTER TABLE items ADD COLUMN extra VARCHAR(10)")));
  EXPECT_EQ(columns(), 7u);

  // A failure inside a transaction, then the same texts in the next one and outside.
  {
    auto tx = conn->BeginTx(ctx_);
    ASSERT_TRUE(tx) << tx.error().Message();
    EXPECT_FALSE(tx->ExecContext(ctx_, insert, 1, "again"));
    ASSERT_TRUE(tx->Rollback());
  }
  {
    auto tx = conn->BeginTx(ctx_);
    ASSERT_TRUE(tx) << tx.error().Message();
    ASSERT_TRUE(tx->ExecContext(ctx_, insert, 2, "b"));
    ASSERT_TRUE(tx->Commit());
  }
  ASSERT_TRUE(conn->ExecContext(ctx_, insert, 3, "c"));
  if (GetParam().name == "postgres") {
    ASSERT_TRUE(conn->ExecContext(ctx_, "DEALLOCATE ALL"));  // the session forgets every prepared statement
    ASSERT_TRUE(conn->ExecContext(ctx_, insert, 4, "d"));
  }

  // A table made again with other columns answers the same text.
  ASSERT_TRUE(conn->ExecContext(ctx_, Q("DROP TABLE items")));
  ASSERT_TRUE(conn->ExecContext(ctx_, Q("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(100))")));
  ASSERT_TRUE(conn->ExecContext(ctx_, insert, 1, "z"));
  EXPECT_EQ(columns(), 2u);
  std::string name;
  ASSERT_TRUE(conn->QueryRowContext(ctx_, Q("SELECT name FROM items WHERE id = ?"), 1).Scan(name));
  EXPECT_EQ(name, "z");
  ASSERT_TRUE(conn->Close());
}

TEST_P(DriverTest, EndedContextStopsALongQuery) {
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  std::int64_t n = 0;
  auto r = db_->QueryRowContext(ctx, GetParam().long_query).Scan(n);
  cancel();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // The pool goes on working afterwards.
  ASSERT_TRUE(db_->PingContext(ctx_));
  ASSERT_TRUE(db_->ExecContext(ctx_, Q("INSERT INTO items (id, name) VALUES (?, ?)"), 1, "after"));
  EXPECT_EQ(Count(), 1);
}

// PostgreSQL sends the begin, the statements and the commit at once; a statement failing part way leaves
// nothing of the series, skips the rest, and the connection serves the next series. The others have no
// pipelines.
TEST_P(DriverTest, APipelinedTransactionFailingPartWayLeavesNothing) {
  const std::string insert = Q("INSERT INTO items (id, name) VALUES (?, ?)");
  const std::string select = Q("SELECT name FROM items WHERE id = ?");
  const std::array<Arg, 2> one{Arg(1), Arg("a")}, two{Arg(2), Arg("b")}, three{Arg(3), Arg("c")},
      duplicate{Arg(4), Arg("a")};
  const std::array<Arg, 1> first{Arg(1)};
  const PipelineStatement good[] = {{insert, one}, {select, first}, {insert, two}};
  auto r = db_->TransactPipelined(ctx_, {}, good);
  if (GetParam().name != "postgres") {
    ASSERT_FALSE(r);
    EXPECT_TRUE(Is(r.error(), driver::ErrSkip)) << r.error().Message();
    return;
  }
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_FALSE(r->Err) << r->Err->Message();
  ASSERT_EQ(r->Steps.size(), 3u);
  EXPECT_FALSE(r->Steps[0].RowSet);
  EXPECT_EQ(r->Steps[0].Exec.RowsAffected().value(), 1);
  ASSERT_TRUE(r->Steps[1].RowSet);
  std::string name;
  ASSERT_TRUE(Row(std::move(*r->Steps[1].RowSet)).Scan(name));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(Count(), 2);

  const PipelineStatement failing[] = {{insert, three}, {insert, duplicate}, {select, first}};
  r = db_->TransactPipelined(ctx_, {}, failing);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_TRUE(r->Err);
  EXPECT_EQ(r->Steps.size(), 1u);  // the insert before the failing one
  EXPECT_TRUE(drivers::IsUniqueViolation(*r->Err)) << r->Err->Message();
  EXPECT_EQ(Count(), 2);  // the first insert rolled back with it

  const PipelineStatement after[] = {{insert, three}};
  r = db_->TransactPipelined(ctx_, {}, after);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Err);
  EXPECT_EQ(Count(), 3);
  ASSERT_TRUE(db_->ExecContext(ctx_, insert, 5, "e"));
}

INSTANTIATE_TEST_SUITE_P(Backends, DriverTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return info.param.name; });

TEST(DriverConnect, ClosedPortFailsWithAnError) {
  const int port = fixtures::ClosedPort();
  const std::pair<std::string, std::string> cases[] = {
      {"pgx", "postgres://u:secret@127.0.0.1:" + std::to_string(port) + "/db?connect_timeout=5"},
      {"mysql", "u:secret@tcp(127.0.0.1:" + std::to_string(port) + ")/db?timeout=5s"},
  };
  for (const auto& [driver, dsn] : cases) {
    auto db = Open(driver, dsn);
    ASSERT_TRUE(db) << driver;
    auto r = db->PingContext(Context::Background());
    ASSERT_FALSE(r) << driver;
    EXPECT_EQ(r.error().Message().find("secret"), std::string::npos) << r.error().Message();
  }
}

}  // namespace
}  // namespace platform::sql
