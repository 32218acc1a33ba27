// The credentials store's storage, opened through its factory, on SQLite and the run's PostgreSQL and
// MariaDB.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "keshlin/internal/dto/query.h"
#include "keshlin/internal/env/config.h"
#include "keshlin/internal/monitoring/tests/log_records.h"
#include "keshlin/internal/storage/factory.h"
#include "platform/sql/sql.h"
#include "sql/servers.h"

namespace keshlin::storage {
namespace {

using namespace std::chrono_literals;

const platform::Context kCtx = platform::Context::Background();
// Expiry arguments are given in whole seconds, and the "now" of a call as a time. Both count from
// this one number, so a case such as kNoon + 1 against kNoonTime + 500ms can be read off directly.
constexpr std::int64_t kNoon = 1'700'000'000;  // a whole second
const platform::Time kNoonTime = platform::Time{} + std::chrono::seconds(kNoon);

// One database the suite runs on. Tests branch on name. The two driver names are separate because
// the store and the test's own handle can need different ones: PostgreSQL is "postgres" in the
// settings but "pgx" for the raw client.
struct Backend {
  std::string name;
  std::string driverName;    // the configured driver
  std::string rawDriver;     // the client for the test's own handle
  std::string migrationSet;  // MariaDB runs the set "default"
};

const Backend kSQLite{"sqlite", "sqlite3", "sqlite3", ""};
const Backend kPostgreSQL{"postgresql", "postgres", "pgx", ""};
const Backend kMariaDB{"mariadb", "mysql", "mysql", "default"};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so a
// failure shows "sqlite" instead of the bytes of the struct. It must stay in the namespace of
// Backend.
void PrintTo(const Backend& b, std::ostream* os) {
  *os << b.name;
}

// Gives each test a newly migrated database of its own, seen from two sides: store_ is the storage
// under test, raw_ a plain client on the same database. Through raw_ the tests count rows, plant
// data and provoke failures without relying on the code they check.
class StorageTest : public ::testing::TestWithParam<Backend> {
 protected:
  // Builds the settings for the backend, lets the factory open and migrate the database, then
  // opens raw_ on it. If the factory fails, the assertion ends SetUp early; GoogleTest then skips
  // the test body but still runs TearDown.
  void SetUp() override {
    const Backend& b = GetParam();
    dir_ = std::filesystem::temp_directory_path() / sqltest::Unique("keshlin-storage");
    std::filesystem::create_directories(dir_);
    Settings settings;
    settings.Storage.DriverName = b.driverName;
    // The raw statements of the tests need the tables, and this migration at start is what creates
    // them. The log test also counts on its messages.
    settings.Storage.AutoMigrateUp = true;
    settings.Storage.MigrationsSourceDir = b.migrationSet;
    // Makes the factory log the connection string, which the log test needs to see that passwords
    // are masked in it.
    settings.Storage.LogConnectionString = true;
    settings.ServiceName = "credentials_store";
    std::string user, password;
    if (b.name == "sqlite") {
      // The store gets a bare file name and is handed dir_ as its directory, while the raw client
      // opens the full path. Both must end at the same file, or the counts would look at another
      // database.
      settings.Storage.DataSourceName = "creds.db";
      rawDSN_ = (dir_ / "creds.db").string();
    } else if (b.name == "postgresql") {
      rawDSN_ = sqltest::FreshPg(sqltest::Unique("keshst"));
      settings.Storage.DataSourceName = rawDSN_;
    } else {
      // The DSN has the form account@tcp(host)..., so find() stops at the "@" and the + 1 keeps
      // the text from "tcp(" on. Putting "nobody:wrong@" before it gives a DSN for the same server
      // with an account that differs from the one passed to the factory.
      rawDSN_ = sqltest::FreshMySQL(sqltest::Unique("keshst"));
      // The account of the setting gives way to the one of the environment.
      settings.Storage.DataSourceName = "nobody:wrong@" + rawDSN_.substr(rawDSN_.find("@tcp(") + 1);
      setenv("QUENLOR_CREDENTIALS_STORE_DB_USER", "test", 1);
      // The password holds "@", ":" and "/", which also separate the parts of a DSN, so an account
      // pasted in as plain text would be split in the wrong place.
      setenv("QUENLOR_CREDENTIALS_STORE_DB_PWD", "p@ss:w/rd", 1);
      const auto db = env::EnvironmentDatabaseCredentials();
      user = db.User;
      password = db.Password;
      // The variables belong to the whole process, so they are removed as soon as they have been
      // read, and the tests that run later do not inherit them.
      unsetenv("QUENLOR_CREDENTIALS_STORE_DB_USER");
      unsetenv("QUENLOR_CREDENTIALS_STORE_DB_PWD");
    }
    // Settings and account are kept so that a test can start the factory a second time on the same
    // database.
    settings_ = settings;
    user_ = user;
    password_ = password;
    // The account is empty except on MariaDB. log_ records this start, and
    // TheFactoryLogsMaskedAndMigratesOnce reads those records by position.
    auto opened = New(kCtx, dir_.string(), user, password, log_.Logger(), settings);
    ASSERT_TRUE(opened) << opened.error().Message();
    store_ = *opened;
    raw_ = platform::sql::Open(b.rawDriver, rawDSN_).value();
    // The listing test expects this "v3" as the version of each record it gets back.
    sctx_.Factory = dto::NewFactory("v3");
  }
  // Both handles are closed before the directory goes, because the SQLite file lies in it. store_
  // is null when SetUp stopped at its assertion, hence the check.
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
    (void)raw_.Close();
    std::filesystem::remove_all(dir_);
  }

  // Builds a record whose texts follow from its ID, so a test can state the expected value without
  // keeping the record: the identity of an object is "user of " plus its ID. UpdatedAt is five
  // seconds after CreatedAt so that mixing up the two would show. expires counts seconds since the
  // epoch; without it WillExpireAt is not set.
  static dto::CredentialsMetadata Meta(const std::string& id, const std::string& tenant,
                                       std::optional<std::int64_t> expires = std::nullopt,
                                       const std::string& tag = "") {
    dto::CredentialsMetadata m;
    m.Calculated = std::make_shared<dto::CredentialsCalculatedMetadata>();
    m.Calculated->ID = id;
    m.Calculated->TenantID = tenant;
    m.Calculated->TTL = 60;
    m.Calculated->CreatedAt = kNoonTime;
    m.Calculated->UpdatedAt = kNoonTime + 5s;
    if (expires) m.Calculated->WillExpireAt = platform::Time{} + std::chrono::seconds(*expires);
    m.Updatable = std::make_shared<dto::CredentialsUpdatableMetadata>();
    m.Updatable->Scope = {"generic", "login", "value of " + id};
    m.Updatable->Description = "about " + id;
    m.Updatable->Identity = "user of " + id;
    m.Updatable->Tag = tag;
    return m;
  }

  // The number fills the last group, padded to 12 digits: UUID(7) ends in "-000000000007". Text
  // order is therefore number order, and the number starts at offset 24, where the listing test
  // reads it back. The 36 characters and the terminator fit the buffer.
  static std::string UUID(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
    return buf;
  }

  // Stores m with the secret "sealed:" plus its ID, which the reading tests compare against.
  // m.Calculated must be set. A failed assertion here leaves only this helper, and the test goes
  // on.
  void Insert(const dto::CredentialsMetadata& m, std::optional<dto::ExternalID> e = std::nullopt,
              std::optional<RowID> origin = std::nullopt) {
    auto r = store_->InsertCredentials(kCtx, sctx_, m, e, "sealed:" + m.Calculated->ID, origin);
    ASSERT_TRUE(r) << r.error().Message();
  }

  // Gives the row number for an ID. No time is passed, so an expired object is found as well. A
  // miss marks the test as failed and returns 0.
  RowID Row(const std::string& id) {
    auto f = store_->FindCredentials(kCtx, sctx_, {id, nullptr}, std::nullopt);
    EXPECT_TRUE(f) << id;
    return f ? f->ID : 0;
  }

  // Writes a hash row past the store, so that reads and deletions can be tested without its own
  // insert. The KEK follows from the raw value: "raw-1" gets "kek of raw-1". The fixed parameters,
  // such as parallelism 2 and key size 32, are what the join test expects back.
  void AddHash(RowID row, const std::string& raw) {
    auto r = raw_.ExecContext(
        kCtx,
        Raw("INSERT INTO hashes_and_keks (credentials_id, hash_type, hash_raw_value, hash_salt, "
            "hash_salt_size, argon2_iterations, argon2_memory, argon2_parallelism, "
            "argon2_key_size, kek) VALUES (?, 'argon2i', ?, 'salt', 16, 3, 65536, 2, 32, ?)"),
        row, raw, "kek of " + raw);
    ASSERT_TRUE(r) << r.error().Message();
  }

  // Runs a query that yields one integer, mostly a row count. n starts at -1, a value that no
  // count can have, so a failed query does not pass for an empty table.
  std::int64_t Count(const std::string& query) {
    std::int64_t n = -1;
    auto r = raw_.QueryRowContext(kCtx, query).Scan(n);
    EXPECT_TRUE(r) << query << ": " << r.error().Message();
    return n;
  }

  // The test's own statements in the placeholders of the raw client.
  std::string Raw(std::string stmt) const {
    // pgx wants numbered placeholders: "VALUES (?, ?)" becomes "VALUES ($1, $2)". The replacement
    // does not look at quoting, so a statement passed here must not hold a question mark inside a
    // text literal.
    if (GetParam().rawDriver != "pgx") return stmt;
    std::string out;
    int n = 0;
    for (char ch : stmt) out += ch == '?' ? "$" + std::to_string(++n) : std::string(1, ch);
    return out;
  }

  // Addresses an object by external ID: the internal ID stays empty and the pair goes in the
  // second member. Lookups by internal ID do the reverse, with a null pointer there.
  static dto::InternalOrExternalID Ext(const std::string& id, const std::string& scope) {
    return {"", std::make_shared<dto::ExternalID>(dto::ExternalID{id, scope})};
  }

  std::filesystem::path dir_;
  std::string rawDSN_, user_, password_;
  Settings settings_;
  monitoring::testing::LogRecords log_;
  std::shared_ptr<Storage> store_;
  // Starts as an in-memory database so that the member is an open handle from construction on.
  // TearDown can then close it even if SetUp never got to replace it.
  platform::sql::DB raw_ = platform::sql::Open("sqlite3", ":memory:").value();
  storage::Context sctx_;
};

TEST_P(StorageTest, RowsAreWrittenAndReadAsTheirRecords) {
  auto m = Meta(UUID(1), "tenant-a");
  // The epoch itself, to show that a time of zero is stored as the number 0 and read back as a set
  // time. The raw query further down reads the column.
  m.Calculated->CreatedAt = platform::Time{};
  // Times are kept in whole seconds: the 900 ms are dropped, not rounded up, and the read expects
  // exactly kNoonTime + 3600s.
  m.Calculated->WillExpireAt = kNoonTime + 3600s + 900ms;
  m.Calculated->Version = 7;  // not written
  m.Calculated->SessionID = "sess-1";
  m.Calculated->SecretAutogenerated = true;
  Insert(m, dto::ExternalID{"ext-1", "scope-a"});

  dto::GetCredentialsOptions all{
      .IncludeSecret = true, .FillUpdatableMeta = true, .JoinHashAndKEK = "self", .IncludeJoinedKEK = true};
  auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, {UUID(1), nullptr}, all, std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  const auto& c = *got->Metadata.Calculated;
  EXPECT_EQ(c.ID, UUID(1));
  EXPECT_EQ(c.TenantID, "tenant-a");  // CHAR(36) on PostgreSQL: trimmed
  EXPECT_EQ(c.SessionID, "sess-1");
  // The test sets only a session ID, never this flag, and still expects it to be true in the
  // record read.
  EXPECT_TRUE(c.SessionBound);
  EXPECT_EQ(c.Version, 0);
  EXPECT_EQ(c.TTL, 60);
  EXPECT_EQ(c.CreatedAt, platform::Time{});
  EXPECT_EQ(c.UpdatedAt, kNoonTime + 5s);
  EXPECT_EQ(c.WillExpireAt, kNoonTime + 3600s);
  EXPECT_TRUE(c.SecretAutogenerated);
  EXPECT_EQ(got->Metadata.Updatable->Scope.Value, "value of " + UUID(1));
  EXPECT_EQ(got->Metadata.Updatable->Identity, "user of " + UUID(1));
  EXPECT_EQ(got->Metadata.Updatable->Tag, "");
  EXPECT_EQ(got->SealedSecret, "sealed:" + UUID(1));
  // Asking for the join on an object without a hash row is no error. The object must still come
  // back, with empty hash fields, so the join may not filter it out.
  EXPECT_EQ(got->Hash.Parameters.Type, "");  // no hash row
  EXPECT_EQ(got->Hash.Parameters.Argon2.Memory, 0u);
  EXPECT_EQ(got->KEK, "");
  // Count serves here to read a plain value: the table has one row, and its created_at must be 0.
  EXPECT_EQ(Count("SELECT created_at FROM credentials"), 0);

  // Without the updatable part and secret, GetCredentials and by external ID.
  auto plain = store_->GetCredentialsWithOptions(kCtx, sctx_, Ext("ext-1", "scope-a"), {}, std::nullopt);
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->ID, got->ID);
  // Updatable is dereferenced although its fill was not asked for, so the pointer must be set even
  // then, with empty fields behind it.
  EXPECT_EQ(plain->Metadata.Updatable->Description, "");
  EXPECT_EQ(plain->SealedSecret, "");
  // GetCredentials takes no options and includes the secret. Its time of noon lies before the
  // object's expiry an hour later.
  auto read = store_->GetCredentials(kCtx, sctx_, Ext("ext-1", "scope-a"), kNoonTime);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->SealedSecret, "sealed:" + UUID(1));

  auto found = store_->FindCredentials(kCtx, sctx_, Ext("ext-1", "scope-a"), std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ID, got->ID);
  EXPECT_EQ(found->TenantID, "tenant-a");
  EXPECT_EQ(found->SessionID, "sess-1");
  EXPECT_EQ(found->TTL, 60);

  // The join option is free text, so an unknown word must be refused with a message that names it,
  // not be treated as no join.
  auto bad = store_->GetCredentialsWithOptions(kCtx, sctx_, {UUID(1), nullptr}, {.JoinHashAndKEK = "other"},
                                               std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "invalid join hash and kek option: other");
}

TEST_P(StorageTest, AnExistingIDKeepsItsRowAndGetsTheGivenExternalID) {
  Insert(Meta(UUID(1), "tenant-a"), dto::ExternalID{"ext-1", "s"});
  auto again = Meta(UUID(1), "tenant-b");
  again.Updatable->Description = "changed";
  // Inserting a known ID succeeds but changes nothing in the row: tenant and description stay
  // those of the first call. Only the new external ID is added, and the lookup by "ext-2" below
  // proves that it points to the old row.
  Insert(again, dto::ExternalID{"ext-2", "s"});
  Insert(again, dto::ExternalID{"ext-2", "s"});  // the same pair on the same row changes nothing

  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 1);
  auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, Ext("ext-2", "s"), {.FillUpdatableMeta = true},
                                               std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Metadata.Calculated->ID, UUID(1));
  EXPECT_EQ(got->Metadata.Calculated->TenantID, "tenant-a");
  EXPECT_EQ(got->Metadata.Updatable->Description, "about " + UUID(1));

  // An external ID of another object: nothing of the new object is kept.
  auto conflict = store_->InsertCredentials(kCtx, sctx_, Meta(UUID(2), "tenant-a"),
                                            dto::ExternalID{"ext-1", "s"}, "x", std::nullopt);
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().SameAs(ErrItemsConflict)) << conflict.error().Message();
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 1);
  // No object has this row number, yet the answer must be the conflict, since the pair is already
  // taken by another row.
  auto attach = store_->InsertExternalID(kCtx, sctx_, Row(UUID(1)) + 1000, {"ext-1", "s"});
  ASSERT_FALSE(attach);
  EXPECT_TRUE(attach.error().SameAs(ErrItemsConflict)) << attach.error().Message();
}

TEST_P(StorageTest, ExpiryAndNotFoundRules) {
  Insert(Meta(UUID(1), "t", kNoon));
  Insert(Meta(UUID(2), "t"));
  // Expiry is exclusive: an object that expires at kNoon is found one second earlier and gone at
  // kNoon itself. Without an expiry it is found at any later time, here 10000 hours on. An expired
  // object and an unknown ID give the same error.
  struct Case {
    std::string id;
    platform::Time now;
    bool found;
  } cases[] = {
      {UUID(1), kNoonTime - 1s, true},
      {UUID(1), kNoonTime, false},
      {UUID(2), kNoonTime + 10000h, true},
      {UUID(3), kNoonTime, false},
  };
  for (const auto& c : cases) {
    auto f = store_->FindCredentials(kCtx, sctx_, {c.id, nullptr}, c.now);
    auto g = store_->GetCredentials(kCtx, sctx_, {c.id, nullptr}, c.now);
    EXPECT_EQ(f.has_value(), c.found) << c.id;
    EXPECT_EQ(g.has_value(), c.found) << c.id;
    if (!c.found) {
      EXPECT_TRUE(f.error().SameAs(ErrItemNotFound)) << f.error().Message();
      EXPECT_TRUE(g.error().SameAs(ErrItemNotFound)) << g.error().Message();
    }
  }
  // Without a time the expiry is not looked at, so the expired object is still there. Row depends
  // on this below.
  EXPECT_TRUE(store_->FindCredentials(kCtx, sctx_, {UUID(1), nullptr}, std::nullopt));

  // Only two objects were inserted, the second one last, so a number 1000 above its row belongs to
  // no object.
  const RowID missing = Row(UUID(2)) + 1000;
  // A change or deletion that hits no row must say so instead of succeeding silently. The last two
  // calls name existing objects, so it is the unknown external ID that makes them fail.
  const platform::Result<void> outcomes[] = {
      store_->UpdateCredentialsDescription(kCtx, sctx_, missing, "d", kNoonTime),
      store_->UpdateCredentialsIdentityAndSecretAndHashAndKEK(kCtx, sctx_, missing, "i", "s", std::nullopt,
                                                              "", kNoonTime),
      store_->DeleteCredentials(kCtx, sctx_, missing),
      store_->DeleteExternalID(kCtx, sctx_, Row(UUID(2)), {"none", "s"}),
      store_->MoveExternalID(kCtx, sctx_, Row(UUID(2)), Row(UUID(1)), {"none", "s"}),
  };
  for (const auto& r : outcomes) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().SameAs(ErrItemNotFound)) << r.error().Message();
  }
  // An object without external IDs and hash row.
  EXPECT_TRUE(store_->DeleteCredentials(kCtx, sctx_, Row(UUID(2))));
  // The remaining row is the expired object: expiry hides it from reads with a time but does not
  // delete it.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 1);
}

TEST_P(StorageTest, ChangesAndTheOriginalsHashRow) {
  Insert(Meta(UUID(1), "t"), dto::ExternalID{"e1", "s"});
  const RowID origin = Row(UUID(1));
  AddHash(origin, "raw-1");
  auto derived = Meta(UUID(2), "t");
  derived.Calculated->OriginID = UUID(1);
  // The origin is given twice: as an ID in the metadata and as a row number in the argument. The
  // derived object gets no hash row of its own.
  Insert(derived, std::nullopt, origin);

  // "original" joins the hash row of the origin instead of the object's own. UUID(2) has none, so
  // finding "raw-1" proves that the join went through the origin.
  const dto::GetCredentialsOptions viaOrigin{.IncludeSecret = true,
                                             .FillUpdatableMeta = true,
                                             .JoinHashAndKEK = "original",
                                             .IncludeJoinedKEK = true};
  auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, {UUID(2), nullptr}, viaOrigin, std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Metadata.Calculated->OriginID, UUID(1));
  EXPECT_EQ(got->Hash.RawValue, "raw-1");
  EXPECT_EQ(got->Hash.Parameters.Type, "argon2i");
  EXPECT_EQ(got->Hash.Parameters.Argon2.Parallelism, 2);
  EXPECT_EQ(got->Hash.Parameters.Argon2.KeySize, 32u);
  EXPECT_EQ(got->KEK, "kek of raw-1");

  dto::Hash hash;
  hash.Parameters.Type = "argon2id";
  hash.Parameters.Salt = "salt-2";
  hash.Parameters.SaltSize = 8;
  hash.Parameters.Argon2 = {4, 1024, 1, 16};
  hash.RawValue = "raw-2";
  // One call replaces identity, secret, hash and KEK, and the time passed becomes UpdatedAt. The
  // description change after it is made on the other object with another time, so a write to the
  // wrong row would show in either check.
  ASSERT_TRUE(store_->UpdateCredentialsIdentityAndSecretAndHashAndKEK(
      kCtx, sctx_, origin, "new-user", "sealed-2", hash, "kek-2", kNoonTime + 60s));
  ASSERT_TRUE(store_->UpdateCredentialsDescription(kCtx, sctx_, Row(UUID(2)), "new text", kNoonTime + 90s));
  auto self = store_->GetCredentialsWithOptions(
      kCtx, sctx_, {UUID(1), nullptr},
      {.IncludeSecret = true, .FillUpdatableMeta = true, .JoinHashAndKEK = "self", .IncludeJoinedKEK = true},
      std::nullopt);
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Metadata.Updatable->Identity, "new-user");
  EXPECT_EQ(self->SealedSecret, "sealed-2");
  EXPECT_EQ(self->Metadata.Calculated->UpdatedAt, kNoonTime + 60s);
  EXPECT_EQ(self->Hash.RawValue, "raw-2");
  EXPECT_EQ(self->Hash.Parameters.Argon2.Memory, 1024u);
  EXPECT_EQ(self->KEK, "kek-2");
  auto desc = store_->GetCredentialsWithOptions(kCtx, sctx_, {UUID(2), nullptr}, {.FillUpdatableMeta = true},
                                                std::nullopt);
  EXPECT_EQ(desc->Metadata.Updatable->Description, "new text");
  EXPECT_EQ(desc->Metadata.Calculated->UpdatedAt, kNoonTime + 90s);

  // A hash-row update that fails changes neither the secret nor the hash.
  if (GetParam().name == "sqlite") {
    // SQLite does not enforce declared text lengths, so an overlong value would be accepted there.
    // A trigger that aborts updates of the hash table forces the failure instead. It acts only on
    // updates and leaves the deletions at the end alone.
    ASSERT_TRUE(raw_.ExecContext(kCtx,
                                 "CREATE TRIGGER refuse BEFORE UPDATE ON hashes_and_keks "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  } else {
    hash.Parameters.Type = std::string(200, 'x');  // longer than the column
  }
  auto failed = store_->UpdateCredentialsIdentityAndSecretAndHashAndKEK(
      kCtx, sctx_, origin, "other", "sealed-3", hash, "kek-3", kNoonTime + 120s);
  ASSERT_FALSE(failed);
  // The prefix shows that the hash step is what failed. The secret belongs to the same call, so
  // "sealed-2" still being there afterwards means that both writes stand or fall together.
  EXPECT_THAT(failed.error().Message(), ::testing::StartsWith("update credentials hash and kek: "));
  auto kept = store_->GetCredentialsWithOptions(
      kCtx, sctx_, {UUID(1), nullptr},
      {.IncludeSecret = true, .JoinHashAndKEK = "self", .IncludeJoinedKEK = true}, std::nullopt);
  EXPECT_EQ(kept->SealedSecret, "sealed-2");
  EXPECT_EQ(kept->Hash.RawValue, "raw-2");

  // Deleting removes the object's external IDs and hash row with it.
  ASSERT_TRUE(store_->DeleteCredentials(kCtx, sctx_, Row(UUID(2))));
  ASSERT_TRUE(store_->DeleteCredentials(kCtx, sctx_, origin));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM external_ids"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM hashes_and_keks"), 0);
}

// Nine external IDs on one object, read four at a time, must give pages of 4, 4 and 1 in either
// direction, without a gap or a repeat.
TEST_P(StorageTest, ExternalIDsPageInBothDirections) {
  Insert(Meta(UUID(1), "t"));
  Insert(Meta(UUID(2), "t"));
  const RowID row = Row(UUID(1));
  std::vector<std::string> all;
  for (const std::string scope : {"b", "a", "c"}) {
    for (const std::string id : {"2", "10", "1"}) {
      ASSERT_TRUE(store_->InsertExternalID(kCtx, sctx_, row, {id, scope}));
      all.push_back(id + "@" + scope);
    }
  }
  ASSERT_TRUE(store_->InsertExternalID(kCtx, sctx_, row, {"1", "a"}));  // again: no change
  // Belongs to another object and must not turn up in the pages, although its scope "b" lies in
  // the middle of the listed ones.
  ASSERT_TRUE(store_->InsertExternalID(kCtx, sctx_, Row(UUID(2)), {"0", "b"}));

  for (const bool descending : {false, true}) {
    std::vector<std::string> expected = all;
    // The expected order is scope first, then ID, both compared as text, so "10" comes before "2".
    // Ascending, the first page is 1@a, 10@a, 2@a, 1@b.
    std::ranges::sort(expected, [](const std::string& l, const std::string& r) {
      auto split = [](const std::string& s) {
        const auto at = s.find('@');
        return std::pair(s.substr(at + 1), s.substr(0, at));
      };
      return split(l) < split(r);
    });
    if (descending) std::ranges::reverse(expected);

    dto::QueryValues q{{"limit", {"4"}}};
    if (descending) q["order"] = {"desc(id)"};
    std::vector<std::vector<std::string>> pages;
    std::vector<dto::Cursors> cursors;
    // The loop normally ends at the empty fourth page. The bound keeps a cursor that does not
    // advance from looping for ever.
    for (int guard = 0; guard < 10; ++guard) {
      auto spec = dto::ParseExternalIDsQuerySpec(q);
      ASSERT_TRUE(spec) << spec.error().Message();
      auto page = store_->ListExternalIDs(kCtx, sctx_, row, *spec);
      ASSERT_TRUE(page) << page.error().Message();
      if (page->empty()) break;
      std::vector<std::string> texts;
      for (const auto& e : *page) texts.push_back(e.ToString());
      pages.push_back(texts);
      cursors.push_back(dto::FormatExternalIDsPageTokens(*spec, texts).value());
      // Only the cursor goes into the next query. Limit and direction are not repeated, so the
      // token has to carry them; if it did not, the page sizes or the descending order below would
      // be wrong.
      q = {{"after", {cursors.back().After}}};
    }
    std::vector<std::string> joined;
    for (const auto& p : pages) joined.insert(joined.end(), p.begin(), p.end());
    EXPECT_EQ(joined, expected) << "descending " << descending;
    // Has to be a fatal assertion, because the lines after it index the third page and its
    // cursors.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].size(), 1u);

    // Back from the last page: each "before" cursor gives the previous page as it was.
    auto back = dto::ParseExternalIDsQuerySpec({{"before", {cursors[2].Before}}}).value();
    // A "before" page must come in the listing's own order and be the one next to the cursor:
    // ascending it is 10@b, 2@b, 1@c, 10@c again, not the first page and not reversed.
    auto second = store_->ListExternalIDs(kCtx, sctx_, row, back).value();
    std::vector<std::string> texts;
    for (const auto& e : second) texts.push_back(e.ToString());
    EXPECT_EQ(texts, pages[1]);
  }

  // Detaching and moving.
  ASSERT_TRUE(store_->MoveExternalID(kCtx, sctx_, row, Row(UUID(2)), {"10", "b"}));
  ASSERT_TRUE(store_->DeleteExternalID(kCtx, sctx_, row, {"2", "b"}));
  auto moved = store_->FindCredentials(kCtx, sctx_, Ext("10", "b"), std::nullopt);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->ID, Row(UUID(2)));
  EXPECT_FALSE(store_->FindCredentials(kCtx, sctx_, Ext("2", "b"), std::nullopt));
  // The pair exists on the source, so here it is the missing target that fails. The error carries
  // the step's prefix.
  auto toNowhere = store_->MoveExternalID(kCtx, sctx_, row, row + 1000, {"1", "b"});
  ASSERT_FALSE(toNowhere);
  EXPECT_THAT(toNowhere.error().Message(), ::testing::StartsWith("move external ID: "));
}

TEST_P(StorageTest, BulkDeletionsRemoveTheObjectsWithTheirRows) {
  int n = 0;
  // Each call creates one row in each of the three tables, numbered alike, so after any deletion
  // the three counts must agree. A table with a higher count would have kept rows of a deleted
  // object.
  auto add = [&](const std::string& tenant, std::optional<std::int64_t> expires) {
    ++n;
    Insert(Meta(UUID(n), tenant, expires), dto::ExternalID{"e" + std::to_string(n), "s"});
    AddHash(Row(UUID(n)), "raw" + std::to_string(n));
  };
  add("doomed", std::nullopt);  // 1
  add("doomed", kNoon + 100);   // 2
  add("kept", std::nullopt);    // 3
  add("kept", kNoon);           // 4: expired at noon
  add("kept", kNoon - 50);      // 5: expired
  add("kept", kNoon + 1);       // 6

  ASSERT_TRUE(store_->DeleteTenantCredentials(kCtx, sctx_, "doomed"));
  // A tenant without objects is not an error, unlike deleting a single object that does not exist.
  ASSERT_TRUE(store_->DeleteTenantCredentials(kCtx, sctx_, "nobody"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM external_ids"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM hashes_and_keks"), 4);

  // Half a second past noon must remove objects 4 and 5 but not 6, which expires at kNoon + 1;
  // rounding the time up would take it too. The second call finds nothing left to delete and still
  // succeeds.
  ASSERT_TRUE(store_->DeleteExpiredCredentials(kCtx, sctx_, kNoonTime + 500ms));
  ASSERT_TRUE(store_->DeleteExpiredCredentials(kCtx, sctx_, kNoonTime));
  for (int i : {3, 6}) {
    auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, Ext("e" + std::to_string(i), "s"),
                                                 {.JoinHashAndKEK = "self"}, std::nullopt);
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(got->Hash.RawValue, "raw" + std::to_string(i));
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM external_ids"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM hashes_and_keks"), 2);
}

TEST_P(StorageTest, ListingFiltersOrdersAndPages) {
  // Five listed objects of tenant a, one of b, one of c; one internal and one expired left out.
  struct Obj {
    int n;
    std::string tenant, subtype, description;
    std::int64_t created;
    std::optional<std::int64_t> expires;
    std::string tag;
  } objs[] = {
      {1, "a", "login", "delta", kNoon + 3, std::nullopt, ""},
      {2, "a", "token", "alpha", kNoon + 1, std::nullopt, ""},
      {3, "a", "login", "echo", kNoon + 5, kNoon + 10, ""},
      {4, "a", "login", "bravo", kNoon + 2, std::nullopt, "internal"},
      {5, "a", "token", "charlie", kNoon + 4, kNoon, ""},
      {6, "b", "login", "foxtrot", kNoon + 6, std::nullopt, "other"},
      {7, "c", "login", "golf", kNoon + 7, std::nullopt, ""},
      {8, "a", "login", "hotel", kNoon + 8, std::nullopt, ""},
  };
  for (const auto& o : objs) {
    auto m = Meta(UUID(o.n), o.tenant, o.expires, o.tag);
    m.Updatable->Scope.SubType = o.subtype;
    m.Updatable->Description = o.description;
    m.Calculated->CreatedAt = platform::Time{} + std::chrono::seconds(o.created);
    Insert(m);
  }
  // Lists one page and returns the object numbers with the cursors of that page. It uses EXPECT
  // because the fatal assertions cannot be used in a function that returns a value.
  auto list = [&](std::vector<std::string> tenants, dto::QueryValues q) {
    auto spec = dto::ParseCredentialsQuerySpec(q);
    EXPECT_TRUE(spec) << spec.error().Message();
    auto page = store_->ListCredentials(kCtx, sctx_, tenants, *spec, kNoonTime + 1s);
    EXPECT_TRUE(page) << page.error().Message();
    std::vector<int> ns;
    for (const auto& m : *page) {
      EXPECT_EQ(m.MarshalUnmarshalVersion, "v3");
      // Offset 24 is where UUID() puts the number: "000000000008" is read as 8.
      ns.push_back(std::stoi(m.Calculated->ID.substr(24)));
    }
    // Also runs for an empty page, so formatting its tokens must succeed too.
    return std::pair(ns, dto::FormatCredentialsPageTokens(*spec, *page).value());
  };
  // For tenant a, objects 1, 2, 3 and 8 remain. By description that is alpha, delta, echo, hotel,
  // so 2, 1, 3, 8. In the last case the update times are all equal, so the ID has to break the
  // tie, giving 1, 2.
  struct Case {
    std::vector<std::string> tenants;
    dto::QueryValues query;
    std::vector<int> expected;
  } cases[] = {
      {{"a"}, {}, {1, 2, 3, 8}},
      {{"a", "b", "c"}, {}, {1, 2, 3, 6, 7, 8}},
      {{"a"}, {{"scope_subtype", {"login"}}}, {1, 3, 8}},
      {{"a"}, {{"scope_subtype", {"login"}}, {"scope_type", {"generic"}}}, {1, 3, 8}},
      {{"a"}, {{"scope_type", {"nothing"}}}, {}},
      {{"a"}, {{"order", {"desc(id)"}}}, {8, 3, 2, 1}},
      {{"a"}, {{"order", {"description"}}}, {2, 1, 3, 8}},
      {{"a"}, {{"order", {"desc(created_at)"}}}, {8, 3, 1, 2}},
      {{"a"}, {{"order", {"updated_at"}}, {"limit", {"2"}}}, {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(list(c.tenants, c.query).first, c.expected);

  // Cursors both ways over the tenants a, b and c by description: 2 1 3 | 6 7 8.
  auto [first, firstCursors] = list({"a", "b", "c"}, {{"order", {"description"}}, {"limit", {"3"}}});
  EXPECT_EQ(first, (std::vector<int>{2, 1, 3}));
  // Order and limit come from the cursor, but the tenants are passed again with each call.
  auto [second, secondCursors] = list({"a", "b", "c"}, {{"after", {firstCursors.After}}});
  EXPECT_EQ(second, (std::vector<int>{6, 7, 8}));
  EXPECT_EQ(list({"a", "b", "c"}, {{"before", {secondCursors.Before}}}).first, first);
  EXPECT_TRUE(list({"a", "b", "c"}, {{"after", {secondCursors.After}}}).first.empty());
}

TEST_P(StorageTest, TheFactoryLogsMaskedAndMigratesOnce) {
  std::vector<std::string> messages;
  // These are the records of the start in SetUp. The checks below go by position, so a new message
  // of the factory before the fifth one shifts them.
  for (const auto& r : log_.Records()) messages.push_back(r["msg"]);
  const Backend& b = GetParam();
  ASSERT_GE(messages.size(), 5u);
  EXPECT_THAT(messages[0],
              ::testing::StartsWith("Trying to reparse connection string for: " + b.driverName + ", '"));
  EXPECT_THAT(messages[1], ::testing::StartsWith("Trying to create storage for: " + b.driverName + ", '"));
  EXPECT_EQ(messages[2],
            "Starting auto-migration of storage for " + b.driverName + ", '" + b.migrationSet + "'...");
  // The expression must match the whole message, so this accepts one to nine migrations. A tenth
  // one needs a wider pattern.
  EXPECT_THAT(messages[3], ::testing::MatchesRegex("All migrations successfully applied: [1-9]"));
  EXPECT_EQ(messages[4], "logSQL: false, sqlMetrics: false");
  // Neither the password in the setting nor the one passed separately may show up in a message,
  // whatever the masking of the DSN looks like.
  for (const auto& m : messages) {
    EXPECT_EQ(m.find("wrong"), std::string::npos) << m;
    EXPECT_EQ(m.find("p@ss:w/rd"), std::string::npos) << m;
  }
  if (b.name == "mariadb") {
    EXPECT_THAT(messages[0], ::testing::HasSubstr("'nobody:*****@tcp("));
    EXPECT_THAT(messages[1],
                ::testing::HasSubstr("'nobody:*****@tcp("));  // logged before the account is replaced
  }
  // The type is built from the configured driver: on PostgreSQL it is "sql.postgres", not the
  // "pgx" of the raw client.
  EXPECT_EQ(store_->Type(), "sql." + b.driverName);

  // A second start applies nothing; an unknown set stops it with its text.
  monitoring::testing::LogRecords again;
  // Runs on the database that store_ still has open and logs to its own records, so index 3 is
  // again the migration message, now with the count 0.
  auto second = New(kCtx, dir_.string(), user_, password_, again.Logger(), settings_);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(again.Records()[3]["msg"], "All migrations successfully applied: 0");
  EXPECT_TRUE((*second)->Close());
  Settings unknown = settings_;
  unknown.Storage.MigrationsSourceDir = "nosuch";
  auto failed = New(kCtx, dir_.string(), user_, password_, nullptr, unknown);
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().Message(), ::testing::MatchesRegex("migration of storage failed: .*nosuch.*, "
                                                                "successful migrations: 0"));
}

TEST_P(StorageTest, AnObjectHasOneHashRow) {
  Insert(Meta(UUID(1), "tenant-a"));
  const RowID row = Row(UUID(1));
  dto::Hash hash;
  hash.Parameters = {.Type = "argon2id", .Salt = "c2FsdA==", .SaltSize = 16};
  hash.Parameters.Argon2 = {.Iterations = 3, .Memory = 65536, .Parallelism = 2, .KeySize = 32};
  hash.RawValue = "raw";
  ASSERT_TRUE(store_->InsertCredentialsHashAndKEK(kCtx, sctx_, row, hash, "kek-1"));
  // The second insert for the same object must be refused, not replace the row: the read below
  // still expects "kek-1".
  auto again = store_->InsertCredentialsHashAndKEK(kCtx, sctx_, row, hash, "kek-2");
  ASSERT_FALSE(again);
  EXPECT_TRUE(platform::Is(again.error(), ErrItemsConflict)) << again.error().Message();

  dto::GetCredentialsOptions joined{.JoinHashAndKEK = "self", .IncludeJoinedKEK = true};
  auto got = store_->GetCredentialsWithOptions(kCtx, sctx_, {UUID(1), nullptr}, joined, std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Hash.Parameters.Type, "argon2id");
  EXPECT_EQ(got->Hash.Parameters.Argon2.Memory, 65536u);
  EXPECT_EQ(got->Hash.Parameters.Argon2.Parallelism, 2);
  EXPECT_EQ(got->Hash.RawValue, "raw");
  EXPECT_EQ(got->KEK, "kek-1");
  // A row id without an object breaks the foreign key: an ordinary failure, not a conflict.
  auto orphan = store_->InsertCredentialsHashAndKEK(kCtx, sctx_, row + 1000, hash, "kek");
  if (!orphan) {
    EXPECT_FALSE(platform::Is(orphan.error(), ErrItemsConflict));
    EXPECT_THAT(orphan.error().Message(), ::testing::StartsWith("insert credentials hash and kek: "));
  }
}

// A creation without an external ID: an existing ID keeps its row; on PostgreSQL a row the database refuses
// leaves nothing, and a row committed by another creation while this one waited on it is found.
TEST_P(StorageTest, ACreationFindsTheExistingRowOrWritesNothing) {
  Insert(Meta(UUID(1), "tenant-a"));
  const RowID first = Row(UUID(1));
  auto again = Meta(UUID(1), "tenant-b");
  again.Updatable->Description = "changed";
  // The same ID as before, this time without an external ID: the call succeeds, and the row number
  // and tenant stay those of the first creation.
  Insert(again);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 1);
  auto kept = store_->FindCredentials(kCtx, sctx_, {UUID(1), nullptr}, std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ID, first);
  EXPECT_EQ(kept->TenantID, "tenant-a");

  // SQLite keeps text of any length, and MariaDB's ignoring insert cuts it to the column.
  if (GetParam().name != "postgresql") return;
  // The tag of 33 characters does not fit its column on PostgreSQL. The database's refusal must
  // reach the caller as an insert error and not be taken for an ID that already exists.
  auto refused = store_->InsertCredentials(
      kCtx, sctx_, Meta(UUID(2), "t", std::nullopt, std::string(33, 'x')), std::nullopt, "x", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(), ::testing::StartsWith("insert credentials: "));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 1);
  // This transaction stays open with the row of UUID(3) written but not committed. A creation of
  // the same ID cannot tell yet whether the row will exist, so PostgreSQL makes it wait.
  auto other = raw_.BeginTx(kCtx);
  ASSERT_TRUE(other) << other.error().Message();
  ASSERT_TRUE(other->ExecContext(
      kCtx,
      "INSERT INTO credentials (uuid_id, tenant_id, scope_type, scope_subtype, scope_value, description, "
      "identity, created_at, updated_at, secret) VALUES ($1, 'tenant-other', 'generic', 'login', 'v', "
      "'', '', 0, 0, 'sealed')",
      UUID(3)));
  platform::Result<void> created;
  std::atomic<bool> done = false;
  // The creation blocks until the transaction ends, so it needs a thread of its own. Its result is
  // read only after join(), which makes the plain variable usable here; done is atomic because the
  // loop reads it while the thread runs.
  std::thread creation([&] {
    created =
        store_->InsertCredentials(kCtx, sctx_, Meta(UUID(3), "tenant-b"), std::nullopt, "x", std::nullopt);
    done = true;
  });
  // Until the creation waits on the open row.
  while (!done &&
         Count("SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT l.granted "
               "AND a.datname = current_database()") == 0) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(other->Commit());
  creation.join();
  // After the commit the waiting insert meets the finished row. It must then succeed and leave
  // that row as it is, so the tenant stays "tenant-other" and the count is 2: UUID(1) and UUID(3).
  ASSERT_TRUE(created) << created.error().Message();
  auto theirs = store_->FindCredentials(kCtx, sctx_, {UUID(3), nullptr}, std::nullopt);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->TenantID, "tenant-other");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM credentials"), 2);
}

// Runs each test once per backend and uses the backend's name as the suffix of the test name.
// GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StorageTest, ::testing::Values(kSQLite, kPostgreSQL, kMariaDB),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keshlin::storage
