// The instrumented handle end to end: SQLite and a driver without optional capabilities, with spans, metrics
// and log lines read back from in-memory sinks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "parvex/detail/config.h"
#include "parvex/parvex.h"
#include "platform/telemetry/in_memory_exporter.h"
#include "platform/telemetry/meter_provider.h"
#include "platform/telemetry/metric_reader.h"
#include "platform/telemetry/sampler.h"
#include "platform/telemetry/span_processor.h"
#include "platform/telemetry/tracer_provider.h"

namespace parvex {
namespace {

namespace tel = platform::telemetry;
namespace drv = platform::sql::driver;
using platform::Context;
using nlohmann::json;

// Log sink that keeps the written text in memory and parses it again on each read. The mutex
// covers both sides, so a test may read while the logger writes.
class Lines final : public platform::io::WriteCloser {
 public:
  platform::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_ += data;
    return data.size();
  }
  platform::Result<void> Close() override { return {}; }
  // Only text up to a line break is parsed; an unfinished last line is left for a later call. The
  // result is a fresh list, so callers may change it freely.
  std::vector<json> Get() const {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text_.find('\n', start)) != std::string::npos; start = nl + 1) {
      out.push_back(json::parse(text_.substr(start, nl - start)));
    }
    return out;
  }
  std::vector<json> WithMessage(const std::string& msg) const {
    std::vector<json> out;
    for (auto& l : Get()) {
      // A line without a msg field counts as having an empty message instead of raising an error.
      if (l.value("msg", "") == msg) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// A driver with none of the optional capabilities.
struct FakeCounts {
  // Atomic, because the counters are shared by the whole process and are not tied to one
  // connection.
  std::atomic<int> begins{0}, execs{0}, opens{0};
};
// The fakes are created deep inside the driver calls, where a test has no handle on them, so they
// count here. Values carry over between tests; a test that checks them sets them to zero first.
FakeCounts& Counts() {
  static FakeCounts c;
  return c;
}

// A result of one row with one column. The second call to Next reports the end, so a full read
// returns exactly one row.
class FakeRows final : public drv::Rows {
 public:
  std::vector<std::string> Columns() override { return {"a"}; }
  platform::Result<void> Close() override { return {}; }
  platform::Result<void> Next(std::span<platform::sql::Value> dest) override {
    if (done_) return platform::Fail(drv::ErrEndOfRows);
    done_ = true;
    // The caller must pass room for at least one value, matching the single name from Columns.
    dest[0] = std::int64_t{1};
    return {};
  }

 private:
  bool done_ = false;
};

// Has the plain statement methods and no context-taking ones, which sends the wrapper through its
// own checks before Exec or Query is reached.
class FakeStmt final : public drv::Stmt {
 public:
  platform::Result<void> Close() override { return {}; }
  int NumInput() override { return -1; }
  platform::Result<drv::ExecResult> Exec(std::span<const platform::sql::Value>) override {
    // Lets a test prove that a refused call never got as far as the driver.
    ++Counts().execs;
    return drv::ExecResult{std::nullopt, 1};
  }
  platform::Result<std::unique_ptr<drv::Rows>> Query(std::span<const platform::sql::Value>) override {
    return std::unique_ptr<drv::Rows>(std::make_unique<FakeRows>());
  }
};

class FakeTx final : public drv::Tx {
 public:
  platform::Result<void> Commit() override { return {}; }
  platform::Result<void> Rollback() override { return {}; }
};

// Implements the base connection interface alone, so each capability lookup in the wrapper comes
// back null and the fallbacks are exercised.
class FakeConn final : public drv::Conn {
 public:
  platform::Result<std::unique_ptr<drv::Stmt>> Prepare(std::string_view) override {
    return std::unique_ptr<drv::Stmt>(std::make_unique<FakeStmt>());
  }
  platform::Result<void> Close() override { return {}; }
  platform::Result<std::unique_ptr<drv::Tx>> Begin() override {
    ++Counts().begins;
    return std::unique_ptr<drv::Tx>(std::make_unique<FakeTx>());
  }
};

class FakeDriver final : public drv::Driver {
 public:
  platform::Result<std::unique_ptr<drv::Conn>> Open(std::string_view) override {
    ++Counts().opens;
    return std::unique_ptr<drv::Conn>(std::make_unique<FakeConn>());
  }
};

// Gives each test its own directory, span exporter, metric reader and log sink, and builds the
// providers on top of them. A test opens a database through the options, runs statements and then
// reads the sinks back.
class Instrumented : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp runs for each test, but the static initializer runs once, so the name is registered a
    // single time per process.
    static const bool registered = drv::Register("parvex-fake", std::make_shared<FakeDriver>()).has_value();
    ASSERT_TRUE(registered);
    std::string tmpl = (std::filesystem::temp_directory_path() / "parvex-test-XXXXXX").string();
    // The function writes the chosen name over the X characters in place, so tmpl holds the real
    // directory afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Sampling is always on and spans go to the exporter as they end, so tests can read them
    // without a flush. A span that is still open is not found there.
    tracer_ = std::make_shared<tel::TracerProviderImpl>(tel::TracerProviderOptions{
        .resource = tel::Resource(tel::AttributeSet{tel::String("service.name", "test")}),
        .sampler = tel::AlwaysSample(),
        .processors = {std::make_shared<tel::SimpleSpanProcessor>(spans_)}});
    meter_ = std::make_shared<tel::MeterProviderImpl>(tel::MeterProviderOptions{
        .resource = tel::Resource(tel::AttributeSet{tel::String("service.name", "test")}), .readers = {reader_}});
    skelmar::Options o;
    // The lowest level is needed because ping, transaction and row steps are logged as TRACE and
    // statements as DEBUG.
    o.Level = skelmar::LevelTrace;
    // Lines parses each line as JSON, so another format would make its reads fail.
    o.UseJSONFormat = true;
    o.Writer = lines_;
    log_ = skelmar::New(o);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The extra options come after the sinks, so a test can add to the common set.
  std::vector<Option> Options(std::vector<Option> more = {}) {
    std::vector<Option> o{WithTracerProvider(tracer_), WithMeterProvider(meter_), WithSkelmar(log_, true)};
    o.insert(o.end(), more.begin(), more.end());
    return o;
  }

  platform::sql::DB OpenSQLite(std::vector<Option> more = {}) {
    // The file name matters: app.db gives the database name app, which the tests expect at the end
    // of span names and in db.namespace.
    auto db = Open(SQLite, (dir_ / "app.db").string(), Options(std::move(more)));
    EXPECT_TRUE(db) << db.error().Message();
    return std::move(*db);
  }

  // Spans come in the order in which they were exported, that is, ended. Tests rely on this when
  // they take the first or second insert.
  std::vector<std::shared_ptr<const tel::SpanData>> Spans(const std::string& name) const {
    std::vector<std::shared_ptr<const tel::SpanData>> out;
    for (const auto& s : spans_->GetSpans()) {
      if (s->name == name) out.push_back(s);
    }
    return out;
  }

  // Selects by the wrapped method instead of the span name, for calls whose name also carries the
  // database or depends on the statement.
  std::vector<std::shared_ptr<const tel::SpanData>> MethodSpans(const std::string& method) const {
    std::vector<std::shared_ptr<const tel::SpanData>> out;
    for (const auto& s : spans_->GetSpans()) {
      if (Attr(*s, "parvex.method") == method) out.push_back(s);
    }
    return out;
  }

  static std::string Attr(const tel::SpanData& s, const std::string& key) {
    for (const auto& kv : s.attributes.Items()) {
      if (kv.key == key) return tel::ValueString(kv.value);
    }
    // A visible marker keeps a missing attribute apart from one that is present but empty.
    return "<absent>";
  }

  // The data points of one metric, each as its attributes' "key=value" texts.
  std::vector<std::pair<std::map<std::string, std::string>, std::int64_t>> Points(const std::string& name) {
    std::vector<std::pair<std::map<std::string, std::string>, std::int64_t>> out;
    // Each call collects anew, so the points show the state at the moment of asking.
    auto rm = reader_->Collect(Context::Background());
    EXPECT_TRUE(rm);
    for (const auto& sm : rm->scope_metrics) {
      for (const auto& m : sm.metrics) {
        if (m.name != name) continue;
        auto collect = [&](const auto& points) {
          for (const auto& p : points) {
            std::map<std::string, std::string> attrs;
            for (const auto& kv : p.attributes.Items()) attrs[kv.key] = tel::ValueString(kv.value);
            // Counters and gauges have a value, while a histogram point has none and reports its
            // number of recordings. The branch is chosen at compile time for each point type, and
            // fractions are cut off by the cast.
            if constexpr (requires { p.value; }) {
              out.emplace_back(attrs, static_cast<std::int64_t>(p.value));
            } else {
              out.emplace_back(attrs, static_cast<std::int64_t>(p.count));
            }
          }
        };
        // The metric data is a variant over the kinds of metric; the generic lambda accepts each
        // of them.
        std::visit([&](const auto& data) { collect(data.data_points); }, m.data);
      }
    }
    return out;
  }

  Context ctx_ = Context::Background();
  std::filesystem::path dir_;
  // The exporter, the reader and the log sink exist before SetUp runs, because SetUp hands them to
  // the providers and the logger.
  std::shared_ptr<tel::InMemorySpanExporter> spans_ = std::make_shared<tel::InMemorySpanExporter>();
  std::shared_ptr<tel::ManualReader> reader_ = std::make_shared<tel::ManualReader>();
  std::shared_ptr<tel::TracerProviderImpl> tracer_;
  std::shared_ptr<tel::MeterProviderImpl> meter_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  std::shared_ptr<skelmar::Skelmar> log_;
};

TEST_F(Instrumented, StatementsAndRowsAreTracedMeasuredAndLogged) {
  // The capital S checks that the blacklist ignores case, since the table's column is named
  // secret.
  auto db = OpenSQLite({WithLogResults(true), WithBlacklist({"Secret"})});
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, secret TEXT)"));
  // Three placeholders in three separate brackets: none of them forms a list, so the expected span
  // text keeps all three.
  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t (name) VALUES (?), (?), (?)", "a", "b", "c"));
  ASSERT_TRUE(db.ExecContext(ctx_, "UPDATE t SET secret = 'hunter2'"));
  auto rows = db.QueryContext(ctx_, "SELECT id, name, secret FROM t ORDER BY id");
  ASSERT_TRUE(rows);
  int n = 0;
  while (rows->Next()) ++n;
  EXPECT_EQ(n, 3);

  auto inserts = Spans("insert app");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]->kind, tel::SpanKind::kClient);
  EXPECT_EQ(Attr(*inserts[0], "parvex.method"), "conn.exec");
  EXPECT_EQ(Attr(*inserts[0], "db.system.name"), "sqlite");
  EXPECT_EQ(Attr(*inserts[0], "db.namespace"), "app");
  EXPECT_EQ(Attr(*inserts[0], "db.query.text"), "insert into t (name) values (?), (?), (?)");
  // An SQLite file has no server, and empty attributes are left out.
  EXPECT_EQ(Attr(*inserts[0], "server.address"), "<absent>");
  auto results = Spans("rows app");
  ASSERT_EQ(results.size(), 1u);
  ASSERT_EQ(Spans("select app").size(), 1u);
  EXPECT_EQ(Attr(*results[0], "db.response.returned_rows"), "3");
  // The result set is opened under the query's span, so the reading of rows shows up as its child.
  EXPECT_EQ(results[0]->parent.span_id, Spans("select app")[0]->span_context.span_id);

  const auto lines = lines_->WithMessage("parvex query results");
  // One line is written per row, with an index that starts at 1, and the line for the end of the
  // rows is not written.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0]["index"], 1);
  EXPECT_EQ(lines[2]["index"], 3);
  EXPECT_EQ(lines[2]["values"]["name"], "c");
  EXPECT_EQ(lines[2]["values"]["secret"], "*");
  // The argument values stay out of the log unless asked for: only their types.
  json insert;
  // The create, insert and update statements share this message, so the insert is picked by its
  // text.
  for (const auto& l : lines_->WithMessage("exec with context...")) {
    if (l.value("db.query.text", "").starts_with("insert")) insert = l;
  }
  EXPECT_EQ(insert["db.query.parameters"], (json{{"1", "text"}, {"2", "text"}, {"3", "text"}}));

  bool counted = false;
  for (const auto& [attrs, value] : Points("parvex.operation.call")) {
    // The key is checked with count before at, which throws on a missing key. The method alone
    // would not do, because create and update run as conn.exec too.
    if (attrs.at("parvex.method") == "conn.exec" && attrs.count("db.operation.name") &&
        attrs.at("db.operation.name") == "insert") {
      counted = value == 1;
    }
  }
  EXPECT_TRUE(counted);
}

TEST_F(Instrumented, FailuresCarryTheStatusCodeOnSpanMetricAndLog) {
  auto db = OpenSQLite({WithArgumentValues(true), WithBlacklist({"secret"})});
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE u (name TEXT UNIQUE, secret TEXT)"));
  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO u (name, secret) VALUES (?, ?)", "bob", "hunter2"));
  // The same name a second time violates the UNIQUE column, so the driver fails after the first
  // insert succeeded.
  auto r = db.ExecContext(ctx_, "INSERT INTO u (name, secret) VALUES (?, ?)", "bob", "hunter2");
  ASSERT_FALSE(r);
  auto spans = Spans("insert app");
  // Both attempts leave a span; the failed one ended last and is therefore at index 1.
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[1]->status.code, tel::StatusCode::kError);
  EXPECT_EQ(spans[1]->status.description, "conn.exec error");
  // The database's code 19 is expected on the span here and on the metric series below.
  EXPECT_EQ(Attr(*spans[1], "db.response.status_code"), "19");
  ASSERT_FALSE(spans[1]->events.empty());
  EXPECT_EQ(spans[1]->events[0].name, "exception");

  const auto failures = lines_->WithMessage("error during exec with context");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["level"], "ERROR");
  EXPECT_NE(failures[0]["error"].get<std::string>().find("UNIQUE constraint failed"), std::string::npos);
  // Values of an insert cannot be tied to columns: masked even though value logging is on.
  EXPECT_EQ(failures[0]["db.query.parameters"], (json{{"1", "*"}, {"2", "*"}}));
  EXPECT_EQ(lines_->Get().size() > 0 && lines_->WithMessage("hunter2").empty(), true);
  // The whole line is searched, so the value would be found in any field, including the lines of
  // the first, successful insert.
  for (const auto& l : lines_->Get()) EXPECT_EQ(l.dump().find("hunter2"), std::string::npos) << l.dump();

  bool failedSeries = false;
  for (const auto& [attrs, value] : Points("parvex.operation.call")) {
    // The code is a metric attribute, so failed calls form a series of their own, apart from the
    // successful ones.
    if (attrs.count("db.response.status_code") && attrs.at("db.response.status_code") == "19") failedSeries = true;
  }
  EXPECT_TRUE(failedSeries);
}

TEST_F(Instrumented, SanitizationKeepsLiteralsOffSpansAndMetrics) {
  auto db = OpenSQLite({WithSanitization(true)});
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (name TEXT, n INTEGER)"));
  // Two literals go in: ('secret', 42) first becomes (?, ?) and then the single (?).
  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES ('secret', 42)"));
  auto spans = Spans("insert app");
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(Attr(*spans[0], "db.query.text"), "insert into t values (?)");  // literals, then the list
  for (const auto& [attrs, value] : Points("parvex.operation.call")) {
    // Calls without a statement, such as a connect, have no text to check.
    if (attrs.count("db.query.text")) {
      EXPECT_EQ(attrs.at("db.query.text").find("secret"), std::string::npos);
    }
  }
}

TEST_F(Instrumented, TransactionSpansLinkTheirStatements) {
  auto db = OpenSQLite();
  // With one connection the statements before, inside and after the transaction share the same
  // wrapper. The last insert then shows that the wrapper forgot the transaction, which a second
  // connection could not prove.
  db.SetMaxOpenConns(1);
  ASSERT_TRUE(db.ExecContext(ctx_, "CREATE TABLE t (v INTEGER)"));
  auto tx = db.BeginTx(ctx_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->ExecContext(ctx_, "INSERT INTO t VALUES (1)"));
  // The commit ends the transaction span; before it, the lookup below would find nothing.
  ASSERT_TRUE(tx->Commit());
  ASSERT_TRUE(db.ExecContext(ctx_, "INSERT INTO t VALUES (2)"));

  auto txSpans = Spans("tx app");
  ASSERT_EQ(txSpans.size(), 1u);
  auto txSpan = txSpans[0];
  auto inserts = Spans("insert app");
  ASSERT_EQ(inserts.size(), 2u);
  // The links go both ways: the insert points to its transaction and the transaction points back.
  // The commit adds no link, so the transaction has exactly one.
  ASSERT_EQ(inserts[0]->links.size(), 1u);
  EXPECT_EQ(inserts[0]->links[0].span_context.span_id, txSpan->span_context.span_id);
  EXPECT_EQ(tel::ValueString(inserts[0]->links[0].attributes.Items()[0].value), "transaction");
  ASSERT_EQ(txSpan->links.size(), 1u);
  EXPECT_EQ(txSpan->links[0].span_context.span_id, inserts[0]->span_context.span_id);
  EXPECT_EQ(tel::ValueString(txSpan->links[0].attributes.Items()[0].value), "transaction query");
  EXPECT_TRUE(inserts[1]->links.empty());  // after the session reset
  bool commitUnderTx = false;
  for (const auto& s : spans_->GetSpans()) {
    // The commit is tied to the transaction as a child span, unlike the insert, which is tied by a
    // link.
    if (Attr(*s, "parvex.method") == "tx.commit") commitUnderTx = s->parent.span_id == txSpan->span_context.span_id;
  }
  EXPECT_TRUE(commitUnderTx);
}

TEST_F(Instrumented, DriverWithoutCapabilitiesFallsBack) {
  // The options replace the driver while the kind stays SQLite, and fake.db supplies the name fake
  // seen in the spans.
  auto db = Open(SQLite, "fake.db", Options({WithDriverName("parvex-fake")}));
  ASSERT_TRUE(db) << db.error().Message();
  // Another test in the same process may have raised the shared counters.
  Counts().begins = 0;
  Counts().execs = 0;

  ASSERT_TRUE(db->PingContext(ctx_));  // no ping: success, nothing recorded
  EXPECT_TRUE(MethodSpans("conn.ping").empty());

  ASSERT_TRUE(db->ExecContext(ctx_, "UPDATE t SET a = ?", 1));
  // The fake connection cannot execute directly, so one ExecContext call becomes a prepare and
  // then a statement execution, each with its own span.
  EXPECT_EQ(Spans("prepare update fake").size(), 1u);
  auto stmtSpans = Spans("update fake");
  ASSERT_EQ(stmtSpans.size(), 1u);
  EXPECT_EQ(Attr(*stmtSpans[0], "parvex.method"), "stmt.exec");
  EXPECT_EQ(Counts().execs, 1);

  auto named = db->ExecContext(ctx_, "UPDATE t SET a = ? WHERE b = :b", 1, platform::sql::Named("b", 2));
  // The plain Exec form has no way to pass a name, so the wrapper refuses the call and the counter
  // stays at 1.
  ASSERT_FALSE(named);
  EXPECT_TRUE(platform::Is(named.error(), errNamedParams));
  EXPECT_EQ(Counts().execs, 1);

  auto ro = db->BeginTx(ctx_, {platform::sql::IsolationLevel::kDefault, true});
  ASSERT_FALSE(ro);
  EXPECT_TRUE(platform::Is(ro.error(), errReadOnlyTx));
  // Both options are unsupported here; the isolation level is tested first and decides the error.
  auto both = db->BeginTx(ctx_, {platform::sql::IsolationLevel::kSerializable, true});
  ASSERT_FALSE(both);
  EXPECT_TRUE(platform::Is(both.error(), errNonDefaultIsolation));
  // Neither begin reached the driver.
  EXPECT_EQ(Counts().begins, 0);
  int failedBegins = 0;
  for (const auto& s : spans_->GetSpans()) {
    if (Attr(*s, "parvex.method") == "conn.begin_tx" && s->status.description == "conn.begin_tx error") ++failedBegins;
    // The refusal is also recorded on the enclosing transaction span, where its message is
    // prefixed with the step that failed.
    if (Attr(*s, "parvex.method") == "tx" && s->status.code == tel::StatusCode::kError) {
      ASSERT_FALSE(s->events.empty());
      bool prefixed = false;
      for (const auto& e : s->events) {
        for (const auto& kv : e.attributes.Items()) {
          if (kv.key == "exception.message") prefixed = tel::ValueString(kv.value).starts_with("conn.begin_tx: ");
        }
      }
      EXPECT_TRUE(prefixed);
    }
  }
  // One for the read-only request and one for the request with both options.
  EXPECT_EQ(failedBegins, 2);

  auto rows = db->QueryContext(ctx_, "SELECT a FROM t");
  ASSERT_TRUE(rows);
  // The empty body reads the result to its end, which closes it and ends its span.
  while (rows->Next()) {
  }
  auto result = Spans("rows fake");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(Attr(*result[0], "db.response.returned_rows"), "1");
  // The connection was reset between users, though the driver has no reset.
  auto resets = MethodSpans("conn.reset_session");
  ASSERT_FALSE(resets.empty());
  EXPECT_EQ(resets[0]->name, "conn.reset_session fake");
  // The wrapper records the reset by itself and treats a missing driver reset as success.
  EXPECT_EQ(resets[0]->status.code, tel::StatusCode::kUnset);
  ASSERT_TRUE(db->Close());
}

TEST_F(Instrumented, OpenRefusesUnknownKindsAndDrivers) {
  // The value 7 names no known kind, so the message ends with an empty name after the colon.
  auto kind = Open(static_cast<DatabaseType>(7), "x");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().Message(), "parvex: unsupported database type: ");
  auto driver = Open(SQLite, "x", {WithDriverName("no-such-driver")});
  ASSERT_FALSE(driver);
  EXPECT_EQ(driver.error().Message(), "sql: unknown driver \"no-such-driver\"");
  // The driver lookup error is passed on as it is, without being wrapped in the library's own
  // error type.
  EXPECT_EQ(platform::As<Error>(driver.error()), nullptr);
}

TEST_F(Instrumented, UnparsableConnectionStringWarnsAndStillWorks) {
  // The backslash makes the string unparsable for the attributes, though it is still a usable file
  // name. The raw string goes to the driver, so opening succeeds and a warning is all that
  // remains.
  auto db = Open(SQLite, (dir_ / "a\\b.db").string(), Options());
  ASSERT_TRUE(db);
  const auto warn = lines_->WithMessage("error parseDSN()");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["level"], "WARN");
  EXPECT_EQ(warn[0]["error"], "uri connection string is not valid");
  ASSERT_TRUE(db->ExecContext(ctx_, "CREATE TABLE t (v INTEGER)"));
  EXPECT_EQ(Spans("create").size(), 1u);  // nothing known of the database: the operation alone
}

TEST_F(Instrumented, PoolGaugesAreObservedWhileTheDatabaseAnswers) {
  auto db = OpenSQLite();
  db.SetMaxOpenConns(4);
  // The ping makes the pool open a connection and give it back, so one is idle and none is in use.
  ASSERT_TRUE(db.PingContext(ctx_));
  std::map<std::string, std::int64_t> seen;
  for (const auto& name : {"db.client.connection.max", "db.client.connection.count",
                           "db.client.connection.pending_requests", "db.client.connection.wait_time"}) {
    for (const auto& [attrs, value] : Points(name)) {
      EXPECT_EQ(attrs.at("db.client.connection.pool.name"), "/app");
      // The connection count is split by state, so its keys become count.idle and count.used,
      // while gauges without a state keep their plain name.
      const auto state = attrs.find("db.client.connection.state");
      seen[std::string(name) + (state == attrs.end() ? "" : "." + state->second)] = value;
    }
  }
  EXPECT_EQ(seen["db.client.connection.max"], 4);
  EXPECT_EQ(seen["db.client.connection.count.idle"], 1);
  EXPECT_EQ(seen["db.client.connection.count.used"], 0);
  EXPECT_EQ(seen["db.client.connection.pending_requests"], 0);
  ASSERT_TRUE(db.Close());
  // A closed database is no longer observed, so the gauge yields no points at all instead of a
  // last value.
  EXPECT_TRUE(Points("db.client.connection.max").empty());
}

}  // namespace
}  // namespace parvex
