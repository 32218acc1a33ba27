// The session on SQLite files; the dialects' own behaviour is tested against their servers in tests/keshlin.
#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"

#include <array>
#include <filesystem>

#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/monitoring/tests/recording_factory.h"
#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"
#include "platform/sql/drivers/errors.h"
#include "sevrane/cryptox/base64.h"

namespace keshlin::storage::sql::sqlcontext {
namespace {

using nlohmann::ordered_json;
using platform::Context;

const Context kCtx = Context::Background();

using monitoring::testing::RecordingFactory;

// Gives each test a fresh database file, a session on it, and recorders that capture its log
// records and metric observations.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time on separate files.
    path_ = std::filesystem::temp_directory_path() /
            ("keshlin-session-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    conn_ = sqlite3::Open(kCtx, nullptr, path_.string(), false, {}).value();
    session_ = NewSession("sqlite3", conn_, "credentials_store", "node-1", factory_, log_.Logger());
    // Goes to the pool directly, so creating the table adds no log record or observation and the
    // indices in the tests start at the session's first operation.
    ASSERT_TRUE(
        conn_.RwDB->Pool.ExecContext(kCtx, "CREATE TABLE items (id TEXT NOT NULL PRIMARY KEY, n INTEGER)"));
  }
  // The session is closed before its files are removed. "-wal" and "-shm" are SQLite's side files
  // for write-ahead logging; remove only returns false when one does not exist.
  void TearDown() override {
    (void)session_->Close();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + suffix);
  }

  std::filesystem::path path_;
  // Shares its pools with session_, so tests can reach the database past the session or build a
  // second session on it.
  DBConnection conn_;
  monitoring::testing::LogRecords log_;
  std::shared_ptr<RecordingFactory> factory_ = std::make_shared<RecordingFactory>();
  std::shared_ptr<SQLSession> session_;
};

// The options are recorded once, when SetUp creates the session; no statement has to run.
TEST_F(SessionTest, TheSummaryHasTheServiceLabels) {
  ASSERT_EQ(factory_->options.size(), 1u);
  const auto& o = factory_->options[0];
  EXPECT_EQ(o.Name, "sql_request_duration_seconds");
  EXPECT_EQ(o.Help, "A summary of SQL request durations.");
  EXPECT_EQ(o.ConstLabels, (std::map<std::string, std::string>{{"node_id", "node-1"},
                                                               {"service_name", "credentials_store"}}));
  // The order matters here, as the values of an observation are matched to it by position.
  EXPECT_EQ(o.Labels, (std::vector<std::string>{"stmt_error", "scan_error", "stmt"}));
  EXPECT_TRUE(o.Objectives.empty());
}

TEST_F(SessionTest, ATransactionAndItsStatementsTakeConsecutiveNumbers) {
  const TracingContext tracing{.SessionID = "s", .ParentSpanID = "p", .SpanID = "span-7"};
  ASSERT_TRUE(session_->Transact(
      kCtx, &tracing, "create_items_transaction", [&](SQLTransaction& tx) -> platform::Result<void> {
        PLATFORM_TRY(tx.Exec(kCtx, "INSERT INTO items (id, n) VALUES (?, ?)", "a", 1));
        std::int64_t n = 0;
        return tx.QueryRow(
            kCtx, "SELECT n FROM items WHERE id = ?", [&](platform::sql::Row& row) { return row.Scan(n); },
            "a");
      }));
  ASSERT_TRUE(session_->Exec(kCtx, &tracing, "UPDATE items SET n = ? WHERE id = ?", 2, "a"));

  const auto records = log_.Records();
  // Four operations, the transaction, its two statements and the later update, each write a BEGIN
  // and an END record.
  ASSERT_EQ(records.size(), 8u);
  // The counter is shared by the whole process and earlier tests may have advanced it, so numbers
  // are checked relative to this first one.
  const std::int64_t tx = records[0]["tx_id"];
  // An empty optional means that the record must not have the field at all.
  const auto expect = [&](std::size_t i, const char* msg, std::optional<std::int64_t> txID,
                          std::optional<std::int64_t> stmtID) {
    SCOPED_TRACE(records[i].dump());
    EXPECT_EQ(records[i]["msg"], msg);
    EXPECT_EQ(records[i].contains("tx_id"), txID.has_value());
    if (txID) {
      EXPECT_EQ(records[i]["tx_id"], *txID);
    }
    EXPECT_EQ(records[i].contains("stmt_id"), stmtID.has_value());
    if (stmtID) {
      EXPECT_EQ(records[i]["stmt_id"], *stmtID);
    }
  };
  // The transaction's records enclose those of its statements, which carry both numbers.
  expect(0, "SQL TX BEGIN", tx, {});
  expect(1, "SQL EXEC BEGIN", tx, tx + 1);
  expect(2, "SQL EXEC END", tx, tx + 1);
  expect(3, "SQL QUERY ROW BEGIN", tx, tx + 2);
  expect(4, "SQL QUERY ROW END", tx, tx + 2);
  expect(5, "SQL TX END", tx, {});
  // The update runs outside the transaction: it has no tx_id but takes the next number of the same
  // counter.
  expect(6, "SQL EXEC BEGIN", {}, tx + 3);
  expect(7, "SQL EXEC END", {}, tx + 3);
  // The statement as written, its arguments, and the request attribute outside the transaction only.
  EXPECT_EQ(records[1]["stmt"], "INSERT INTO items (id, n) VALUES (?, ?)");
  // Text is quoted and numbers are not.
  EXPECT_EQ(records[1]["args"], "[\"a\" 1]");
  // The handle passes no tracing to its statements, while the transaction and the later update
  // carry the caller's span.
  EXPECT_FALSE(records[1].contains("int_request_id"));
  EXPECT_EQ(records[0]["int_request_id"], "span-7");
  EXPECT_EQ(records[6]["int_request_id"], "span-7");
  EXPECT_EQ(records[0]["stmt"], "create_items_transaction");
  EXPECT_EQ(records[2]["stmt_error"], "");
  EXPECT_EQ(records[2]["scan_error"], "");
  EXPECT_TRUE(records[2].contains("elapsed_time"));
  EXPECT_FALSE(records[2].contains("stmt")) << "a success does not repeat the statement";

  // Observations are made when an operation ends, so the order is insert, select, transaction,
  // update.
  ASSERT_EQ(factory_->summary->seen.size(), 4u);
  EXPECT_EQ(factory_->summary->seen[0],
            (sevrane::metrics::LabelValues{
                "", "", sevrane::cryptox::Base64Encode("INSERT INTO items (id, n) VALUES (?, ?)")}));
  // Index 2 is the transaction, labelled with its name in place of a statement.
  EXPECT_EQ(
      factory_->summary->seen[2],
      (sevrane::metrics::LabelValues{"", "", sevrane::cryptox::Base64Encode("create_items_transaction")}));
}

TEST_F(SessionTest, AFailingBodyRollsBackAndItsOwnErrorIsReturned) {
  // Kept in a variable so that the check below can compare identity and not just text.
  const platform::Error mine = platform::Error::New("body gave up");
  auto r = session_->Transact(kCtx, nullptr, "t", [&](SQLTransaction& tx) -> platform::Result<void> {
    PLATFORM_TRY(tx.Exec(kCtx, "INSERT INTO items (id, n) VALUES (?, ?)", "rolled", 1));
    // The insert before it has succeeded, so only the rollback can remove the row.
    return platform::Fail(mine);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), mine));
  // Starts at -1 so that the 0 expected below must come from the query.
  std::int64_t n = -1;
  ASSERT_TRUE(session_->QueryRow(kCtx, nullptr, "SELECT count(*) FROM items",
                                 [&](platform::sql::Row& row) { return row.Scan(n); }));
  EXPECT_EQ(n, 0);
  const auto records = log_.Records();
  // The insert succeeded, so records 0 to 2 are TX BEGIN, EXEC BEGIN and EXEC END, and the fourth
  // closes the transaction.
  const auto& tx = records.at(3);
  EXPECT_EQ(tx["msg"], "SQL TX ERROR");
  EXPECT_EQ(tx["level"], "ERROR");
  // An error of the body counts as the transaction's statement error, even when no statement
  // failed.
  EXPECT_EQ(tx["stmt_error"], "body gave up");
  EXPECT_EQ(tx["stmt"], "t");
  EXPECT_EQ(tx["args"], "[]");
}

// A one-statement transaction: logged and timed as a transaction with its statement; a failing statement
// leaves nothing and its error is the transaction's.
TEST_F(SessionTest, AOneStatementTransactionIsTimedAsATransaction) {
  const std::string insert = "INSERT INTO items (id, n) VALUES (?, ?) RETURNING n";
  // TransactStatement has no overload for loose arguments, so they are passed as an array.
  const std::array<platform::sql::Arg, 2> args{platform::sql::Arg("a"), platform::sql::Arg(5)};
  std::int64_t n = 0;
  const auto scan = [&](platform::sql::Row& row) { return row.Scan(n); };
  ASSERT_TRUE(session_->TransactStatement(kCtx, nullptr, "create_item_transaction", insert, scan, args));
  EXPECT_EQ(n, 5);
  // The same key again: the violation reaches the caller through the row's scan.
  auto dup = session_->TransactStatement(kCtx, nullptr, "create_item_transaction", insert, scan, args);
  ASSERT_FALSE(dup);
  EXPECT_TRUE(platform::sql::drivers::IsUniqueViolation(dup.error())) << dup.error().Message();
  // On a conflict this inserts nothing and returns no row, so the scan gives ErrNoRows instead of
  // a violation.
  const std::string guarded =
      "INSERT INTO items (id, n) VALUES (?, ?) ON CONFLICT(id) DO NOTHING RETURNING n";
  const std::array<platform::sql::Arg, 2> again{platform::sql::Arg("a"), platform::sql::Arg(6)};
  auto none = session_->TransactStatement(kCtx, nullptr, "t", guarded, scan, again);
  ASSERT_FALSE(none);
  EXPECT_TRUE(platform::Is(none.error(), platform::sql::ErrNoRows)) << none.error().Message();
  std::string rows;
  ASSERT_TRUE(session_->QueryRow(kCtx, nullptr, "SELECT count(*) || ':' || max(n) FROM items",
                                 [&](platform::sql::Row& row) { return row.Scan(rows); }));
  // One row that still holds 5: neither the duplicate nor the guarded insert of 6 changed
  // anything.
  EXPECT_EQ(rows, "1:5");

  const auto records = log_.Records();
  // The later calls add more records; only the first two transactions, four records each, are
  // examined.
  ASSERT_GE(records.size(), 8u);
  const std::int64_t tx = records[0]["tx_id"];
  const char* msgs[] = {"SQL TX BEGIN", "SQL QUERY ROW BEGIN", "SQL QUERY ROW END",   "SQL TX END",
                        "SQL TX BEGIN", "SQL QUERY ROW BEGIN", "SQL QUERY ROW ERROR", "SQL TX ERROR"};
  for (std::size_t i = 0; i < std::size(msgs); ++i) {
    SCOPED_TRACE(records[i].dump());
    EXPECT_EQ(records[i]["msg"], msgs[i]);
    // Each transaction uses two numbers, its own and its statement's, so the second begins at tx +
    // 2.
    EXPECT_EQ(records[i]["tx_id"], i < 4 ? tx : tx + 2);
    // In each group of four the outer records, 0 and 3, belong to the transaction and the inner
    // two to its statement.
    EXPECT_EQ(records[i].contains("stmt_id"), i % 4 == 1 || i % 4 == 2);
  }
  EXPECT_EQ(records[0]["stmt"], "create_item_transaction");
  EXPECT_EQ(records[1]["stmt"], insert);
  // The inner statement logs this failure as its scan error; the transaction around it reports it
  // as stmt_error.
  EXPECT_EQ(records[7]["stmt_error"], dup.error().Message());
  ASSERT_GE(factory_->summary->seen.size(), 2u);
  // The statement ends first and is observed first, then the transaction around it.
  EXPECT_EQ(factory_->summary->seen[0],
            (sevrane::metrics::LabelValues{"", "", sevrane::cryptox::Base64Encode(insert)}));
  EXPECT_EQ(
      factory_->summary->seen[1],
      (sevrane::metrics::LabelValues{"", "", sevrane::cryptox::Base64Encode("create_item_transaction")}));
}

TEST_F(SessionTest, FailuresAreLabelledAndReachTheCallerUnchanged) {
  ASSERT_TRUE(session_->Exec(kCtx, nullptr, "INSERT INTO items (id, n) VALUES (?, ?)", "dup", 1));
  auto dup = session_->Exec(kCtx, nullptr, "INSERT INTO items (id, n) VALUES (?, ?)", "dup", 2);
  ASSERT_FALSE(dup);
  // The session does not replace the error by ErrUniqueConstraintFailed; the driver's type is
  // still there to inspect.
  ASSERT_NE(platform::As<platform::sql::drivers::SQLiteError>(dup.error()), nullptr)
      << "the database's own error";
  EXPECT_NE(dup.error().Message().find("UNIQUE constraint failed: items.id"), std::string::npos);

  // The statement itself succeeds and finds nothing, so the failure comes from the scan in the
  // callback.
  auto missing = session_->QueryRow(
      kCtx, nullptr, "SELECT n FROM items WHERE id = ?",
      [](platform::sql::Row& row) {
        std::int64_t n;
        return row.Scan(n);
      },
      "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::Is(missing.error(), platform::sql::ErrNoRows));

  // The unknown column fails the statement, so no result set exists and the callback must not run.
  auto bad = session_->Query(kCtx, nullptr, "SELECT nosuchcolumn FROM items",
                             [](platform::sql::Rows&) -> platform::Result<void> {
                               ADD_FAILURE() << "the callback of a failed statement runs";
                               return {};
                             });
  ASSERT_FALSE(bad);
  // Here the statement succeeds and the callback's own error becomes the result.
  auto scan = session_->Query(
      kCtx, nullptr, "SELECT n FROM items",
      [](platform::sql::Rows&) -> platform::Result<void> { return platform::Failf("scan gave up"); });
  ASSERT_FALSE(scan);

  const auto& seen = factory_->summary->seen;
  // One observation per call, in order: insert, duplicate, missing row, bad column, failing
  // callback.
  ASSERT_EQ(seen.size(), 5u);
  // The label holds the converted text, without the ": items.id" that the error returned above
  // still has.
  EXPECT_EQ(seen[1][0], "UNIQUE constraint failed");
  EXPECT_EQ(seen[1][1], "");
  EXPECT_EQ(seen[2][0], "") << "no rows is a scan error";
  EXPECT_EQ(seen[2][1], "sql: no rows in result set");
  EXPECT_NE(seen[3][0].find("no such column"), std::string::npos);
  EXPECT_EQ(seen[4], (sevrane::metrics::LabelValues{"", "scan gave up",
                                                    sevrane::cryptox::Base64Encode("SELECT n FROM items")}));

  const auto records = log_.Records();
  // Each call writes two records, so the duplicate insert has records 2 and 3, and the missing row
  // 4 and 5.
  const auto& dupError = records.at(3);
  EXPECT_EQ(dupError["msg"], "SQL EXEC ERROR");
  EXPECT_NE(dupError["stmt_error"].get<std::string>().find("UNIQUE constraint failed: items.id"),
            std::string::npos)
      << "logs keep the database's text";
  EXPECT_EQ(dupError["args"], "[\"dup\" 2]");
  EXPECT_EQ(records.at(5)["msg"], "SQL QUERY ROW ERROR");
}

TEST_F(SessionTest, WithoutLoggerNothingIsNumbered) {
  // A second session on the same handles, with neither factory nor logger. It is not closed here,
  // as that would close the pools under session_.
  auto quiet = NewSession("sqlite3", conn_, "s", "n", nullptr, nullptr);
  ASSERT_TRUE(quiet->Exec(kCtx, nullptr, "INSERT INTO items (id, n) VALUES (?, ?)", "q", 1));
  ASSERT_TRUE(session_->Exec(kCtx, nullptr, "DELETE FROM items WHERE id = ?", "q"));
  ASSERT_TRUE(session_->Exec(kCtx, nullptr, "DELETE FROM items WHERE id = ?", "q"));
  const auto records = log_.Records();
  // Records 0 and 2 are the BEGIN records of the two deletes; the quiet session writes none.
  EXPECT_EQ(records.at(2)["stmt_id"].get<std::int64_t>(), records.at(0)["stmt_id"].get<std::int64_t>() + 1);
}

// Covers numbered clients, a question mark inside a literal, which takes a number like any other,
// clients that keep "?", and a statement without placeholders. "sqlserver" and "mssql" differ on
// purpose: the form depends on the client, not the database.
TEST(Placeholders, AreRewrittenForTheClient) {
  struct Case {
    std::string client, in, out;
  } cases[] = {
      {"pgx", "SELECT * FROM t WHERE a = ? AND b = ?", "SELECT * FROM t WHERE a = $1 AND b = $2"},
      {"postgres", "SELECT '?', ?", "SELECT '$1', $2"},
      {"sqlserver", "UPDATE t SET a = ? WHERE b = ?", "UPDATE t SET a = @p1 WHERE b = @p2"},
      {"mssql", "SELECT ?", "SELECT ?"},
      {"mysql", "SELECT ?", "SELECT ?"},
      {"keshlin_sqlite3", "SELECT ?", "SELECT ?"},
      {"pgx", "SELECT 1", "SELECT 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RewritePlaceholders(c.client, c.in), c.out) << c.client << " " << c.in;
}

// Pairs unique-key violations of each dialect with other errors that must pass through. The two
// MySQL errors share the state "23000" and similar text, so only the number tells them apart. The
// last case wraps a violation with %w and must still be recognised.
TEST(ConvertConflictError, RecognisesEachDialectsUniqueViolation) {
  using namespace platform::sql::drivers;
  struct Case {
    platform::Error err;
    bool unique;
  } cases[] = {
      {platform::Error::Make<SQLiteError>(2067, "UNIQUE constraint failed: t.id"), true},
      {platform::Error::Make<SQLiteError>(1555, "UNIQUE constraint failed: t.rowid"), true},
      {platform::Error::Make<SQLiteError>(787, "FOREIGN KEY constraint failed"), false},
      // Known by its kind, not by its text.
      {platform::Error::New("UNIQUE constraint failed"), false},
      {platform::Error::Make<MySQLError>(1062, "23000", "Duplicate entry 'x' for key 'PRIMARY'"), true},
      {platform::Error::Make<MySQLError>(1452, "23000", "Duplicate entry"), false},
      {platform::Error::Make<PgError>("23505", "ERROR", "duplicate key value", ""), true},
      {platform::Error::Make<PgError>("23503", "ERROR", "foreign key", ""), false},
      {platform::Error::Make<MsSQLError>(2627, 1, 14, "Violation of PRIMARY KEY constraint"), true},
      {platform::Error::Make<MsSQLError>(547, 1, 16, "conflicted with the FOREIGN KEY constraint"), false},
      {platform::Errorf("insert: %w", platform::Error::Make<PgError>("23505", "ERROR", "dup", "")), true},
  };
  for (const auto& c : cases) {
    const platform::Error got = ConvertConflictError(c.err);
    // Compares identity: a violation gives the shared error object itself, not another error with
    // the same text.
    EXPECT_EQ(got.SameAs(ErrUniqueConstraintFailed), c.unique) << c.err.Message();
    if (!c.unique) {
      // Other errors come back as the very object passed in.
      EXPECT_TRUE(got.SameAs(c.err));
    }
  }
  EXPECT_EQ(ErrUniqueConstraintFailed.Message(), "UNIQUE constraint failed");
}

// With one DB as both handles, Close reaches the same pool twice and must still succeed.
TEST(Session, CloseOfASharedPoolClosesItOnce) {
  auto pool = platform::sql::Open("sqlite3", ":memory:").value();
  // DB holds a copy of pool that refers to the same underlying pool, which is why the ping through
  // the local copy can show that it was closed.
  auto db = std::make_shared<DB>(DB{pool, "sqlite3"});
  auto session =
      NewSession("mysql", {.ConnString = ":memory:", .RwDB = db, .RoDB = db}, "s", "n", nullptr, nullptr);
  EXPECT_TRUE(session->Close());
  EXPECT_FALSE(pool.PingContext(kCtx)) << "closed";
}

}  // namespace
}  // namespace keshlin::storage::sql::sqlcontext
