// The SQLite backend and its migrations on files in a temporary folder.
#include "keshlin/internal/storage/sql/sqlite3/sqlite3.h"

#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/storage/sql/migrate.h"
#include "platform/sql/migrate.h"

namespace keshlin::storage::sql {
namespace {

using platform::Context;
using sqlcontext::DBConnection;

// Opens real SQLite files through sqlite3::Open and checks the connection settings, the queueing
// of writers and the migrations. The fixture gives each test a folder of its own, and Open returns
// a write pool and a read pool on the one file in it. Strings and Shape turn query results and
// table definitions into text, which ExpectFinalSchema compares with kFinalSchema. The migration
// tests build a database on the write pool, run ApplyMigrations there and then read back both the
// schema and the recorded migration ids.
const Context kCtx = Context::Background();

class SQLiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep test processes that run at the same time out
    // of each other's database files.
    dir_ = std::filesystem::temp_directory_path() /
           ("keshlin-sqlite-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run may have this very name; its old
    // database would change what the test sees.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Repeated calls within a test open the same file, so data and the journal mode carry over
  // unless the test empties the folder in between.
  DBConnection Open(bool parvexEnabled = false) {
    auto conn = sqlite3::Open(kCtx, nullptr, Path(), parvexEnabled, {});
    EXPECT_TRUE(conn) << conn.error().Message();
    return *conn;
  }
  std::string Path() const { return (dir_ / "creds.db").string(); }

  std::filesystem::path dir_;
};

std::string Pragma(platform::sql::Conn& conn, const std::string& name) {
  std::string value;
  auto r = conn.QueryRowContext(kCtx, "PRAGMA " + name).Scan(value);
  EXPECT_TRUE(r) << name << ": " << r.error().Message();
  return value;
}

TEST_F(SQLiteTest, EveryConnectionOfBothPoolsRunsThePragmas) {
  for (const bool parvexEnabled : {false, true}) {
    DBConnection conn = Open(parvexEnabled);
    EXPECT_EQ(conn.ConnString, Path() + "?_journal=WAL");
    EXPECT_NE(conn.RwDB, conn.RoDB);
    // With one write connection, writers in this process queue in the pool instead of meeting
    // SQLite's file lock; ASecondWriterWaitsForTheFirst depends on this limit.
    EXPECT_EQ(conn.RwDB->Pool.Stats().MaxOpenConnections, 1);
    EXPECT_EQ(conn.RoDB->Pool.Stats().MaxOpenConnections, 16);
    EXPECT_EQ(conn.RwDB->DriverName, conn.RoDB->DriverName);
    // Three read connections at once: each is a connection of its own and each has the settings.
    std::vector<platform::sql::Conn> held;
    // A connection kept in the vector is not back in its pool, so the next request cannot be given
    // the same one again.
    held.push_back(conn.RwDB->Pool.Conn(kCtx).value());
    for (int i = 0; i < 3; ++i) held.push_back(conn.RoDB->Pool.Conn(kCtx).value());
    for (auto& c : held) {
      EXPECT_EQ(Pragma(c, "foreign_keys"), "1");
      EXPECT_EQ(Pragma(c, "busy_timeout"), "5000");
      // WAL mode is stored in the database file, while the other settings here have to be made
      // anew on each connection.
      EXPECT_EQ(Pragma(c, "journal_mode"), "wal");
      EXPECT_EQ(Pragma(c, "synchronous"), "1");  // NORMAL
      // A negative cache_size is an amount in KiB, here 20000 KiB whatever the page size; a
      // positive one would count pages.
      EXPECT_EQ(Pragma(c, "cache_size"), "-20000");
      EXPECT_EQ(Pragma(c, "wal_autocheckpoint"), "5000");
    }
    // The write connection is also held at this point but counts in its own pool, so the read pool
    // reports 3 and not 4.
    EXPECT_EQ(conn.RoDB->Pool.Stats().OpenConnections, 3);
    // The connections go back before their pools are closed, and the closed pools let the next
    // round open the file afresh with the other flag.
    held.clear();
    ASSERT_TRUE(conn.RwDB->Pool.Close());
    ASSERT_TRUE(conn.RoDB->Pool.Close());
  }
}

TEST_F(SQLiteTest, ParametersInTheNameAreRefused) {
  // The four names have the question mark before a parameter, alone, at the end and in the middle,
  // so the refusal depends on the character and not on a well-formed parameter after it.
  for (const std::string& name :
       std::vector<std::string>{Path() + "?_journal=WAL", "?", Path() + "?", "a?b"}) {
    auto conn = sqlite3::Open(kCtx, nullptr, name, false, {});
    ASSERT_FALSE(conn) << name;
    EXPECT_EQ(conn.error().Message(), "parameters in DSN are not supported");
  }
  // The refusal comes before the file is opened: two of the names start with this path, and SQLite
  // would otherwise have created a file there.
  EXPECT_FALSE(std::filesystem::exists(Path()));
}

TEST_F(SQLiteTest, ASecondWriterWaitsForTheFirst) {
  DBConnection conn = Open();
  auto session = sqlcontext::NewSession("sqlite3", conn, "credentials_store", "node", nullptr, nullptr);
  ASSERT_TRUE(session->Exec(kCtx, nullptr, "CREATE TABLE log (who TEXT NOT NULL)"));

  // Fulfilled inside the first transaction after its insert, so the second writer starts while the
  // only write connection is taken.
  std::promise<void> firstIn;
  auto first = std::async(std::launch::async, [&] {
    return session->Transact(kCtx, nullptr, "first",
                             [&](sqlcontext::SQLTransaction& tx) -> platform::Result<void> {
                               PLATFORM_TRY(tx.Exec(kCtx, "INSERT INTO log (who) VALUES (?)", "first"));
                               firstIn.set_value();
                               // Hold the transaction until the second writer is queued for the only write
                               // connection.
                               for (int i = 0; i < 500 && conn.RwDB->Pool.Stats().WaitCount == 0; ++i) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               }
                               return {};
                             });
  });
  firstIn.get_future().wait();
  auto second = session->Transact(kCtx, nullptr, "second",
                                  [&](sqlcontext::SQLTransaction& tx) -> platform::Result<void> {
                                    PLATFORM_TRY(tx.Exec(kCtx, "INSERT INTO log (who) VALUES (?)", "second"));
                                    return {};
                                  });
  // Getting the future also joins the first writer's thread, so its transaction is over before the
  // table is read.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second) << second.error().Message();
  // WaitCount is a running total and does not fall when the waiter is served. It shows that the
  // second writer did queue and did not just happen to run later.
  EXPECT_GE(conn.RwDB->Pool.Stats().WaitCount, 1);
  std::vector<std::string> order;
  // The rowid grows with each insert into this table, so ordering by it gives the order in which
  // the two writers got through.
  ASSERT_TRUE(session->Query(kCtx, nullptr, "SELECT who FROM log ORDER BY rowid",
                             [&](platform::sql::Rows& rows) -> platform::Result<void> {
                               for (std::string who; rows.Next();) {
                                 PLATFORM_TRY(rows.Scan(who));
                                 order.push_back(who);
                               }
                               // Next returns false both at the end and on a failure; Err tells
                               // the two apart.
                               return rows.Err();
                             }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(session->Close());
}

// A table as "column type [DEFAULT d] [PK]" lines, NOT NULL checked for every column, and its indexes as
// "[unique ]name(columns)".
struct TableShape {
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
  // The comparison depends on the order of the lists, which is why Shape sorts them and
  // kFinalSchema has to be written in sorted order.
  bool operator==(const TableShape&) const = default;
};

// GoogleTest finds this function by its name and argument type, and a failed comparison then
// prints one column or index on each line.
void PrintTo(const TableShape& t, std::ostream* os) {
  for (const auto& c : t.columns) *os << "\n  " << c;
  for (const auto& i : t.indexes) *os << "\n  index " << i;
}

// Takes the first column of each row. FormatValue puts text in double quotes and leaves numbers
// bare, so expected values read "\"credentials\"" for a name but "0" for a count.
std::vector<std::string> Strings(platform::sql::DB& db, const std::string& query) {
  std::vector<std::string> out;
  auto rows = db.QueryContext(kCtx, query).value();
  while (rows.Next()) out.push_back(std::string(platform::sql::FormatValue(rows.Values().value()[0])));
  return out;
}

TableShape Shape(platform::sql::DB& db, const std::string& table) {
  TableShape shape;
  auto rows =
      db.QueryContext(kCtx, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)", table)
          .value();
  while (rows.Next()) {
    std::string name, type;
    std::int64_t notnull = 0, pk = 0;
    // Empty when the column has no default. A default of the empty string arrives as two quote
    // characters, so the two cases give different lines.
    std::optional<std::string> dflt;
    EXPECT_TRUE(rows.Scan(name, type, notnull, dflt, pk));
    EXPECT_EQ(notnull, 1) << table << "." << name << " is not NOT NULL";
    // The pk value is the column's position in the primary key, counted from 1, and 0 outside it.
    // Both key columns of external_ids therefore get the PK mark. A ttl column of type BIGINT with
    // default 0 becomes "ttl BIGINT DEFAULT 0".
    shape.columns.push_back(name + " " + type + (dflt ? " DEFAULT " + *dflt : "") + (pk ? " PK" : ""));
  }
  // Sorting drops the physical column order, which may differ between a table extended step by
  // step and one created whole.
  std::ranges::sort(shape.columns);
  // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite makes itself for
  // primary keys. The join yields one row per indexed column, and group_concat folds them into a
  // list such as "tenant_id,tag".
  auto indexes =
      db.QueryContext(
            kCtx,
            "SELECT il.name, il.\"unique\", group_concat(ii.name, ',') FROM pragma_index_list(?) il, "
            "pragma_index_info(il.name) ii WHERE il.origin = 'c' GROUP BY il.name, il.\"unique\"",
            table)
          .value();
  while (indexes.Next()) {
    std::string name, columns;
    std::int64_t unique = 0;
    EXPECT_TRUE(indexes.Scan(name, unique, columns));
    shape.indexes.push_back((unique ? "unique " : "") + name + "(" + columns + ")");
  }
  std::ranges::sort(shape.indexes);
  return shape;
}

// Both migration sets are held to this one table. A new column or index goes in at its sorted
// place, and an empty second list means that no CREATE INDEX applies to the table.
const std::map<std::string, TableShape> kFinalSchema = {
    {"credentials",
     {{"created_at BIGINT(11)", "description TEXT", "id INTEGER PK", "identity TEXT",
       "origin_id INTEGER DEFAULT 0", "origin_uuid_id CHAR(36) DEFAULT ''", "scope_subtype VARCHAR(128)",
       "scope_type VARCHAR(64)", "scope_value TEXT", "secret TEXT", "secret_autogen TINYINT(1) DEFAULT 0",
       "session_id CHAR(36) DEFAULT ''", "tag VARCHAR(32) DEFAULT ''", "tenant_id CHAR(36)",
       "ttl BIGINT DEFAULT 0", "updated_at BIGINT(11)", "uuid_id CHAR(36)", "version BIGINT DEFAULT 0",
       "will_expire_at BIGINT(11) DEFAULT 0"},
      {"creds_created_at_idx(created_at,tenant_id)", "creds_description_idx(tenant_id,description)",
       "creds_main_idx(tenant_id,scope_type,scope_subtype,scope_value)", "creds_origin_idx(origin_id)",
       "creds_tag_idx(tenant_id,tag)", "creds_updated_at_idx(updated_at,tenant_id)",
       "creds_will_expire_at_idx(tenant_id,will_expire_at)", "unique creds_uuid_idx(uuid_id)"}}},
    {"external_ids", {{"credentials_id INTEGER", "id TEXT PK", "scope VARCHAR(64) PK"}, {}}},
    {"hashes_and_keks",
     {{"argon2_iterations INTEGER", "argon2_key_size INTEGER", "argon2_memory INTEGER",
       "argon2_parallelism INTEGER", "credentials_id INTEGER PK", "hash_raw_value TEXT", "hash_salt TEXT",
       "hash_salt_size INTEGER", "hash_type VARCHAR(10)", "kek TEXT"},
      {}}},
    {"encryption_keys", {{"id VARCHAR(64) PK", "value TEXT"}, {}}},
    {"settings", {{"id VARCHAR(64) PK", "value TEXT"}, {}}},
};

void ExpectFinalSchema(platform::sql::DB& db) {
  // The list is exact, so a working table left behind by a rebuild would fail here as well as a
  // missing one.
  EXPECT_EQ(Strings(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (std::vector<std::string>{"\"credentials\"", "\"encryption_keys\"", "\"external_ids\"",
                                      "\"gorp_migrations\"", "\"hashes_and_keks\"", "\"settings\""}));
  for (const auto& [table, shape] : kFinalSchema) EXPECT_EQ(Shape(db, table), shape) << table;
  EXPECT_EQ(Strings(db,
                    "SELECT \"table\" || '.' || \"from\" || '>' || \"table\" FROM "
                    "pragma_foreign_key_list('external_ids')"),
            std::vector<std::string>{"\"credentials.credentials_id>credentials\""});
  EXPECT_EQ(
      Strings(db, "SELECT \"table\" || '.' || \"from\" FROM pragma_foreign_key_list('hashes_and_keks')"),
      std::vector<std::string>{"\"credentials.credentials_id\""});
}

TEST_F(SQLiteTest, BothSetsBringAnEmptyDatabaseToTheFinalSchemaOnce) {
  // Each pair is a set name and the number of migrations it applies to an empty database.
  for (const auto& [set, count] : std::vector<std::pair<std::string, int>>{{"", 5}, {"default", 4}}) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    DBConnection conn = Open();
    auto applied = ApplyMigrations(kCtx, "sqlite3", set, *conn.RwDB);
    ASSERT_TRUE(applied) << applied.error().Message();
    EXPECT_EQ(*applied, count);
    // The first run recorded its ids in gorp_migrations, so a repeated run finds nothing to do and
    // reports 0.
    EXPECT_EQ(ApplyMigrations(kCtx, "sqlite3", set, *conn.RwDB).value(), 0);
    // Reading through the other pool shows that the migrations were committed and not just visible
    // to the connection that ran them.
    ExpectFinalSchema(conn.RoDB->Pool);
    std::vector<std::string> ids = {"\"1_initial.sql\"", "\"2.sql\"", "\"3.sql\"", "\"4.sql\"", "\"5.sql\""};
    // For the set with 4 migrations this drops "5.sql" from the end; the first four ids are the
    // same in both sets.
    ids.resize(count);
    EXPECT_EQ(Strings(conn.RoDB->Pool, "SELECT id FROM gorp_migrations ORDER BY id"), ids);
    ASSERT_TRUE(conn.RwDB->Pool.Close());
    ASSERT_TRUE(conn.RoDB->Pool.Close());
  }
}

TEST_F(SQLiteTest, AnUnknownAppliedMigrationStopsTheRunFirst) {
  DBConnection conn = Open();
  // The bookkeeping table is made by hand, so that the database looks as if a set containing
  // 9_future.sql had been applied.
  ASSERT_TRUE(conn.RwDB->Pool.ExecContext(
      kCtx, "CREATE TABLE gorp_migrations (id varchar(255) NOT NULL PRIMARY KEY, applied_at datetime)"));
  ASSERT_TRUE(conn.RwDB->Pool.ExecContext(kCtx, "INSERT INTO gorp_migrations VALUES ('9_future.sql', NULL)"));
  auto r = ApplyMigrations(kCtx, "sqlite3", "", *conn.RwDB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "Unable to create migration plan because of 9_future.sql: unknown migration in database");
  // The count query returns a row even without a match, so "0" proves that the first migration did
  // not run before the plan was refused.
  EXPECT_EQ(Strings(conn.RwDB->Pool, "SELECT count(*) FROM sqlite_master WHERE name = 'credentials'"),
            std::vector<std::string>{"0"});
}

TEST_F(SQLiteTest, UnknownDialectsAndSetsApplyNothing) {
  DBConnection conn = Open();
  auto word = ApplyMigrations(kCtx, "oracle", "", *conn.RwDB);
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error().Message(), "Unsupported database type: oracle");
  // The dialect is a known one here, so the call gets past the first check and fails when the
  // set's folder is looked up.
  auto set = ApplyMigrations(kCtx, "sqlite3", "nosuchset", *conn.RwDB);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "Asset internal/storage/sql/sqlite3/migrations/nosuchset not found");
}

// Applies the first migration of the set only, as a database made by an old release has it.
void ApplyFirstLayout(const Context& ctx, platform::sql::DB& db, std::string_view asset) {
  // The migration is recorded under the same id and in the same table that ApplyMigrations uses,
  // so later runs count it as applied.
  auto m = platform::sql::migrate::Parse("1_initial.sql", asset).value();
  ASSERT_TRUE(platform::sql::migrate::Up(
      ctx, db, std::vector{m},
      {.Table = "gorp_migrations", .Driver = "sqlite3", .Plan = platform::sql::migrate::Plan::kMissing}));
}

TEST_F(SQLiteTest, FirstLayoutRowsAreConvertedAndKeepTheirReferences) {
  DBConnection conn = Open();
  auto& db = conn.RwDB->Pool;
  ApplyFirstLayout(kCtx, db,
                   sqlite3::Asset("internal/storage/sql/sqlite3/migrations/dravel/1_initial.sql").value());
  const char* insert =
      "INSERT INTO credentials (id, tenant_id, dest_type, dest_value, dest_name, description, identity, ttl, "
      "created_at, updated_at, will_expire_at, secret) VALUES (?, ?, ?, ?, ?, 'd', 'i', ?, 10, 20, 0, 's')";
  const std::string tenant = "7d0c7c26-4a5b-4a8e-9d53-1c1e7b8e0a11";
  // The four rows take different paths. The names vault-1, ep and sc become external IDs, while
  // keep, on the archive row with value other, becomes the scope value. The ttl of 600 differs
  // from the default, so its loss would show.
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000001", tenant, "tesslorn", "",
                             "vault-1", 600));
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000002", tenant, "archive", "other",
                             "keep", 0));
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000003", tenant, "archive",
                             "endpoint", "ep", 0));
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000004", tenant, "generic",
                             "script", "sc", 0));

  // Migrations 2 to 4 (1 is applied), then rows that only the later layouts have, then the rebuild of
  // migration 5.
  std::vector<platform::sql::migrate::Migration> middle;
  // The list begins with the recorded 1_initial.sql again, because a recorded id that the list
  // lacks would count as unknown.
  for (const char* id : {"1_initial.sql", "2.sql", "3.sql", "4.sql"}) {
    middle.push_back(
        platform::sql::migrate::Parse(
            id, sqlite3::Asset(std::string("internal/storage/sql/sqlite3/migrations/dravel/") + id).value())
            .value());
  }
  ASSERT_TRUE(platform::sql::migrate::Up(
      kCtx, db, middle,
      {.Table = "gorp_migrations", .Driver = "sqlite3", .Plan = platform::sql::migrate::Plan::kMissing}));
  // Neither value is the column's default, so a rebuild that forgot to copy these columns would be
  // noticed.
  ASSERT_TRUE(db.ExecContext(
      kCtx, "UPDATE credentials SET version = 3, secret_autogen = 1 WHERE scope_type = 'tesslorn'"));
  // The row id is selected from credentials because the migrations assigned it and the test does
  // not know its number.
  ASSERT_TRUE(
      db.ExecContext(kCtx,
                     "INSERT INTO hashes_and_keks SELECT id, 'argon2i', 'raw', 'salt', 16, 3, 65536, 2, 32, "
                     "'kek' FROM credentials WHERE scope_type = 'tesslorn'"));
  // This makes a reference from one credentials row to another, which breaks if the rebuild gives
  // rows new ids.
  ASSERT_TRUE(db.ExecContext(kCtx,
                             "UPDATE credentials SET origin_id = (SELECT id FROM credentials WHERE "
                             "scope_type = 'tesslorn') WHERE scope_subtype = 'other'"));
  // The snapshot includes id and origin_id, so the later comparison covers the numbering of the
  // rows as well as their contents.
  const auto before = Strings(db,
                              "SELECT id || ' ' || uuid_id || ' ' || version || ' ' || ttl || ' ' || "
                              "secret_autogen || ' ' || origin_id FROM credentials ORDER BY id");
  auto applied = ApplyMigrations(kCtx, "sqlite3", "", *conn.RwDB);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(*applied, 1);
  ExpectFinalSchema(db);

  EXPECT_EQ(
      Strings(db,
              "SELECT id || ' ' || uuid_id || ' ' || version || ' ' || ttl || ' ' || secret_autogen || ' ' "
              "|| origin_id FROM credentials ORDER BY id"),
      before);
  // Ordering by uuid_id returns the rows as they were inserted, since their ids end in 1 to 4.
  EXPECT_EQ(Strings(db,
                    "SELECT scope_type || '/' || scope_subtype || '=' || scope_value || ' ttl ' || ttl FROM "
                    "credentials ORDER BY uuid_id"),
            (std::vector<std::string>{"\"tesslorn/= ttl 600\"", "\"archive/other=keep ttl 0\"",
                                      "\"archive/endpoint= ttl 0\"", "\"generic/script= ttl 0\""}));
  // The row ending in 2 is absent because its name went into scope_value. The scope of the others
  // contains the tenant, so equal names of two tenants do not collide.
  EXPECT_EQ(
      Strings(db,
              "SELECT c.uuid_id || ' ' || e.scope || ' ' || e.id FROM external_ids e JOIN credentials c ON "
              "c.id = e.credentials_id ORDER BY c.uuid_id"),
      (std::vector<std::string>{"\"aaaaaaaa-0000-0000-0000-000000000001 secret_hash!" + tenant + " vault-1\"",
                                "\"aaaaaaaa-0000-0000-0000-000000000003 secret_hash!" + tenant + " ep\"",
                                "\"aaaaaaaa-0000-0000-0000-000000000004 secret_hash!" + tenant + " sc\""}));
  EXPECT_EQ(
      Strings(db, "SELECT c.uuid_id FROM hashes_and_keks h JOIN credentials c ON c.id = h.credentials_id"),
      std::vector<std::string>{"\"aaaaaaaa-0000-0000-0000-000000000001\""});
  EXPECT_TRUE(Strings(db, "SELECT * FROM pragma_foreign_key_check").empty());
  // The references are enforced again after the rebuild.
  EXPECT_FALSE(
      db.ExecContext(kCtx, "INSERT INTO external_ids (credentials_id, scope, id) VALUES (999, 's', 'x')"));
}

}  // namespace
}  // namespace keshlin::storage::sql
