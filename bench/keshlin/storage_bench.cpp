// Credential creation and reading through the credentials store's storage (SQL metrics on, SQL logging off)
// and through its credential logic (access checks, constraints, the built-in encryptor sealing and opening
// the secret) on SQLite and PostgreSQL, beside libsqlite3 and libpq writing and reading the same rows with
// prepared statements; prints each rate as a ratio to the raw client's (storage goal: at least 0.5),
// creation on PostgreSQL beside libpq running the storage's own statement, and reading through the logic on
// SQLite beside libsqlite3 running the logic's own joined read.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "keshlin/internal/encryption/encryption.h"
#include "keshlin/internal/logic/logic.h"
#include "keshlin/internal/storage/factory.h"
#include "sevrane/cryptox/base64.h"
#include "sevrane/metrics/metrics.h"
#include "sql/servers.h"

namespace {

using namespace keshlin;

const platform::Context kCtx = platform::Context::Background();
// The number of rows that the read benchmarks fill in and then cycle through.
constexpr int kRows = 1000;
// The literals repeat what Meta sets, so that the raw clients and the storage write like rows.
// SQLite treats $1 as a named parameter and numbers such names by first appearance, so the four
// must first appear in the order $1 to $4 for the bind indexes 1 to 4 to fit both databases.
constexpr const char* kInsert =
    "INSERT INTO credentials (uuid_id, tenant_id, session_id, origin_uuid_id, scope_type, scope_subtype, "
    "scope_value, description, identity, ttl, created_at, updated_at, will_expire_at, secret_autogen, "
    "secret, tag, "
    "origin_id) VALUES ($1, $2, '', '', 'generic', 'login', 'value', 'about', 'user', 60, 1700000000, "
    "1700000000, "
    "0, $3, $4, '', 0)";
// The secret is column 11 counted from zero, and both raw read benchmarks fetch it by that number;
// a column added before it shifts the index.
constexpr const char* kSelect =
    "SELECT c.id, c.uuid_id, c.tenant_id, c.session_id, c.origin_uuid_id, c.version, c.ttl, c.created_at, "
    "c.updated_at, c.will_expire_at, c.secret_autogen, c.secret FROM credentials c WHERE c.uuid_id = $1";
// 100 characters of text, stored as they stand: the raw and storage benchmarks run no encryptor.
// The string lives as long as the process, which the SQLITE_STATIC binding in RawSQLite::Insert
// depends on.
const std::string kSecret = "AES-256-GCM$abcdef$bm9uY2Vub25jZQ==$" + std::string(64, 'x');

// Unlike assert, this also works in a build with NDEBUG. It aborts because a rate that counts
// failed operations means nothing; the cleanup at the end of main is then not reached.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "keshlin_storage_bench: %s failed\n", what);
    std::abort();
  }
}

// Made on the first call and the same from then on; main removes it. mkdtemp writes the final name
// over the XXXXXX in place, so it needs the string's own writable buffer.
const std::filesystem::path& Dir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "keshlin-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// Pads the number to the 12 digits of the last group: 1 gives
// 00000000-0000-4000-8000-000000000001. The result has 36 characters as long as n is not negative
// and has at most 12 digits.
std::string UUID(long n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012ld", n);
  return buf;
}

// A migrated database of the backend: for SQLite a file name in Dir(), for PostgreSQL a fresh database.
std::string Fresh(bool pg, const char* name) {
  // The raw benchmarks rely on getting another database from each call: they number their rows
  // from 1 again on every run, and kInsert has no clause for an ID that is already there.
  return pg ? sqltest::FreshPg(sqltest::Unique(name)) : (Dir() / (sqltest::Unique(name) + ".db")).string();
}

// The process registry takes a metric once: the second store observes the summary the first one made.
class SharedSummaries final : public sevrane::metrics::MetricsFactory {
 public:
  // Handlers, counters, gauges and histograms go straight to the Prometheus factory; summaries
  // alone are remembered.
  platform::http::Handler Handler() override { return base_->Handler(); }
  std::shared_ptr<sevrane::metrics::Counter> NewCounter(const sevrane::metrics::CountOpts& o) override {
    return base_->NewCounter(o);
  }
  std::shared_ptr<sevrane::metrics::Gauge> NewGauge(const sevrane::metrics::GaugeOpts& o) override {
    return base_->NewGauge(o);
  }
  std::shared_ptr<sevrane::metrics::Histogram> NewHistogram(
      const sevrane::metrics::HistogramOpts& o) override {
    return base_->NewHistogram(o);
  }
  std::shared_ptr<sevrane::metrics::Summary> NewSummary(const sevrane::metrics::SummaryOpts& o) override {
    // The lookup leaves a null entry for a new name, which the next line fills. The name alone is
    // the key, so a later request with other options gets the first summary. The map has no lock,
    // so stores must not be opened from several threads at once.
    auto& s = summaries_[o.Name];
    if (!s) s = base_->NewSummary(o);
    return s;
  }

 private:
  std::shared_ptr<sevrane::metrics::MetricsFactory> base_ = sevrane::metrics::NewPrometheusFactory();
  std::map<std::string, std::shared_ptr<sevrane::metrics::Summary>> summaries_;
};

// Opens and migrates a database. The raw clients also use it, with metrics off, just to get the
// storage's schema before they connect on their own.
std::shared_ptr<storage::Storage> OpenStore(bool pg, const std::string& dsn, bool metrics) {
  // One factory for all the stores of the process: a second one would start with an empty map and
  // register the same summary again.
  static const auto factory = std::make_shared<SharedSummaries>();
  storage::Settings s;
  s.Storage.DriverName = pg ? "postgres" : "sqlite3";
  s.Storage.DataSourceName = dsn;
  s.Storage.AutoMigrateUp = true;
  s.Storage.SQLMetrics = metrics;
  s.Storage.PostgreSQL.MaxConnections = 4;  // a pool that keeps its connections
  s.Storage.PostgreSQL.MaxIdleConnections = 4;
  s.ServiceName = "credentials_store";
  s.NodeID = pg ? "bench-pg" : "bench-sqlite";
  s.MetricsFactory = factory;
  auto store = storage::New(kCtx, Dir().string(), "", "", nullptr, s);
  Check(store.has_value(), "storage::New");
  return *store;
}

// Builds the object whose fields match the literals of kInsert: tenant, scope generic/login/value,
// TTL 60 and the rest. Change the two together, or the compared rows differ. Creation passes an
// empty ID because it takes the updatable half alone.
dto::CredentialsMetadata Meta(const std::string& id) {
  dto::CredentialsMetadata m;
  m.Calculated = std::make_shared<dto::CredentialsCalculatedMetadata>();
  m.Calculated->ID = id;
  m.Calculated->TenantID = "tenant";
  m.Calculated->TTL = 60;
  m.Calculated->CreatedAt = m.Calculated->UpdatedAt = platform::Time{} + std::chrono::seconds(1700000000);
  m.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
  m.Updatable->Scope = {"generic", "login", "value"};
  m.Updatable->Description = "about";
  m.Updatable->Identity = "user";
  return m;
}

// The first call opens both stores, whichever is asked for, so a run filtered to SQLite also needs
// the PostgreSQL server. They stay open until the process exits and are shared by the storage and
// the logic benchmarks.
const std::shared_ptr<storage::Storage>& Store(bool pg) {
  static const auto sqlite = OpenStore(false, Fresh(false, "store"), true);
  static const auto postgres = OpenStore(true, Fresh(true, "store"), true);
  return pg ? postgres : sqlite;
}

// Object numbers go on across runs of a benchmark (each run starts the loop again).
long next = 1'000'000;  // above the objects that the reads use

// Takes its IDs from next, which is not reset between runs. The store outlives a run, and
// inserting an ID that exists changes nothing, so numbers starting over would time inserts that
// write no row.
void StorageInsert(benchmark::State& state, bool pg) {
  const auto& store = Store(pg);
  const storage::Context sctx{dto::NewFactory("v3"), {}};
  for (auto _ : state) {
    Check(store->InsertCredentials(kCtx, sctx, Meta(UUID(++next)), std::nullopt, kSecret, std::nullopt)
              .has_value(),
          "InsertCredentials");
  }
  state.SetItemsProcessed(state.iterations());
}

// The rows are filled in before the timed loop. IDs then go round from 1 to kRows: n = 0 reads
// object 1, n = 999 object 1000, and n = 1000 object 1 again.
void StorageRead(benchmark::State& state, bool pg) {
  const auto& store = Store(pg);
  const storage::Context sctx{dto::NewFactory("v3"), {}};
  // The first objects; inserting an existing ID changes nothing.
  for (long i = 1; i <= kRows; ++i) {
    Check(
        store->InsertCredentials(kCtx, sctx, Meta(UUID(i)), std::nullopt, kSecret, std::nullopt).has_value(),
        "fill");
  }
  long n = 0;
  for (auto _ : state) {
    auto got = store->GetCredentials(kCtx, sctx, {UUID(n++ % kRows + 1), nullptr}, platform::Time{});
    Check(got.has_value(), "GetCredentials");
    // Marks the secret as used, so that the compiler cannot drop the work on a result that nobody
    // reads.
    benchmark::DoNotOptimize(got->SealedSecret);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- the credential logic over the same stores, with the built-in encryptor

struct LogicStack {
  std::shared_ptr<encryption::Encryptor> encryptor;
  std::shared_ptr<logic::Keshlin> logic;
  // Holds an access checker made from ready claims, so the logic benchmarks pay for access checks
  // but not for parsing a token.
  logic::Context ctx;
};

// Builds a stack for both backends on the first call and keeps them. They work on the stores of
// Store(), so their rows land in the same tables as those of the storage benchmarks.
LogicStack& Logic(bool pg) {
  auto make = [](bool pg) {
    LogicStack s;
    env::EncryptionConfig enc;
    enc.Type = "builtin";
    // Both encryptors are given the same directory, so each backend names a key file of its own.
    enc.Builtin.MasterKeyFile = pg ? "bench-pg.key" : "bench-sqlite.key";
    auto e = encryption::New(kCtx, enc, "credentials_store", "bench", nullptr, Dir().string(), *Store(pg),
                             nullptr);
    Check(e.has_value(), "encryption::New");
    s.encryptor = *e;
    logic::ServiceLogicConfig config;
    config.Storage = Store(pg);
    config.Encryptor = s.encryptor;
    // These lists have to cover the scope that Meta sets, generic/login, or the creation would not
    // meet its constraints.
    config.Constraints.SupportedTypes = {"generic"};
    config.Constraints.TypeInfo["generic"].SupportedValues = {"login"};
    // The configuration is moved away here; the stack keeps its own reference to the encryptor
    // from the assignment above.
    auto l = logic::NewServiceLogic(std::move(config));
    Check(l.has_value(), "NewServiceLogic");
    s.logic = *l;
    auto claims = std::make_shared<sevrane::idp_token::Claims>();
    // Both roles are for "tenant", the tenant that the create calls name, so that one context
    // serves creating and reading back the secret.
    for (const char* role : {"owner", "consumer"}) {
      claims->Scope.push_back({.TenantID = "tenant", .ResourceNamespace = "credentials_store", .Role = role});
    }
    s.ctx = logic::Context{kCtx,
                           s.logic->NewAccessChecker(sevrane::idp_token::NewAuthContext({}, claims)),
                           dto::NewFactory("v3"),
                           {}};
    return s;
  };
  static LogicStack sqlite = make(false);
  static LogicStack postgres = make(true);
  return pg ? postgres : sqlite;
}

// Sets no ID, since the logic returns the one it gives. The secret travels as Base64: 48 bytes
// become 64 characters, with no padding.
dto::CredentialsCreationParams Creation() {
  dto::CredentialsCreationParams p;
  p.Updatable = Meta("").Updatable;
  p.Secret.Secret = sevrane::cryptox::Base64Encode(std::string(48, 's'));
  return p;
}

// The same parameters serve again and again because the ID comes from the logic, so there is no
// need for next here.
void LogicCreate(benchmark::State& state, bool pg) {
  auto& s = Logic(pg);
  const auto params = Creation();
  for (auto _ : state) {
    auto id = s.logic->CreateCredentials(s.ctx, "tenant", params, false);
    Check(id.has_value(), "CreateCredentials");
  }
  state.SetItemsProcessed(state.iterations());
}

// Creates kRows new credentials on every call, since their IDs are known only from the replies.
// Google Benchmark may call the function several times while it looks for an iteration count, so
// the shared table grows by 1000 rows a call.
void LogicRead(benchmark::State& state, bool pg) {
  auto& s = Logic(pg);
  const auto params = Creation();
  std::vector<std::string> ids;
  for (int i = 0; i < kRows; ++i) {
    auto id = s.logic->CreateCredentials(s.ctx, "tenant", params, false);
    Check(id.has_value(), "fill");
    ids.push_back(*id);
  }
  long n = 0;
  for (auto _ : state) {
    auto got = s.logic->GetCredentials(s.ctx, ids[n++ % kRows], "", true);
    // Requires the secret itself and not just a reply, so a read that skipped opening it cannot
    // pass as a fast one.
    Check(got.has_value() && got->Secret.Secret.has_value(), "GetCredentials");
    benchmark::DoNotOptimize(got->Secret.Secret);
  }
  state.SetItemsProcessed(state.iterations());
}

// --- libsqlite3 on a file of the same schema

struct RawSQLite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  // The order matters. The storage creates the schema and closes the file; then libsqlite3 opens
  // it, without the create flag, so a missing file is an error. The statements come last because
  // preparing them needs the tables. With NOMUTEX the connection must not be used by two threads
  // at once.
  explicit RawSQLite(const std::string& path) {
    Check(OpenStore(false, path, false)->Close().has_value(), "migrate");
    Check(
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK,
        "sqlite3_open");
    // In WAL mode with synchronous NORMAL, SQLite does not sync the log at every commit, so the
    // raw insert rate is not simply the disk's sync rate.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON",
                 nullptr, nullptr, nullptr);
    Check(sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr) == SQLITE_OK, "prepare insert");
    Check(sqlite3_prepare_v2(db, kSelect, -1, &select, nullptr) == SQLITE_OK, "prepare select");
  }
  // Statements go before the connection: sqlite3_close refuses with SQLITE_BUSY while one is left.
  // Finalizing a null statement does nothing.
  ~RawSQLite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  // Runs outside a transaction, so each insert commits by itself. TRANSIENT makes SQLite copy the
  // caller's id; STATIC makes it keep the pointer, which suits the literal and kSecret.
  void Insert(const std::string& id) {
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, "tenant", -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, 0);
    sqlite3_bind_text(insert, 4, kSecret.c_str(), -1, SQLITE_STATIC);
    Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
    // A statement that has been stepped must be reset before its parameters can be bound again for
    // the next row.
    sqlite3_reset(insert);
  }
};

// Opening and migrating happen before the loop and are not timed. The file is new on each call, so
// numbering can start at 1.
void BM_SQLiteRawCreate(benchmark::State& state) {
  RawSQLite raw(Fresh(false, "rawins"));
  long n = 0;
  for (auto _ : state) raw.Insert(UUID(++n));
  state.SetItemsProcessed(state.iterations());
}

void BM_SQLiteRawRead(benchmark::State& state) {
  RawSQLite raw(Fresh(false, "rawread"));
  for (long i = 1; i <= kRows; ++i) raw.Insert(UUID(i));
  long n = 0;
  for (auto _ : state) {
    const std::string id = UUID(n++ % kRows + 1);
    sqlite3_bind_text(raw.select, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(raw.select) == SQLITE_ROW, "select");
    // The text belongs to SQLite and is valid until the reset below, so it is copied out first.
    std::string secret(reinterpret_cast<const char*>(sqlite3_column_text(raw.select, 11)));
    benchmark::DoNotOptimize(secret);
    sqlite3_reset(raw.select);
  }
  state.SetItemsProcessed(state.iterations());
}

// The logic's own read by libsqlite3: the object's 26 columns joined with its original's hash row, under the
// expiry condition, every column copied out.
void BM_SQLiteRawReadJoined(benchmark::State& state) {
  RawSQLite raw(Fresh(false, "rawjoin"));
  for (long i = 1; i <= kRows; ++i) raw.Insert(UUID(i));
  sqlite3_stmt* stmt = nullptr;
  Check(sqlite3_prepare_v2(
            raw.db,
            "SELECT c.id, c.uuid_id, c.tenant_id, c.session_id, c.origin_uuid_id, c.version, c.ttl, "
            "c.created_at, c.updated_at, c.will_expire_at, c.secret_autogen, c.scope_type, c.scope_subtype, "
            "c.scope_value, c.description, c.identity, c.secret, hk.hash_type, hk.hash_raw_value, "
            "hk.hash_salt, "
            "hk.hash_salt_size, hk.argon2_iterations, hk.argon2_memory, hk.argon2_parallelism, "
            "hk.argon2_key_size, hk.kek FROM credentials c LEFT JOIN hashes_and_keks hk ON "
            "hk.credentials_id=c.origin_id WHERE c.uuid_id = ? AND (c.will_expire_at = 0 OR "
            "(c.will_expire_at > "
            "0 AND c.will_expire_at > ?));",
            -1, &stmt, nullptr) == SQLITE_OK,
        "prepare joined select");
  long n = 0;
  // The buffers are made once, outside the loop, so strings keep their capacity and later rows of
  // the same size need no new allocation.
  std::vector<std::string> texts(26);
  std::vector<std::int64_t> numbers(26);
  for (auto _ : state) {
    const std::string id = UUID(n++ % kRows + 1);
    sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // Stands for the current time in the expiry condition. The rows have will_expire_at 0, so the
    // first half of the OR lets them through whatever is bound here.
    sqlite3_bind_int64(stmt, 2, 1700000000);
    Check(sqlite3_step(stmt) == SQLITE_ROW, "joined select");
    for (int c = 0; c < 26; ++c) {
      // Columns 0 to 16 come from the credential and 17 to 25 from the hash table. No hash rows
      // are inserted here, so the LEFT JOIN fills the latter with NULL, which clears the text.
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          numbers[c] = sqlite3_column_int64(stmt, c);
          break;
        case SQLITE_NULL:
          texts[c].clear();
          break;
        default:
          // Takes the length from SQLite, so a value with a zero byte inside is copied whole.
          texts[c].assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                          static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    benchmark::DoNotOptimize(texts);
    sqlite3_reset(stmt);
  }
  // This statement is not one of RawSQLite's own, so it has to be finalized here, before raw's
  // destructor closes the connection.
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations());
}

// --- libpq on a database of the same schema

struct RawPg {
  PGconn* conn = nullptr;
  // Migrates through the storage, closes it, then connects by libpq. The prepared statements
  // belong to this connection. Their results are dropped unread: a statement that failed to
  // prepare shows up at its first execution, which is checked.
  explicit RawPg(const std::string& dsn) {
    Check(OpenStore(true, dsn, false)->Close().has_value(), "migrate");
    conn = PQconnectdb(dsn.c_str());
    Check(PQstatus(conn) == CONNECTION_OK, "connect");
    PQclear(PQprepare(conn, "ins", kInsert, 4, nullptr));
    PQclear(PQprepare(conn, "sel", kSelect, 1, nullptr));
  }
  ~RawPg() { PQfinish(conn); }
  // Null lengths and formats tell libpq that the values are zero-terminated text; the server
  // converts "false" to the column's type. Without a transaction around it each insert commits
  // alone, and the result has to be released with PQclear.
  void Insert(const std::string& id) {
    const char* values[] = {id.c_str(), "tenant", "false", kSecret.c_str()};
    PGresult* r = PQexecPrepared(conn, "ins", 4, values, nullptr, nullptr, 0);
    Check(PQresultStatus(r) == PGRES_COMMAND_OK, "insert");
    PQclear(r);
  }
};

void BM_PgRawCreate(benchmark::State& state) {
  RawPg raw(Fresh(true, "rawins"));
  long n = 0;
  for (auto _ : state) raw.Insert(UUID(++n));
  state.SetItemsProcessed(state.iterations());
}

// The storage's one statement of a creation on PostgreSQL, by libpq: the insert that leaves an existing row
// alone and the id of the row it made or found.
constexpr const char* kGuardedInsert =
    "WITH made AS (INSERT INTO credentials (uuid_id, tenant_id, session_id, origin_uuid_id, scope_type, "
    "scope_subtype, scope_value, description, identity, ttl, created_at, updated_at, will_expire_at, "
    "secret_autogen, secret, tag, origin_id) VALUES ($1, $2, '', '', 'generic', 'login', 'value', 'about', "
    "'user', 60, 1700000000, 1700000000, 0, $3, $4, '', 0) ON CONFLICT (uuid_id) DO NOTHING RETURNING id) "
    "SELECT id FROM made UNION ALL SELECT id FROM credentials WHERE uuid_id=$1";

// Borrows RawPg for the schema and the connection, and prepares its own statement beside the two
// made there.
void BM_PgRawCreateGuarded(benchmark::State& state) {
  RawPg raw(Fresh(true, "rawguard"));
  PQclear(PQprepare(raw.conn, "gins", kGuardedInsert, 4, nullptr));
  long n = 0;
  for (auto _ : state) {
    const std::string id = UUID(++n);
    const char* values[] = {id.c_str(), "tenant", "false", kSecret.c_str()};
    PGresult* r = PQexecPrepared(raw.conn, "gins", 4, values, nullptr, nullptr, 0);
    // A statement that returns rows reports TUPLES_OK, not COMMAND_OK. There is one row either
    // way: for a new ID "made" gives it, and the outer SELECT cannot see it, as both parts share
    // one snapshot; for an existing ID "made" is empty and the SELECT finds it.
    Check(PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1, "guarded insert");
    PQclear(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// libpq's one insert and the storage's creation taken in turns, 20 of each a turn, so that both meet the
// same state of the server's disk (every commit waits for its log flush); keeps the two totals.
struct Interleaved {
  double raw_ns = 0, storage_ns = 0;
};
// Filled by BM_PgInterleavedCreate and read by Ratios::Finalize. Both values stay 0 when that
// benchmark is filtered out, and the report then leaves its section out.
Interleaved interleaved;

// One iteration makes 40 creations, 20 by each side, so the time that the benchmark itself reports
// mixes the two. The split is measured by hand with a steady clock.
void BM_PgInterleavedCreate(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kTurn = 20;
  RawPg raw(Fresh(true, "rawturns"));
  // The storage writes to the shared store and takes IDs from next, while the raw side has a fresh
  // database and starts from 1.
  const auto& store = Store(true);
  const storage::Context sctx{dto::NewFactory("v3"), {}};
  std::chrono::nanoseconds raw_time{0}, storage_time{0};
  long n = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int k = 0; k < kTurn; ++k) raw.Insert(UUID(++n));
    const auto middle = Clock::now();
    for (int k = 0; k < kTurn; ++k) {
      Check(store->InsertCredentials(kCtx, sctx, Meta(UUID(++next)), std::nullopt, kSecret, std::nullopt)
                .has_value(),
            "InsertCredentials");
    }
    raw_time += middle - start;
    // The middle reading ends the raw half and starts the storage half, so no time between them is
    // lost. Building the metadata counts as the storage's time.
    storage_time += Clock::now() - middle;
  }
  // Creations made by one side: 50 iterations, for example, give 1000. Dividing the totals by it
  // yields nanoseconds a creation.
  const double count = static_cast<double>(state.iterations()) * kTurn;
  // Each run overwrites the last, so the report shows the run that finished last.
  interleaved = {static_cast<double>(raw_time.count()) / count,
                 static_cast<double>(storage_time.count()) / count};
  state.counters["raw_ns"] = interleaved.raw_ns;
  state.counters["storage_ns"] = interleaved.storage_ns;
}

void BM_PgRawRead(benchmark::State& state) {
  RawPg raw(Fresh(true, "rawread"));
  for (long i = 1; i <= kRows; ++i) raw.Insert(UUID(i));
  long n = 0;
  for (auto _ : state) {
    const std::string id = UUID(n++ % kRows + 1);
    const char* values[] = {id.c_str()};
    PGresult* r = PQexecPrepared(raw.conn, "sel", 1, values, nullptr, nullptr, 0);
    Check(PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1, "select");
    // PQgetvalue points into the result, so the secret is copied before PQclear frees it.
    std::string secret(PQgetvalue(r, 0, 11));
    benchmark::DoNotOptimize(secret);
    PQclear(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// BENCHMARK needs a function that takes nothing but the state, hence these wrappers that fix the
// backend. Their names matter too: Ratios puts them together from BM_, the database, the layer and
// the operation.
void BM_SQLiteStorageCreate(benchmark::State& state) {
  StorageInsert(state, false);
}
void BM_SQLiteStorageRead(benchmark::State& state) {
  StorageRead(state, false);
}
void BM_PgStorageCreate(benchmark::State& state) {
  StorageInsert(state, true);
}
void BM_PgStorageRead(benchmark::State& state) {
  StorageRead(state, true);
}

void BM_SQLiteLogicCreate(benchmark::State& state) {
  LogicCreate(state, false);
}
void BM_SQLiteLogicRead(benchmark::State& state) {
  LogicRead(state, false);
}
void BM_PgLogicCreate(benchmark::State& state) {
  LogicCreate(state, true);
}
void BM_PgLogicRead(benchmark::State& state) {
  LogicRead(state, true);
}

// Wall time is used because PostgreSQL works in another process, whose effort does not show in
// this one's CPU time.
BENCHMARK(BM_SQLiteRawCreate)->UseRealTime();
BENCHMARK(BM_SQLiteStorageCreate)->UseRealTime();
BENCHMARK(BM_SQLiteRawRead)->UseRealTime();
BENCHMARK(BM_SQLiteRawReadJoined)->UseRealTime();
BENCHMARK(BM_SQLiteStorageRead)->UseRealTime();
BENCHMARK(BM_SQLiteLogicCreate)->UseRealTime();
BENCHMARK(BM_SQLiteLogicRead)->UseRealTime();
BENCHMARK(BM_PgRawCreate)->UseRealTime();
BENCHMARK(BM_PgRawCreateGuarded)->UseRealTime();
BENCHMARK(BM_PgStorageCreate)->UseRealTime();
BENCHMARK(BM_PgInterleavedCreate)->UseRealTime();
BENCHMARK(BM_PgRawRead)->UseRealTime();
BENCHMARK(BM_PgStorageRead)->UseRealTime();
BENCHMARK(BM_PgLogicCreate)->UseRealTime();
BENCHMARK(BM_PgLogicRead)->UseRealTime();

// Prints the usual console output and then compares the rates gathered during the run by benchmark
// name.
class Ratios final : public dirlink::bench::RatioReporter {
 public:
  // Beside gives a result to test before use, so a pair that it cannot supply is skipped and a
  // filtered run prints a shorter table.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nstorage and logic rate / raw client rate (goals: creation on PostgreSQL at least 0.7, the storage "
        "at "
        "least 0.5):\n");
    for (const char* layer : {"Storage", "Logic"}) {
      for (const char* db : {"SQLite", "Pg"}) {
        for (const char* op : {"Create", "Read"}) {
          // For example, "Pg", "Storage" and "Create" give BM_PgStorageCreate beside
          // BM_PgRawCreate. A renamed benchmark drops out of the table without an error.
          const std::string ours = std::string("BM_") + db + layer + op;
          const std::string raw = std::string("BM_") + db + "Raw" + op;
          if (ours == "BM_SQLiteLogicRead") continue;  // beside the joined read below
          if (const auto r = dirlink::bench::Beside(rates, ours, raw))
            std::printf("  %-24s %6.2f\n", ours.c_str(), r->ratio());
        }
      }
    }
    // Reading through the logic on SQLite beside libsqlite3 running the logic's own joined read.
    if (const auto r = dirlink::bench::Beside(rates, "BM_SQLiteLogicRead", "BM_SQLiteRawReadJoined"))
      std::printf("  %-24s %6.2f of libsqlite3's joined read (goal: at least 0.6)\n", "BM_SQLiteLogicRead",
                  r->ratio());
    // What bounds creation on PostgreSQL: the storage's one statement by libpq.
    std::printf(
        "\nthe storage's one creation statement by libpq / the raw client's one insert, and the storage's "
        "and\n"
        "the logic's creation / that statement:\n");
    // These split the PostgreSQL figure above into steps that multiply: if the guarded statement
    // reaches 0.80 of the plain insert and the storage 0.90 of the guarded one, the storage
    // reaches 0.72 of the plain insert.
    const std::pair<const char*, const char*> pairs[] = {{"BM_PgRawCreateGuarded", "BM_PgRawCreate"},
                                                         {"BM_PgStorageCreate", "BM_PgRawCreateGuarded"},
                                                         {"BM_PgLogicCreate", "BM_PgRawCreateGuarded"}};
    for (const auto& [ours, base] : pairs) {
      if (const auto r = dirlink::bench::Beside(rates, ours, base))
        std::printf("  %-24s %6.2f\n", ours, r->ratio());
    }
    // The values are times, so the rate ratio is raw over storage: 700 us against the storage's
    // 1000 us prints 0.70.
    if (interleaved.raw_ns > 0) {
      std::printf(
          "\ncreation on PostgreSQL taken in turns with libpq's one insert: storage %.2f (%.0f us against "
          "%.0f us a creation)\n",
          interleaved.raw_ns / interleaved.storage_ns, interleaved.storage_ns / 1000,
          interleaved.raw_ns / 1000);
    }
    // SQLite's own work on the logic's statement beside the 12-column select.
    if (const auto r = dirlink::bench::Beside(rates, "BM_SQLiteRawReadJoined", "BM_SQLiteRawRead"))
      std::printf("\nlibsqlite3 running the logic's own read / the raw select: %.2f\n", r->ratio());
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  dirlink::bench::RunAll(&argc, argv, reporter);
  // Comes after the report, when the benchmarks have finished. The static stores may still hold
  // files here; POSIX lets open files be unlinked, and the stores are destroyed after main
  // returns.
  std::filesystem::remove_all(Dir());
  return 0;
}
