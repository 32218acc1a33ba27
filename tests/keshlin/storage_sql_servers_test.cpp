// The credentials store's SQL backends, session and migrations on the run's PostgreSQL and MariaDB servers.
#include <algorithm>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/monitoring/tests/recording_factory.h"
#include "keshlin/internal/storage/sql/migrate.h"
#include "keshlin/internal/storage/sql/mysql/mysql.h"
#include "keshlin/internal/storage/sql/postgresql/postgresql.h"
#include "platform/sql/drivers/errors.h"
#include "platform/sql/migrate.h"
#include "sevrane/cryptox/base64.h"
#include "sql/servers.h"

namespace keshlin::storage::sql {
namespace {

using platform::Context;
using sqlcontext::DBConnection;

// It has no deadline, so a test that expects to wait in vain must derive a context with a timeout
// from it.
const Context kCtx = Context::Background();

// What a test body needs to run unchanged on either database. The tests branch on driverWord only
// where the dialects really differ, as in catalogue queries and error types.
struct Server {
  // Ends up in the test's name, where GoogleTest accepts only letters, digits and underscores.
  std::string name;
  // The word NewSession and ApplyMigrations are given to choose the dialect.
  std::string driverWord;
  // Each call takes a new unique name and returns the DSN of its own database, so tests do not see
  // each other's tables. Being a function, it contacts no server while the globals are
  // initialised.
  std::function<std::string()> fresh;
  std::function<platform::Result<DBConnection>(const std::string& dsn, bool parvexEnabled,
                                               int maxConnections)>
      open;
};

const Server kPostgreSQL{"postgresql", "postgres", [] { return sqltest::FreshPg(sqltest::Unique("kesh")); },
                         [](const std::string& dsn, bool parvexEnabled, int maxConnections) {
                           // Well-formed limits and durations, in contrast to the values kMariaDB
                           // passes.
                           return postgresql::Open(kCtx, nullptr, dsn, parvexEnabled, {}, maxConnections, 2,
                                                   "1h", 3, "1s");
                         }};
const Server kMariaDB{"mariadb", "mysql", [] { return sqltest::FreshMySQL(sqltest::Unique("kesh")); },
                      [](const std::string& dsn, bool parvexEnabled, int maxConnections) {
                        // Here the same places hold 0, a word that is no duration and an empty
                        // text. The tests still expect a usable pool, so such settings must not
                        // make Open fail.
                        return mysql::Open(kCtx, nullptr, dsn, parvexEnabled, {}, maxConnections, 0, "soon",
                                           0, "");
                      }};

// GoogleTest finds this by the type's namespace and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Server& s, std::ostream* os) {
  *os << s.name;
}

// Every row of a query, its columns as text joined by " ", sorted.
std::vector<std::string> Rows(platform::sql::DB& db, const std::string& query,
                              std::vector<platform::sql::Arg> args = {}) {
  std::vector<std::string> out;
  auto rows = db.QueryContext(kCtx, query, std::span<const platform::sql::Arg>(args));
  // The fatal macros need a function returning void, so a failed query is recorded here and an
  // empty list returned, which the caller's comparison then rejects as well.
  EXPECT_TRUE(rows) << query << ": " << rows.error().Message();
  if (!rows) return out;
  while (rows->Next()) {
    std::string line;
    const auto values = rows->Values().value();
    for (const auto& v : values) {
      // A space is added whenever the line already has text, even before an empty value. The
      // columns created_at, bigint, NOT NULL and an empty default therefore give "created_at
      // bigint NOT NULL " with a space at the end, as the expected schemas below have it.
      if (!line.empty()) line += ' ';
      // Text is appended as it is; other types go through FormatValue, which is where the false in
      // the migrated rows further down comes from.
      if (const auto* s = std::get_if<std::string>(&v)) {
        line += *s;
      } else {
        line += platform::sql::FormatValue(v);
      }
    }
    out.push_back(line);
  }
  // Next also returns false when reading breaks off, so only this check tells a complete result
  // from a shortened one.
  EXPECT_TRUE(rows->Err());
  // A query without ORDER BY promises no order. Sorting makes the result comparable by position,
  // and expected lists must be written in the same byte order.
  std::ranges::sort(out);
  return out;
}

// It holds no state; the parameter alone decides which server a test runs on.
class ServersTest : public ::testing::TestWithParam<Server> {};

TEST_P(ServersTest, OnePoolServesBothHandlesWithItsLimits) {
  const Server& s = GetParam();
  // Both rounds of the loop use this one database, which works because the test creates no tables.
  const std::string dsn = s.fresh();
  for (const bool parvexEnabled : {false, true}) {
    auto conn = s.open(dsn, parvexEnabled, 0);
    ASSERT_TRUE(conn) << conn.error().Message();
    EXPECT_EQ(conn->ConnString, dsn);
    // Pointers are compared: the reading and the writing handle must be the same object, so that
    // one limit covers both.
    EXPECT_EQ(conn->RwDB, conn->RoDB);
    EXPECT_EQ(conn->RwDB->Pool.Stats().MaxOpenConnections, 1) << "0 means 1";
    // This takes the only connection the pool may open and keeps it, so the next request has
    // nothing to get.
    auto held = conn->RwDB->Pool.Conn(kCtx);
    ASSERT_TRUE(held) << held.error().Message();
    // The request below can only end by this deadline. With kCtx it would wait for as long as the
    // connection is held.
    auto [ctx, cancel] = platform::WithTimeout(kCtx, std::chrono::milliseconds(200));
    EXPECT_FALSE(conn->RwDB->Pool.Conn(ctx)) << "a second connection is never opened";
    cancel();
    (void)held->Close();
    // Built with neither a metrics factory nor a logger, the session must still close without an
    // error.
    auto session = sqlcontext::NewSession(s.driverWord, *conn, "credentials_store", "n", nullptr, nullptr);
    ASSERT_TRUE(session->Close());
  }
  // Either outcome is accepted: Open may refuse the text at once, or return a pool whose first
  // contact with a server fails.
  auto bad = s.open("not a connection string at all://", false, 5);
  if (bad) {
    EXPECT_FALSE(bad->RwDB->Pool.PingContext(kCtx));
  }
}

using monitoring::testing::RecordingFactory;

TEST_P(ServersTest, PlaceholdersAreRewrittenAndConflictsLabelled) {
  const Server& s = GetParam();
  for (const bool parvexEnabled : {false, true}) {
    // A new database for each round, because the table items is created in both.
    auto conn = s.open(s.fresh(), parvexEnabled, 4).value();
    monitoring::testing::LogRecords log;
    // Held here as well as by the session, so the test can read what was recorded.
    auto factory = std::make_shared<RecordingFactory>();
    auto session =
        sqlcontext::NewSession(s.driverWord, conn, "credentials_store", "n", factory, log.Logger());
    ASSERT_TRUE(session->Exec(kCtx, nullptr,
                              "CREATE TABLE items (uuid_id CHAR(36) NOT NULL PRIMARY KEY, n INT NOT NULL)"));
    // Written with question marks for both servers. PostgreSQL itself expects $1 and $2, so the
    // insert succeeds there only if the session rewrites the statement.
    const std::string insert = "INSERT INTO items (uuid_id, n) VALUES (?, ?)";
    ASSERT_TRUE(session->Exec(kCtx, nullptr, insert, "u1", 1));
    // The same key with another number breaks the primary key, which gives the conflict whose
    // label is checked below.
    auto dup = session->Exec(kCtx, nullptr, insert, "u1", 2);
    ASSERT_FALSE(dup);
    // The driver's own error type must still be found in what the session returns, since it
    // carries the server's details.
    if (s.driverWord == "postgres") {
      ASSERT_NE(platform::As<platform::sql::drivers::PgError>(dup.error()), nullptr) << dup.error().Message();
    } else {
      ASSERT_NE(platform::As<platform::sql::drivers::MySQLError>(dup.error()), nullptr)
          << dup.error().Message();
    }
    std::int64_t n = 0;
    // Both placeholders matter here: the row is found only if "u1" and 1 are bound in this order.
    ASSERT_TRUE(session->QueryRow(
        kCtx, nullptr, "SELECT n FROM items WHERE uuid_id = ? AND n = ?",
        [&](platform::sql::Row& row) { return row.Scan(n); }, "u1", 1));
    EXPECT_EQ(n, 1);

    const auto& seen = factory->summary->seen;
    // One entry for each statement: the CREATE TABLE at 0, the first insert at 1, the refused
    // insert at 2 and the SELECT at 3.
    ASSERT_EQ(seen.size(), 4u);
    // The first label is empty on success. The last is the Base64 form of the statement as the
    // caller wrote it, with question marks, so both dialects yield the same label.
    EXPECT_EQ(seen[1], (sevrane::metrics::LabelValues{"", "", sevrane::cryptox::Base64Encode(insert)}));
    // The two servers word this error differently, but the label has to be the same text for both.
    EXPECT_EQ(seen[2], (sevrane::metrics::LabelValues{"UNIQUE constraint failed", "",
                                                      sevrane::cryptox::Base64Encode(insert)}));
    const auto records = log.Records();
    // Four statements with two records each. The first insert starts at 2, the refused one ends at
    // 5 and the SELECT starts at 6. Adding a statement to this test shifts all of these indexes.
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[2]["stmt"], insert);
    EXPECT_EQ(records[5]["msg"], "SQL EXEC ERROR");
    EXPECT_EQ(records[5]["stmt"], insert);
    // The log keeps the server's full message, while the metric above has only the general label.
    EXPECT_EQ(records[5]["stmt_error"], dup.error().Message());
    EXPECT_EQ(records[6]["stmt"], "SELECT n FROM items WHERE uuid_id = ? AND n = ?");
    ASSERT_TRUE(session->Close());
  }
}

// The schema as the catalogue tells it: columns, indexes and keys per table.
std::map<std::string, std::vector<std::string>> CatalogueSchema(const Server& s, platform::sql::DB& db) {
  std::map<std::string, std::vector<std::string>> out;
  // The table gorp_migrations is left out, as it belongs to the migration runner; the test of the
  // final schema checks its presence by name.
  const std::vector<std::string> tables = {"credentials", "external_ids", "hashes_and_keks",
                                           "encryption_keys", "settings"};
  for (const auto& t : tables) {
    std::vector<std::string> lines;
    if (s.driverWord == "postgres") {
      // Each line is name, type, nullability and default. PostgreSQL keeps entries for system
      // columns, with numbers below 1, and for dropped columns, so both are filtered out. A
      // default such as nextval('some_seq'::regclass) is cut to nextval, because the name of the
      // sequence is not part of the comparison.
      lines = Rows(
          db,
          "SELECT a.attname, format_type(a.atttypid, a.atttypmod), CASE WHEN a.attnotnull THEN 'NOT NULL' "
          "ELSE 'NULL' END, COALESCE('DEFAULT ' || regexp_replace(pg_get_expr(d.adbin, d.adrelid), "
          "'nextval.*', 'nextval'), '') FROM pg_attribute a LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid "
          "AND d.adnum = a.attnum WHERE a.attrelid = $1::regclass AND a.attnum > 0 AND NOT a.attisdropped",
          {t});
      // The table and the method are cut from the definition: "CREATE INDEX creds_tag_idx ON
      // public.credentials USING btree (tenant_id, tag)" becomes "CREATE INDEX creds_tag_idx
      // (tenant_id, tag)". An index of another kind than btree would keep its full text and fail
      // the comparison.
      for (auto& l :
           Rows(db,
                "SELECT 'index ' || regexp_replace(indexdef, ' ON public\\.[a-z_]+ USING btree', '') FROM "
                "pg_indexes WHERE tablename = $1",
                {t})) {
        lines.push_back(l);
      }
      // The letter after "key" is PostgreSQL's code for the kind of constraint, p for a primary
      // and f for a foreign key. A primary key thus shows up twice, here and as a unique index
      // above.
      for (auto& l :
           Rows(db,
                "SELECT 'key ' || contype::text || ' ' || pg_get_constraintdef(oid) FROM pg_constraint WHERE "
                "conrelid = $1::regclass",
                {t})) {
        lines.push_back(l);
      }
    } else {
      // A column without a character set shows as "- -". With no default and no extra, two empty
      // values follow the nullability, which is why lines such as "created_at bigint(20) - - NO  "
      // end in two spaces. DATABASE() restricts the query to the test's own database, since the
      // catalogue covers the whole server.
      lines = Rows(db,
                   "SELECT COLUMN_NAME, COLUMN_TYPE, COALESCE(CHARACTER_SET_NAME, '-'), "
                   "COALESCE(COLLATION_NAME, '-'), "
                   "IS_NULLABLE, COALESCE(CONCAT('DEFAULT ', COLUMN_DEFAULT), ''), EXTRA FROM "
                   "information_schema.COLUMNS "
                   "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
                   {t});
      // The catalogue has one row per column of an index, so they are grouped by index and joined
      // in index order, which matters for a composite index. A prefix length is added to its
      // column: description(16) means that only the first 16 characters are indexed.
      for (auto& l :
           Rows(db,
                "SELECT CONCAT('index ', IF(NON_UNIQUE = 0, 'unique ', ''), INDEX_NAME, '(', "
                "GROUP_CONCAT(CONCAT(COLUMN_NAME, COALESCE(CONCAT('(', SUB_PART, ')'), '')) ORDER BY "
                "SEQ_IN_INDEX), ')') FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND "
                "TABLE_NAME = ? GROUP BY INDEX_NAME, NON_UNIQUE",
                {t})) {
        lines.push_back(l);
      }
      // Only foreign keys have a referenced table. Primary and unique keys are left to the index
      // lines, where NON_UNIQUE = 0 marks them.
      for (auto& l :
           Rows(db,
                "SELECT CONCAT('key ', COLUMN_NAME, ' references ', REFERENCED_TABLE_NAME, '(', "
                "REFERENCED_COLUMN_NAME, ')') FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = "
                "DATABASE() AND TABLE_NAME = ? AND REFERENCED_TABLE_NAME IS NOT NULL",
                {t})) {
        lines.push_back(l);
      }
    }
    // The three results are sorted one by one but appended to each other, so the whole list needs
    // sorting again. The position of a column within its table is therefore not compared.
    std::ranges::sort(lines);
    out[t] = lines;
  }
  return out;
}

using Schema = std::map<std::string, std::vector<std::string>>;

// Each list must stay in byte order, because it is compared with sorted lines position by
// position: a new column goes to its sorted place, not to the end. The space after NOT NULL stands
// before an empty default and must be kept.
const Schema kPostgreSQLSchema = {
    {"credentials",
     {"created_at bigint NOT NULL ",
      "description character varying(255) NOT NULL ",
      "id integer NOT NULL DEFAULT nextval",
      "identity character varying(255) NOT NULL ",
      "index CREATE INDEX creds_created_at_idx (created_at, tenant_id)",
      "index CREATE INDEX creds_description_idx (tenant_id, description)",
      "index CREATE INDEX creds_main_idx (tenant_id, scope_type, scope_subtype, scope_value)",
      "index CREATE INDEX creds_origin_idx (origin_id)",
      "index CREATE INDEX creds_tag_idx (tenant_id, tag)",
      "index CREATE INDEX creds_updated_at_idx (updated_at, tenant_id)",
      "index CREATE INDEX creds_will_expire_at_idx (tenant_id, will_expire_at)",
      "index CREATE UNIQUE INDEX credentials_tmp_pkey (id)",
      "index CREATE UNIQUE INDEX creds_uuid_idx (uuid_id)",
      "key p PRIMARY KEY (id)",
      "origin_id integer NOT NULL DEFAULT 0",
      "origin_uuid_id character varying(36) NOT NULL DEFAULT ''::bpchar",
      "scope_subtype character varying(128) NOT NULL ",
      "scope_type character varying(64) NOT NULL ",
      "scope_value text NOT NULL ",
      "secret character varying NOT NULL ",
      "secret_autogen boolean NOT NULL DEFAULT false",
      "session_id character varying(36) NOT NULL DEFAULT ''::bpchar",
      "tag character varying(32) NOT NULL DEFAULT ''::character varying",
      "tenant_id character(36) NOT NULL ",
      "ttl bigint NOT NULL DEFAULT 0",
      "updated_at bigint NOT NULL ",
      "uuid_id character(36) NOT NULL ",
      "version bigint NOT NULL DEFAULT 0",
      "will_expire_at bigint NOT NULL DEFAULT 0"}},
    {"external_ids",
     {"credentials_id integer NOT NULL ", "id text NOT NULL ",
      "index CREATE INDEX extids_fk (credentials_id)",
      "index CREATE UNIQUE INDEX external_ids_pkey (scope, id)",
      "key f FOREIGN KEY (credentials_id) REFERENCES credentials(id)", "key p PRIMARY KEY (scope, id)",
      "scope character varying(64) NOT NULL "}},
    {"hashes_and_keks",
     {"argon2_iterations integer NOT NULL ", "argon2_key_size integer NOT NULL ",
      "argon2_memory integer NOT NULL ", "argon2_parallelism integer NOT NULL ",
      "credentials_id integer NOT NULL ", "hash_raw_value text NOT NULL ", "hash_salt text NOT NULL ",
      "hash_salt_size integer NOT NULL ", "hash_type character varying(10) NOT NULL ",
      "index CREATE UNIQUE INDEX hashes_and_keks_pkey (credentials_id)", "kek text NOT NULL ",
      "key f FOREIGN KEY (credentials_id) REFERENCES credentials(id)", "key p PRIMARY KEY (credentials_id)"}},
    {"encryption_keys",
     {"id character varying(64) NOT NULL ", "index CREATE UNIQUE INDEX encryption_keys_pkey (id)",
      "key p PRIMARY KEY (id)", "value character varying NOT NULL "}},
    {"settings",
     {"id character varying(64) NOT NULL ", "index CREATE UNIQUE INDEX settings_pkey (id)",
      "key p PRIMARY KEY (id)", "value character varying NOT NULL "}},
};

// Ordered by the same rule as the list above, with an added character set and collation for text
// columns. The types differ from PostgreSQL's in places: scope_value is varchar(670) here and text
// there, and secret_autogen is tinyint(4) instead of boolean.
const Schema kMariaDBSchema = {
    {"credentials",
     {"created_at bigint(20) - - NO  ",
      "description text utf8mb4 utf8mb4_unicode_ci NO  ",
      "id int(11) - - NO  auto_increment",
      "identity text utf8mb4 utf8mb4_unicode_ci NO  ",
      "index creds_created_at_idx(created_at,tenant_id)",
      "index creds_description_idx(tenant_id,description(16))",
      "index creds_main_idx(tenant_id,scope_type,scope_subtype,scope_value)",
      "index creds_origin_idx(origin_id)",
      "index creds_tag_idx(tenant_id,tag)",
      "index creds_updated_at_idx(updated_at,tenant_id)",
      "index creds_will_expire_at_idx(tenant_id,will_expire_at)",
      "index unique PRIMARY(id)",
      "index unique creds_uuid_idx(uuid_id)",
      "origin_id int(11) - - NO DEFAULT 0 ",
      "origin_uuid_id char(36) ascii ascii_general_ci NO DEFAULT '' ",
      "scope_subtype varchar(128) ascii ascii_general_ci NO  ",
      "scope_type varchar(64) ascii ascii_general_ci NO  ",
      "scope_value varchar(670) utf8mb4 utf8mb4_unicode_ci NO  ",
      "secret text ascii ascii_general_ci NO  ",
      "secret_autogen tinyint(4) - - NO DEFAULT 0 ",
      "session_id char(36) ascii ascii_general_ci NO DEFAULT '' ",
      "tag varchar(32) ascii ascii_general_ci NO DEFAULT '' ",
      "tenant_id char(36) ascii ascii_general_ci NO  ",
      "ttl bigint(20) - - NO DEFAULT 0 ",
      "updated_at bigint(20) - - NO  ",
      "uuid_id char(36) ascii ascii_general_ci NO  ",
      "version bigint(20) - - NO DEFAULT 0 ",
      "will_expire_at bigint(20) - - NO DEFAULT 0 "}},
    {"external_ids",
     {"credentials_id int(11) - - NO  ", "id varchar(670) ascii ascii_general_ci NO  ",
      "index credentials_id(credentials_id)", "index unique PRIMARY(scope,id)",
      "key credentials_id references credentials(id)", "scope varchar(64) ascii ascii_general_ci NO  "}},
    {"hashes_and_keks",
     {"argon2_iterations int(11) - - NO  ", "argon2_key_size int(11) - - NO  ",
      "argon2_memory int(11) - - NO  ", "argon2_parallelism int(11) - - NO  ",
      "credentials_id int(11) - - NO  ", "hash_raw_value text ascii ascii_general_ci NO  ",
      "hash_salt text ascii ascii_general_ci NO  ", "hash_salt_size int(11) - - NO  ",
      "hash_type varchar(10) ascii ascii_general_ci NO  ", "index unique PRIMARY(credentials_id)",
      "kek text ascii ascii_general_ci NO  ", "key credentials_id references credentials(id)"}},
    {"encryption_keys",
     {"id varchar(64) ascii ascii_general_ci NO  ", "index unique PRIMARY(id)",
      "value text utf8mb4 utf8mb4_unicode_ci NO  "}},
    {"settings",
     {"id varchar(64) ascii ascii_general_ci NO  ", "index unique PRIMARY(id)",
      "value text utf8mb4 utf8mb4_unicode_ci NO  "}},
};

// Returns a reference to one of the two constants above, so nothing is copied and the result stays
// valid for the whole run.
const Schema& FinalSchema(const Server& s) {
  return s.driverWord == "postgres" ? kPostgreSQLSchema : kMariaDBSchema;
}

// The ids come back sorted as text by Rows, so they tell which migrations are recorded but not in
// which order they ran.
std::vector<std::string> AppliedIDs(platform::sql::DB& db) {
  return Rows(db, "SELECT id FROM gorp_migrations");
}

TEST_P(ServersTest, MigrationsBringAnEmptyDatabaseToTheFinalSchemaOnce) {
  const Server& s = GetParam();
  auto conn = s.open(s.fresh(), false, 4).value();
  auto applied = ApplyMigrations(kCtx, s.driverWord, "", *conn.RwDB);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(*applied, 5);
  // Naming the set dravel finds nothing left to do, so its files are the ones already recorded,
  // and a repeated run changes nothing.
  EXPECT_EQ(ApplyMigrations(kCtx, s.driverWord, "dravel", *conn.RwDB).value(), 0);
  EXPECT_EQ(AppliedIDs(conn.RwDB->Pool),
            (std::vector<std::string>{"1_initial.sql", "2.sql", "3.sql", "4.sql", "5.sql"}));
  const auto schema = CatalogueSchema(s, conn.RwDB->Pool);
  // Every table is compared even if an earlier one differs, and the failure message names the
  // table.
  for (const auto& [table, lines] : FinalSchema(s)) EXPECT_EQ(schema.at(table), lines) << table;
  // CatalogueSchema looks only at the tables it knows. This list of all tables would also reveal
  // one that a migration had created for a time and left behind.
  EXPECT_EQ(Rows(conn.RwDB->Pool,
                 s.driverWord == "postgres"
                     ? "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'"
                     : "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"),
            (std::vector<std::string>{"credentials", "encryption_keys", "external_ids", "gorp_migrations",
                                      "hashes_and_keks", "settings"}));
}

TEST_P(ServersTest, AnUnknownAppliedMigrationStopsTheRunFirst) {
  const Server& s = GetParam();
  auto conn = s.open(s.fresh(), false, 4).value();
  auto& db = conn.RwDB->Pool;
  // Creates the runner's own table by hand, so that the very first run already meets a record it
  // cannot match with one of its files.
  ASSERT_TRUE(db.ExecContext(kCtx,
                             "CREATE TABLE gorp_migrations (id varchar(255) NOT NULL PRIMARY KEY, applied_at "
                             "timestamp NULL)"));
  ASSERT_TRUE(db.ExecContext(kCtx, "INSERT INTO gorp_migrations (id) VALUES ('0_elsewhere.sql')"));
  auto r = ApplyMigrations(kCtx, s.driverWord, "", *conn.RwDB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "Unable to create migration plan because of 0_elsewhere.sql: unknown migration in database");
  // The foreign record is still the only one, so the run stopped at planning and applied none of
  // its own five migrations.
  EXPECT_EQ(AppliedIDs(db), std::vector<std::string>{"0_elsewhere.sql"});
}

// MySQL starts from the second layout and has a set "default": these two are PostgreSQL's.
TEST(PostgreSQLMigrations, FirstLayoutRowsMoveTheirScopeValuesAndKeepTheirTTL) {
  const Server& s = kPostgreSQL;
  auto conn = s.open(s.fresh(), false, 4).value();
  auto& db = conn.RwDB->Pool;
  // Only the first file is applied here, to get a database in the old layout that can be filled
  // with rows before the others run.
  auto first =
      platform::sql::migrate::Parse(
          "1_initial.sql",
          postgresql::Asset("internal/storage/sql/postgresql/migrations/dravel/1_initial.sql").value())
          .value();
  // The record goes to the same table gorp_migrations that ApplyMigrations reads, under the same
  // id, so the later run takes this migration as done.
  ASSERT_TRUE(platform::sql::migrate::Up(
      kCtx, db, std::vector{first},
      {.Table = "gorp_migrations", .Driver = "postgres", .Plan = platform::sql::migrate::Plan::kMissing}));
  const std::string tenant = "7d0c7c26-4a5b-4a8e-9d53-1c1e7b8e0a11";
  // The old layout, with dest_ columns and the textual identifier in id. After the migrations that
  // identifier is found in uuid_id, and id is a number.
  const std::string insert =
      "INSERT INTO credentials (id, tenant_id, dest_type, dest_value, dest_name, description, identity, ttl, "
      "created_at, updated_at, will_expire_at, secret) VALUES ($1, $2, $3, $4, $5, 'd', 'i', $6, 10, 20, 0, "
      "'s')";
  // The three rows take different paths. The dest_name of the tesslorn and generic rows becomes an
  // external id, leaving scope_value empty; that of the archive row becomes its scope_value. Only
  // this row has a ttl other than 0, so 600 in the result shows that the value was carried over.
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000001", tenant, "tesslorn", "",
                             "vault-1", 600));
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000002", tenant, "archive", "other",
                             "keep", 0));
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "aaaaaaaa-0000-0000-0000-000000000003", tenant, "generic",
                             "script", "sc", 0));
  auto applied = ApplyMigrations(kCtx, "postgres", "", *conn.RwDB);
  ASSERT_TRUE(applied) << applied.error().Message();
  // Four of the five, as the first is already recorded.
  EXPECT_EQ(*applied, 4);
  // The brackets make an empty scope_value visible as [] in the joined text. The version 0 and the
  // false are the defaults of columns the old layout rows were never given.
  EXPECT_EQ(Rows(db,
                 "SELECT uuid_id, scope_type, '[' || scope_value || ']', ttl, version, secret_autogen FROM "
                 "credentials"),
            (std::vector<std::string>{"aaaaaaaa-0000-0000-0000-000000000001 tesslorn [] 600 0 false",
                                      "aaaaaaaa-0000-0000-0000-000000000002 archive [keep] 0 0 false",
                                      "aaaaaaaa-0000-0000-0000-000000000003 generic [] 0 0 false"}));
  // The join goes over the new numeric id, so it also shows that the links point at the right
  // rows. The archive row is missing here because its name went into scope_value.
  EXPECT_EQ(
      Rows(db,
           "SELECT c.uuid_id, e.scope, e.id FROM external_ids e JOIN credentials c ON c.id = "
           "e.credentials_id"),
      (std::vector<std::string>{"aaaaaaaa-0000-0000-0000-000000000001 secret_hash!" + tenant + " vault-1",
                                "aaaaaaaa-0000-0000-0000-000000000003 secret_hash!" + tenant + " sc"}));
}

TEST(PostgreSQLMigrations, ASetTheDialectLacksAppliesNothing) {
  const Server& s = kPostgreSQL;
  auto conn = s.open(s.fresh(), false, 4).value();
  auto r = ApplyMigrations(kCtx, "postgres", "default", *conn.RwDB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Asset internal/storage/sql/postgresql/migrations/default not found");
  // Not even gorp_migrations exists: the missing set is noticed before anything is written to the
  // database.
  EXPECT_TRUE(
      Rows(conn.RwDB->Pool, "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public'")
          .empty());
}

// Every ServersTest body runs once per server. The generator puts the server's name into the
// test's name in place of an index, so a single server can be chosen with a filter.
INSTANTIATE_TEST_SUITE_P(Servers, ServersTest, ::testing::Values(kPostgreSQL, kMariaDB),
                         [](const auto& info) { return info.param.name; });

TEST(MariaDBMigrations, ScopeValuesOf670CharactersFitAnd671DoNot) {
  auto conn = kMariaDB.open(kMariaDB.fresh(), false, 4).value();
  auto& db = conn.RwDB->Pool;
  ASSERT_TRUE(ApplyMigrations(kCtx, "mysql", "", *conn.RwDB));
  // Both inserts below use this text and differ only in the identifier and the length of
  // scope_value, so the length is the only reason for the second to fail.
  const std::string insert =
      "INSERT INTO credentials (uuid_id, tenant_id, scope_type, scope_subtype, scope_value, description, "
      "identity, "
      "created_at, updated_at, secret) VALUES (?, 't', 'generic', 'x', ?, '', '', 1, 1, 's')";
  ASSERT_TRUE(db.ExecContext(kCtx, insert, "u670", std::string(670, 'v')));
  // The refusal comes from the server's strict mode; without it MariaDB would shorten the value to
  // fit and accept the row.
  EXPECT_FALSE(db.ExecContext(kCtx, insert, "u671", std::string(671, 'v')));
  // The number comes from the credentials table, which holds just the u670 row, as the longer one
  // was refused. With two rows this would insert the same scope and id twice and break the primary
  // key.
  ASSERT_TRUE(db.ExecContext(
      kCtx, "INSERT INTO external_ids (credentials_id, scope, id) SELECT id, 's', ? FROM credentials",
      std::string(670, 'e')));
  EXPECT_FALSE(db.ExecContext(
      kCtx, "INSERT INTO external_ids (credentials_id, scope, id) SELECT id, 's', ? FROM credentials",
      std::string(671, 'e')));
}

// MariaDB commits each schema change on its own, so a migration that fails in the middle cannot be
// rolled back and leaves part of its work. Running it again must then skip what is there and add
// the rest.
TEST(MariaDBMigrations, ARunCutShortHalfwayCompletesTheNextTime) {
  auto conn = kMariaDB.open(kMariaDB.fresh(), false, 4).value();
  auto& db = conn.RwDB->Pool;
  ASSERT_TRUE(ApplyMigrations(kCtx, "mysql", "", *conn.RwDB));
  // Taken from the undamaged database, so the repaired one is compared with what a complete run
  // really produced on this server.
  const auto final = CatalogueSchema(kMariaDB, db);
  // As a failure half-way through migration 4 leaves it: its first columns added, the rest not, and neither
  // it nor migration 5 recorded.
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP TABLE hashes_and_keks"));
  // Only part of migration 4 is undone: origin_uuid_id, for one, stays in the table, so the
  // repeated run meets columns that already exist next to some that are missing.
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP INDEX creds_origin_idx ON credentials"));
  ASSERT_TRUE(db.ExecContext(kCtx, "ALTER TABLE credentials DROP COLUMN origin_id"));
  // Without their records both count as not applied. The changes of migration 5 are not undone, so
  // it too runs against a schema that it has already altered.
  ASSERT_TRUE(db.ExecContext(kCtx, "DELETE FROM gorp_migrations WHERE id IN ('4.sql', '5.sql')"));
  auto applied = ApplyMigrations(kCtx, "mysql", "", *conn.RwDB);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_EQ(*applied, 2);
  EXPECT_EQ(CatalogueSchema(kMariaDB, db), final);
  // Migration 2 likewise, with its column there and its index not.
  ASSERT_TRUE(db.ExecContext(kCtx, "DROP INDEX creds_tag_idx ON credentials"));
  // This leaves a gap, with 3, 4 and 5 recorded and 2 not. The run must fill it and apply exactly
  // one migration, not assume that everything before the last record is done.
  ASSERT_TRUE(db.ExecContext(kCtx, "DELETE FROM gorp_migrations WHERE id = '2.sql'"));
  EXPECT_EQ(ApplyMigrations(kCtx, "mysql", "", *conn.RwDB).value(), 1);
  EXPECT_EQ(CatalogueSchema(kMariaDB, db), final);
}

}  // namespace
}  // namespace keshlin::storage::sql
