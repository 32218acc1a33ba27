// Cases of the connector's storage and registration repository, run on every database kind: each test binary
// instantiates them with an opener of a fresh database.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "platform/sql/drivers/errors.h"
#include "platform/sql/migrate.h"
#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/storage/storage.h"
#include "skelmar/skelmartest/discard.h"

namespace quorvane::ds::storage::testing {

using namespace std::chrono_literals;
namespace qs = quorvane::storage;

// One database kind to run the cases on. fresh must give a different database at each call, since
// a single test may ask for several.
struct Database {
  std::string name;
  // The settings of a new, empty database.
  std::function<brivant::Config()> fresh;
};

// The name becomes the end of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
inline std::string PrintDatabase(const ::testing::TestParamInfo<Database>& info) {
  return info.param.name;
}

// GoogleTest makes a new fixture for each test, so no rows carry over from one to the next. The
// config is kept so that a test can close the storage and open the same database again.
class RepositoryCases : public ::testing::TestWithParam<Database> {
 protected:
  platform::Context ctx = platform::Context::Background();
  brivant::Config config;
  std::shared_ptr<qs::Storage> storage;
  std::shared_ptr<Repository> repo;

  void SetUp() override {
    config = GetParam().fresh();
    // Opening also applies the migrations, so every test starts with the full schema and no rows.
    auto s = qs::Open(ctx, {.DB = config});
    ASSERT_TRUE(s) << s.error().Message();
    storage = *s;
    repo = NewRepository(storage);
  }
  void TearDown() override {
    // The storage is null when opening failed or when a test has closed and reset it itself.
    if (storage) (void)storage->Close();
  }
  // The helpers and expectations here know two dialects: any driver other than pgx is treated as
  // SQLite.
  bool Postgres() const { return storage->DriverName() == "pgx"; }

  // Both catalogues also list indexes the database makes by itself, such as those behind primary
  // keys, so callers look for names and do not compare the whole set.
  std::set<std::string> Indexes() {
    const std::string q = Postgres() ? "SELECT indexname FROM pg_indexes WHERE schemaname = 'public'"
                                     : "SELECT name FROM sqlite_master WHERE type = 'index'";
    auto rows = storage->DB().QueryContext(ctx, q).value();
    std::set<std::string> out;
    while (rows.Next()) {
      std::string n;
      EXPECT_TRUE(rows.Scan(n));
      out.insert(n);
    }
    return out;
  }
  // A failed assertion here marks the test as failed but returns only from this helper; the test
  // body goes on.
  void Exec(const std::string& text) {
    auto r = storage->DB().ExecContext(ctx, text);
    ASSERT_TRUE(r) << text << ": " << r.error().Message();
  }
  // The timeout has a broken second on purpose, to show what storing whole seconds does to it. The
  // fields that may be empty are filled, so a column lost on the way would show.
  static model::SaveDSRequest Request(std::string fqdn = "corp.example") {
    return {.FQDN = std::move(fqdn),
            .Controller = "dc1.corp.example",
            .DS = model::DS::kSamba,
            .CredID = "4b0e3c8a-0f61-4a8e-9d1b-3f4f2e6c7a10",
            .Port = 636,
            .UseSSL = true,
            .Timeout = 2900ms,
            .RootCACredID = "ca-1",
            .InsecureSkipVerify = true,
            .ServerName = "dc1"};
  }
};

// Checks that opening an empty database applies the complete migration list and builds the indexes
// that the uniqueness rules rest on.
TEST_P(RepositoryCases, SchemaFromEmpty) {
  const std::string folder = qs::MigrationFolder(storage->DriverName()).value();
  auto set = platform::sql::migrate::Load(qs::MigrationFiles(), folder).value();
  auto applied =
      platform::sql::migrate::Applied(ctx, storage->DB(), {.Driver = storage->DriverName()}).value();
  EXPECT_EQ(applied.size(), set.size());
  // The two folders split the schema into different numbers of steps; a new migration changes the
  // count for its folder here.
  EXPECT_EQ(set.size(), Postgres() ? 5u : 3u);
  const auto idx = Indexes();
  for (const char* name :
       {"ds_registrations_external_id_idx", "ds_registrations_created_at_idx",
        "replication_rules_external_id_idx", "replication_rules_object_id_object_fqdn_idx"}) {
    EXPECT_TRUE(idx.contains(name)) << name;
  }
  // Opening again applies nothing and keeps the rows.
  ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request()));
  (void)storage->Close();
  storage = qs::Open(ctx, {.DB = config}).value();
  // The earlier repository still holds the closed storage, so a new one is needed over the
  // reopened one.
  repo = NewRepository(storage);
  EXPECT_TRUE(repo->LastDS(ctx, nullptr));
}

// Brings a new database to each shorter start of the migration list and lets Open do the rest.
// With three migrations k is 1 and 2: version 1 gets two more steps, version 2 gets one.
TEST_P(RepositoryCases, FromEachOlderVersion) {
  const std::string folder = qs::MigrationFolder(storage->DriverName()).value();
  auto set = platform::sql::migrate::Load(qs::MigrationFiles(), folder).value();
  (void)storage->Close();
  // Keeps TearDown from closing the storage a second time.
  storage.reset();
  for (std::size_t k = 1; k < set.size(); ++k) {
    auto cfg = GetParam().fresh();
    {
      // Connects below the storage layer, because qs::Open would apply all migrations at once.
      auto db = brivant::Brivant::New(ctx, cfg).value();
      // Takes the first k migrations; for k = 2 these are the elements 0 and 1.
      const std::vector<platform::sql::migrate::Migration> older(set.begin(), set.begin() + k);
      ASSERT_EQ(platform::sql::migrate::Up(ctx, db->DB(), older, {.Driver = db->DriverName()}).value(),
                int(k));
      if (k >= 2) {
        // A row written before the LDAPS columns existed.
        ASSERT_TRUE(
            db->DB().ExecContext(ctx,
                                 "INSERT INTO ds_registrations (external_id, fqdn, controller_address, port, "
                                 "ds, use_ssl, \"timeout\", credentials_id) VALUES ('00000000-0000-4000-8000-"
                                 "000000000001', 'old.example', 'dc', 389, 'ad', false, 5, 'c')"));
      }
      (void)db->Close();
    }
    auto s = qs::Open(ctx, {.DB = cfg});
    ASSERT_TRUE(s) << "from version " << k << ": " << s.error().Message();
    auto applied = platform::sql::migrate::Applied(ctx, (*s)->DB(), {.Driver = (*s)->DriverName()}).value();
    EXPECT_EQ(applied.size(), set.size()) << "from version " << k;
    // The same condition as for the insert above: from version 1 there is no old row to look for.
    if (k >= 2) {
      auto old = NewRepository(*s)->LastDS(ctx, nullptr);
      ASSERT_TRUE(old) << old.error().Message();
      EXPECT_EQ(old->FQDN, "old.example");
      EXPECT_TRUE(old->IsActive);
      // The old row was written without these three values, so they have to read as false and
      // empty, and the read must not fail on them.
      EXPECT_FALSE(old->InsecureSkipVerify);
      EXPECT_EQ(old->ServerName, "");
      EXPECT_EQ(old->RootCACredID, "");
    }
    (void)(*s)->Close();
  }
}

// The storage's not-found error also answers to model::ErrNotFound, so code above the storage can
// test for the model's error alone. Both names are checked here.
TEST_P(RepositoryCases, EmptyTable) {
  auto last = repo->LastDS(ctx, nullptr);
  ASSERT_FALSE(last);
  EXPECT_TRUE(platform::Is(last.error(), model::ErrNotFound));
  EXPECT_EQ(last.error().Message(), "records not found");
  EXPECT_TRUE(platform::Is(repo->Registration(ctx, nullptr, "x").error(), qs::ErrRecordsNotFound));
  EXPECT_TRUE(platform::Is(repo->MarkAsDeletedLastDS(ctx, nullptr).error(), model::ErrNotFound));
}

// Follows one registration from saving through marking as deleted to being replaced by newer ones.
TEST_P(RepositoryCases, RegistrationLifecycle) {
  ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request()));
  auto reg = repo->LastDS(ctx, nullptr).value();
  // A UUID in text form: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(reg.ID.size(), 36u);
  EXPECT_EQ(reg.FQDN, "corp.example");
  EXPECT_EQ(reg.DS, model::DS::kSamba);
  EXPECT_EQ(reg.Port, 636);
  // The request asked for 2900 ms; the part below a second is cut off, not rounded up to 3 s.
  EXPECT_EQ(reg.Timeout, 2s);
  EXPECT_TRUE(reg.IsActive);
  EXPECT_EQ(reg.RootCACredID, "ca-1");
  EXPECT_TRUE(reg.InsecureSkipVerify);
  EXPECT_EQ(reg.ServerName, "dc1");
  // A creation time read in the wrong time zone would be off by far more than a minute, while a
  // slow run stays within it.
  EXPECT_LT(std::chrono::abs(reg.CreatedAt - std::chrono::system_clock::now()), 1min);
  EXPECT_EQ(repo->Registration(ctx, nullptr, reg.ID).value().FQDN, "corp.example");

  ASSERT_TRUE(repo->MarkAsDeletedLastDS(ctx, nullptr));
  auto deleted = repo->LastDS(ctx, nullptr).value();
  EXPECT_EQ(deleted.ID, reg.ID);
  EXPECT_FALSE(deleted.IsActive);
  EXPECT_NE(deleted.DeletedAt, platform::Time{});
  // Marking twice is refused, because the newest row already has its deletion time.
  EXPECT_TRUE(platform::Is(repo->MarkAsDeletedLastDS(ctx, nullptr).error(), qs::ErrRecordsNotFound));

  // Registrations made one right after another: the newest is always the current one.
  for (const char* fqdn : {"a.example", "b.example", "c.example"}) {
    // On SQLite these saves can fall within one millisecond, and then succeed only through the
    // wait and retry in SaveDS.
    ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request(fqdn))) << fqdn;
    EXPECT_EQ(repo->LastDS(ctx, nullptr).value().FQDN, fqdn);
  }
}

TEST_P(RepositoryCases, Updates) {
  ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request()));
  const auto reg = repo->LastDS(ctx, nullptr).value();
  // A request with nothing but an ID succeeds without a change.
  ASSERT_TRUE(repo->UpdateDS(ctx, nullptr, {.ID = reg.ID}));
  // No row has this ID. The update still succeeds, and the next line shows that it did not touch
  // the current registration instead.
  ASSERT_TRUE(repo->UpdateDS(ctx, nullptr, {.ID = "00000000-0000-4000-8000-000000000099", .Port = 1}));
  EXPECT_EQ(repo->LastDS(ctx, nullptr).value().Port, 636);

  // Mixes the cases that are easy to confuse: 0s and "" are present and must be written, DeleteCA
  // must win over "ca-2", and the credentials are absent and must stay.
  ASSERT_TRUE(repo->UpdateDS(ctx, nullptr,
                             {.ID = reg.ID,
                              .Controller = "dc2",
                              .Port = 3269,
                              .Timeout = 0s,
                              .RootCACredID = "ca-2",
                              .ServerName = "",
                              .DeleteCA = true}));
  auto changed = repo->LastDS(ctx, nullptr).value();
  EXPECT_EQ(changed.Controller, "dc2");
  EXPECT_EQ(changed.Port, 3269);
  EXPECT_EQ(changed.Timeout, 0s);
  EXPECT_EQ(changed.RootCACredID, "");
  EXPECT_EQ(changed.ServerName, "");
  EXPECT_EQ(changed.CredID, reg.CredID);
}

TEST_P(RepositoryCases, UnknownKindReadsAsUnspecified) {
  if (Postgres()) GTEST_SKIP() << "the enumeration type refuses other words";
  // Written as plain SQL because SaveDS takes the kind as a DS value and could not store this
  // word.
  Exec(
      "INSERT INTO ds_registrations (external_id, fqdn, controller_address, port, ds, use_ssl, \"timeout\", "
      "credentials_id) VALUES ('00000000-0000-4000-8000-000000000007', 'x', 'x', 1, 'openldap', 0, 1, 'c')");
  EXPECT_EQ(repo->LastDS(ctx, nullptr).value().DS, model::DS::kUnspecified);
}

TEST_P(RepositoryCases, TransactionsAndUniqueness) {
  auto tx = storage->Begin(ctx).value();
  // The save and the read after it use the caller's transaction, so the row is visible there
  // before any commit.
  ASSERT_TRUE(repo->SaveDS(ctx, tx.get(), Request()));
  EXPECT_TRUE(repo->LastDS(ctx, tx.get()));
  storage->Rollback(*tx, *skelmar::New({.Writer = skelmar::skelmartest::NewDiscard()}));
  EXPECT_TRUE(tx->Done());
  (void)repo;
  // Had SaveDS written outside the transaction, the row would have survived the rollback and this
  // read would find it.
  EXPECT_FALSE(repo->LastDS(ctx, nullptr));

  ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request()));
  const auto reg = repo->LastDS(ctx, nullptr).value();
  // The unique index on external_id.
  auto dup = storage->DB().ExecContext(
      ctx,
      "INSERT INTO ds_registrations (external_id, fqdn, controller_address, port, ds, use_ssl, \"timeout\", "
      "credentials_id) VALUES ('" +
          reg.ID + "', 'x', 'x', 1, 'ad', false, 1, 'c')");
  ASSERT_FALSE(dup);
  // The driver's error has to be recognised as a uniqueness violation, since the retry in SaveDS
  // and the translation in UpsertPolicies both depend on that.
  EXPECT_TRUE(platform::sql::drivers::IsUniqueViolation(dup.error())) << dup.error().Message();
}

TEST_P(RepositoryCases, AccessPolicies) {
  // The rules below refer to registration 1, the id that the first row of a new database gets.
  ASSERT_TRUE(repo->SaveDS(ctx, nullptr, Request()));
  // Storing policies does not create a rule, so this fails although the list of items is empty.
  auto missing = repo->UpsertPolicies(ctx, nullptr, {.ID = "obj-1", .Items = {}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::Is(missing.error(), qs::ErrRecordsNotFound));

  const std::string rule =
      "INSERT INTO replication_rules (external_id, ds_registration_id, object_id, object_type, "
      "object_fqdn, policies, deleted_at) VALUES ";
  // The old document carries an extra key "x"; its absence at the end shows that the document is
  // replaced and not merged.
  Exec(rule +
       "('r1', 1, 'obj-1', 'user', 'corp.example', '{\"items\":[{\"role_id\":\"old\",\"x\":1}]}', NULL)");
  // The same object in another domain is allowed, and this rule is marked as deleted. It is
  // updated all the same, hence the two documents expected below.
  Exec(rule + "('r2', 1, 'obj-1', 'user', 'other.example', '{}', CURRENT_TIMESTAMP)");
  // A rule of a registration that does not exist is refused.
  EXPECT_FALSE(
      storage->DB().ExecContext(ctx, rule + "('r4', 99, 'obj-9', 'user', 'corp.example', '{}', NULL)"));
  // A second rule for the same object and domain is refused.
  EXPECT_FALSE(
      storage->DB().ExecContext(ctx, rule + "('r3', 1, 'obj-1', 'user', 'corp.example', '{}', NULL)"));

  ASSERT_TRUE(repo->UpsertPolicies(ctx, nullptr, {.ID = "obj-1", .Items = {{"a"}, {"b"}}}));
  auto rows = storage->DB().QueryContext(ctx, "SELECT policies FROM replication_rules ORDER BY id").value();
  std::vector<std::string> docs;
  while (rows.Next()) {
    std::string d;
    ASSERT_TRUE(rows.Scan(d));
    // Parsing and writing again evens out the spacing, since jsonb is returned in PostgreSQL's own
    // layout and not as it was sent.
    docs.push_back(nlohmann::json::parse(d).dump());
  }
  // The parentheses matter: they make a vector of two equal documents, one for each rule of the
  // object.
  EXPECT_EQ(docs, (std::vector<std::string>(2, R"({"items":[{"role_id":"a"},{"role_id":"b"}]})")));
  // Emptying the list is accepted as long as the object has a rule.
  ASSERT_TRUE(repo->UpsertPolicies(ctx, nullptr, {.ID = "obj-1", .Items = {}}));
}

}  // namespace quorvane::ds::storage::testing
