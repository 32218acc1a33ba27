// Single-row inserts and point selects through parvex (telemetry off), through the plain pooled handle, and
// straight through libsqlite3 and libpq, in one run; prints each path's time as a ratio to the raw client's.
// PostgreSQL comes from the test fixture (started here, stopped at exit).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "fixtures/databases.h"
#include "parvex/parvex.h"
#include "bench/ratio_reporter.h"

namespace {

using platform::Context;

const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sql-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

constexpr int kRows = 1000;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "sql_bench: %s failed\n", what);
    std::abort();
  }
}

// --- SQLite ------------------------------------------------------------------------------------------------

std::string SQLitePath(const char* name) { return (Dir() / name).string(); }

void PrepareSQLiteTable(platform::sql::DB& db) {
  const Context ctx = Context::Background();
  Check(db.ExecContext(ctx, "CREATE TABLE IF NOT EXISTS kv (id INTEGER PRIMARY KEY, v TEXT)").has_value(), "create");
  Check(db.ExecContext(ctx, "DELETE FROM kv").has_value(), "delete");
  auto tx = db.BeginTx(ctx);
  Check(tx.has_value(), "begin");
  for (int i = 1; i <= kRows; ++i) Check(tx->ExecContext(ctx, "INSERT INTO kv (id, v) VALUES (?, ?)", i, "value").has_value(), "fill");
  Check(tx->Commit().has_value(), "commit");
}

void BM_SQLiteRawPointSelect(benchmark::State& state) {
  sqlite3* db = nullptr;
  {
    auto handle = platform::sql::Open("sqlite3", SQLitePath("raw.db") + "?_journal=WAL");
    Check(handle.has_value(), "open");
    PrepareSQLiteTable(*handle);
    Check(handle->Close().has_value(), "close");
  }
  Check(sqlite3_open_v2(SQLitePath("raw.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
            SQLITE_OK,
        "sqlite3_open");
  sqlite3_busy_timeout(db, 5000);  // as the driver opens its connections
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE id = ?", -1, &stmt, nullptr) == SQLITE_OK, "prepare");
  int i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, i++ % kRows + 1);
    Check(sqlite3_step(stmt) == SQLITE_ROW, "step");
    std::string v(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    benchmark::DoNotOptimize(v);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BM_SQLiteRawInsert(benchmark::State& state) {
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(SQLitePath("raw-insert.db").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "sqlite3_open");
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                   "CREATE TABLE IF NOT EXISTS kv (id INTEGER PRIMARY KEY, v TEXT)", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO kv (v) VALUES (?)", -1, &stmt, nullptr) == SQLITE_OK, "prepare");
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "value", -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(stmt) == SQLITE_DONE, "step");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

platform::sql::DB OpenPath(bool instrumented, const std::string& path) {
  auto db = instrumented ? parvex::Open(parvex::SQLite, path) : platform::sql::Open("sqlite3", path);
  Check(db.has_value(), "open");
  return std::move(*db);
}

// The loops through a pooled handle, the same for every database.
void PointSelectLoop(benchmark::State& state, platform::sql::DB& db, const char* query) {
  const Context ctx = Context::Background();
  auto stmt = db.PrepareContext(ctx, query);
  Check(stmt.has_value(), "prepare");
  int i = 0;
  std::string v;
  for (auto _ : state) {
    Check(stmt->QueryRowContext(ctx, i++ % kRows + 1).Scan(v).has_value(), "select");
    benchmark::DoNotOptimize(v);
  }
}

void InsertLoop(benchmark::State& state, platform::sql::DB& db, const char* query) {
  const Context ctx = Context::Background();
  auto stmt = db.PrepareContext(ctx, query);
  Check(stmt.has_value(), "prepare");
  for (auto _ : state) Check(stmt->ExecContext(ctx, "value").has_value(), "insert");
}

void SQLitePointSelect(benchmark::State& state, bool instrumented) {
  auto db = OpenPath(instrumented, SQLitePath(instrumented ? "parvex.db" : "pool.db") + "?_journal=WAL");
  PrepareSQLiteTable(db);
  PointSelectLoop(state, db, "SELECT v FROM kv WHERE id = ?");
}

void SQLiteInsert(benchmark::State& state, bool instrumented) {
  auto db = OpenPath(instrumented,
                     SQLitePath(instrumented ? "parvex-insert.db" : "pool-insert.db") + "?_journal=WAL&_sync=NORMAL");
  Check(db.ExecContext(Context::Background(), "CREATE TABLE IF NOT EXISTS kv (id INTEGER PRIMARY KEY, v TEXT)")
            .has_value(),
        "create");
  InsertLoop(state, db, "INSERT INTO kv (v) VALUES (?)");
}

// Raw libsqlite3 and parvex point selects taken in turns, 100 of each a turn, so that both meet the same
// load; keeps the two totals for the ratio.
struct Interleaved {
  double raw_ns = 0, parvex_ns = 0;
};
Interleaved interleaved;

void BM_SQLiteInterleavedPointSelect(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTurn = 100;
  auto handle = OpenPath(true, SQLitePath("interleaved.db") + "?_journal=WAL");
  PrepareSQLiteTable(handle);
  sqlite3* db = nullptr;
  Check(sqlite3_open_v2(SQLitePath("interleaved.db").c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "sqlite3_open");
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* raw = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT v FROM kv WHERE id = ?", -1, &raw, nullptr) == SQLITE_OK, "prepare");
  const Context ctx = Context::Background();
  auto stmt = handle.PrepareContext(ctx, "SELECT v FROM kv WHERE id = ?");
  Check(stmt.has_value(), "prepare");
  std::chrono::nanoseconds raw_time{0}, parvex_time{0};
  int i = 0, j = 0;
  std::string v;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int k = 0; k < kTurn; ++k) {
      sqlite3_bind_int64(raw, 1, i++ % kRows + 1);
      Check(sqlite3_step(raw) == SQLITE_ROW, "step");
      std::string got(reinterpret_cast<const char*>(sqlite3_column_text(raw, 0)));
      benchmark::DoNotOptimize(got);
      sqlite3_reset(raw);
    }
    const auto middle = Clock::now();
    for (int k = 0; k < kTurn; ++k) {
      Check(stmt->QueryRowContext(ctx, j++ % kRows + 1).Scan(v).has_value(), "select");
      benchmark::DoNotOptimize(v);
    }
    raw_time += middle - start;
    parvex_time += Clock::now() - middle;
  }
  sqlite3_finalize(raw);
  sqlite3_close(db);
  const double n = static_cast<double>(state.iterations()) * kTurn;
  interleaved = {static_cast<double>(raw_time.count()) / n, static_cast<double>(parvex_time.count()) / n};
  state.counters["raw_ns"] = interleaved.raw_ns;
  state.counters["parvex_ns"] = interleaved.parvex_ns;
}

void BM_SQLitePoolPointSelect(benchmark::State& state) { SQLitePointSelect(state, false); }
void BM_SQLiteParvexPointSelect(benchmark::State& state) { SQLitePointSelect(state, true); }
void BM_SQLitePoolInsert(benchmark::State& state) { SQLiteInsert(state, false); }
void BM_SQLiteParvexInsert(benchmark::State& state) { SQLiteInsert(state, true); }

// --- PostgreSQL ----------------------------------------------------------------------------------------------

void PreparePgTable() {
  static const bool done = [] {
    auto db = platform::sql::Open("pgx", fixtures::Databases().PgDSN());
    Check(db.has_value(), "open");
    const Context ctx = Context::Background();
    Check(db->ExecContext(ctx, "DROP TABLE IF EXISTS kv; CREATE TABLE kv (id BIGINT PRIMARY KEY, v TEXT)").has_value(),
          "create");
    Check(db->ExecContext(ctx, "INSERT INTO kv SELECT g, 'value' FROM generate_series(1, 1000) g").has_value(), "fill");
    Check(db->ExecContext(ctx, "CREATE TABLE IF NOT EXISTS log (id BIGSERIAL PRIMARY KEY, v TEXT)").has_value(),
          "create log");
    return true;
  }();
  (void)done;
}

void BM_PgRawPointSelect(benchmark::State& state) {
  PreparePgTable();
  PGconn* conn = PQconnectdb(fixtures::Databases().PgDSN().c_str());
  Check(PQstatus(conn) == CONNECTION_OK, "connect");
  PQclear(PQprepare(conn, "sel", "SELECT v FROM kv WHERE id = $1", 1, nullptr));
  int i = 0;
  for (auto _ : state) {
    const std::string id = std::to_string(i++ % kRows + 1);
    const char* values[] = {id.c_str()};
    PGresult* r = PQexecPrepared(conn, "sel", 1, values, nullptr, nullptr, 0);
    Check(PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1, "select");
    std::string v(PQgetvalue(r, 0, 0));
    benchmark::DoNotOptimize(v);
    PQclear(r);
  }
  PQfinish(conn);
}

void BM_PgRawInsert(benchmark::State& state) {
  PreparePgTable();
  PGconn* conn = PQconnectdb(fixtures::Databases().PgDSN().c_str());
  Check(PQstatus(conn) == CONNECTION_OK, "connect");
  PQclear(PQprepare(conn, "ins", "INSERT INTO log (v) VALUES ($1)", 1, nullptr));
  for (auto _ : state) {
    const char* values[] = {"value"};
    PGresult* r = PQexecPrepared(conn, "ins", 1, values, nullptr, nullptr, 0);
    Check(PQresultStatus(r) == PGRES_COMMAND_OK, "insert");
    PQclear(r);
  }
  PQfinish(conn);
}

platform::sql::DB OpenPg(bool instrumented) {
  auto db = instrumented ? parvex::Open(parvex::PostgreSQL, fixtures::Databases().PgDSN())
                         : platform::sql::Open("pgx", fixtures::Databases().PgDSN());
  Check(db.has_value(), "open");
  return std::move(*db);
}

void PgPointSelect(benchmark::State& state, bool instrumented) {
  PreparePgTable();
  auto db = OpenPg(instrumented);
  PointSelectLoop(state, db, "SELECT v FROM kv WHERE id = $1");
}

void PgInsert(benchmark::State& state, bool instrumented) {
  PreparePgTable();
  auto db = OpenPg(instrumented);
  InsertLoop(state, db, "INSERT INTO log (v) VALUES ($1)");
}

void BM_PgPoolPointSelect(benchmark::State& state) { PgPointSelect(state, false); }
void BM_PgParvexPointSelect(benchmark::State& state) { PgPointSelect(state, true); }
void BM_PgPoolInsert(benchmark::State& state) { PgInsert(state, false); }
void BM_PgParvexInsert(benchmark::State& state) { PgInsert(state, true); }

BENCHMARK(BM_SQLiteRawPointSelect);
BENCHMARK(BM_SQLitePoolPointSelect);
BENCHMARK(BM_SQLiteParvexPointSelect);
BENCHMARK(BM_SQLiteInterleavedPointSelect);
BENCHMARK(BM_SQLiteRawInsert);
BENCHMARK(BM_SQLitePoolInsert);
BENCHMARK(BM_SQLiteParvexInsert);
BENCHMARK(BM_PgRawPointSelect);
BENCHMARK(BM_PgPoolPointSelect);
BENCHMARK(BM_PgParvexPointSelect);
BENCHMARK(BM_PgRawInsert);
BENCHMARK(BM_PgPoolInsert);
BENCHMARK(BM_PgParvexInsert);

// Each "Pool" and "Parvex" run against the "Raw" run of the same database and operation.
class RatioReporter final : public dirlink::bench::RatioReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratio to the raw client (goals: SQLite point select and insert through parvex within 1.1x):\n");
    for (const auto& [name, t] : times) {
      for (const char* path : {"Pool", "Parvex"}) {
        const auto at = name.find(path);
        if (at == std::string::npos) continue;
        std::string raw = name;
        raw.replace(at, std::string(path).size(), "Raw");
        if (const auto r = dirlink::bench::Beside(times, name, raw))
          std::printf("  %-32s %6.2fx\n", name.c_str(), r->ratio());
      }
    }
    if (interleaved.raw_ns > 0) {
      std::printf("  %-32s %6.2fx (%.0f ns against %.0f ns a select, taken in turns)\n",
                  "SQLite point select, parvex", interleaved.parvex_ns / interleaved.raw_ns,
                  interleaved.parvex_ns, interleaved.raw_ns);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  std::filesystem::remove_all(Dir());
  return 0;
}
