// Cases of the rule repository, run on every database kind: each test binary instantiates them with an
// opener of a fresh database.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/internal/ds/model/errors.h"
#include "quorvane/internal/ds/storage/sql_repository.h"
#include "quorvane/internal/replication/storage/repository.h"
#include "quorvane/internal/storage/storage.h"

namespace quorvane::replication::storage::testing {

namespace qs = quorvane::storage;
using model::DomainObjectType;

// One database kind as a test parameter. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores; fresh is called once for each test and keeps
// their data apart.
struct Database {
  std::string name;
  std::function<brivant::Config()> fresh;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Database; otherwise failures would show the parameter as raw bytes.
inline void PrintTo(const Database& d, std::ostream* os) {
  *os << d.name;
}
inline std::string PrintDatabase(const ::testing::TestParamInfo<Database>& info) {
  return info.param.name;
}

// Saves a live registration of fqdn and answers its identifier.
inline std::string Register(const platform::Context& ctx, quorvane::ds::storage::Repository& regs,
                            const std::string& fqdn) {
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that answers a string. The identifier is read back as the last registration, so nothing else
  // may register in between.
  EXPECT_TRUE(regs.SaveDS(ctx, nullptr, {.FQDN = fqdn, .Controller = "dc." + fqdn, .CredID = "c"}));
  return regs.LastDS(ctx, nullptr).value().ID;
}

// Gives every case an open storage, the rule repository under test and two live registrations,
// regA and regB. The helpers write through the repository, or go around it with raw SQL where a
// case needs the stored form itself.
class RuleRepositoryCases : public ::testing::TestWithParam<Database> {
 protected:
  platform::Context ctx = platform::Context::Background();
  std::shared_ptr<qs::Storage> storage;
  std::shared_ptr<Repository> repo;
  std::shared_ptr<quorvane::ds::storage::Repository> regs;
  std::string regA, regB;

  void SetUp() override {
    auto s = qs::Open(ctx, {.DB = GetParam().fresh()});
    // A failed open leaves storage null, which is why TearDown tests the pointer before closing.
    ASSERT_TRUE(s) << s.error().Message();
    storage = *s;
    repo = NewRepository(storage);
    regs = quorvane::ds::storage::NewRepository(storage);
    // The order matters: regB is saved last, so it is the one that MarkAsDeletedLastDS hits.
    regA = Register(ctx, *regs, "a.example");
    regB = Register(ctx, *regs, "b.example");
  }
  void TearDown() override {
    if (storage) (void)storage->Close();
  }
  // Selects the placeholder style in Column and the expected stored form in the cases that differ
  // by dialect.
  bool Postgres() const { return storage->DriverName() == "pgx"; }

  // The domain defaults to a.example whatever the registration is, so a call with regB alone
  // addresses the same rule as one with regA. A failure is recorded and gives an empty identifier,
  // and the test goes on.
  std::string Upsert(const std::string& object, const std::string& reg,
                     DomainObjectType type = DomainObjectType::kUser, const std::string& fqdn = "a.example",
                     std::vector<std::string> roles = {"r1"}) {
    model::UpsertRuleRequest req{
        .ObjectID = object, .ObjectType = type, .ObjectFQDN = fqdn, .RegistrationID = reg};
    for (auto& r : roles) req.Policies.Items.push_back({.RoleID = r});
    auto id = repo->UpsertRule(ctx, nullptr, req);
    EXPECT_TRUE(id) << id.error().Message();
    return id.value_or("");
  }
  // Reads one column as stored, past the repository's decoding. The column name is joined into the
  // text because a placeholder can only stand for a value, and the cast lets PostgreSQL's enum and
  // jsonb columns be scanned as strings. No matching row gives an empty string.
  std::string Column(const std::string& column, const std::string& id) {
    auto rows =
        storage->DB()
            .QueryContext(ctx,
                          Postgres() ? "SELECT CAST(" + column +
                                           " AS TEXT) FROM replication_rules WHERE external_id = $1"
                                     : "SELECT " + column + " FROM replication_rules WHERE external_id = ?",
                          id)
            .value();
    std::string out;
    if (rows.Next()) {
      EXPECT_TRUE(rows.Scan(out));
    }
    return out;
  }
  // ASSERT leaves only this helper, so the calling test continues after a failed statement. The
  // updates passed in have no WHERE and change every rule in the table.
  void Exec(const std::string& text) {
    auto r = storage->DB().ExecContext(ctx, text);
    ASSERT_TRUE(r) << text << ": " << r.error().Message();
  }
  static std::vector<std::string> Objects(const std::vector<model::Rule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.ObjectID + "@" + r.ObjectFQDN);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(RuleRepositoryCases, UpsertStoresAndReads) {
  const auto id = Upsert("u1", regA, DomainObjectType::kUser, "a.example", {"r1", "r2"});
  // The textual length of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  auto rule = repo->Rule(ctx, nullptr, id).value();
  EXPECT_EQ(rule.ID, id);
  EXPECT_EQ(rule.ObjectID, "u1");
  EXPECT_EQ(rule.ObjectType, DomainObjectType::kUser);
  EXPECT_EQ(rule.ObjectFQDN, "a.example");
  EXPECT_EQ(rule.Policies, (model::Policies{{{"r1"}, {"r2"}}}));
  EXPECT_TRUE(rule.IsActive);
  EXPECT_EQ(rule.DeletedAt, platform::Time{});

  // Each dialect writes its own item shape; the reader keeps the role alone either way.
  const auto stored = nlohmann::json::parse(Column("policies", id));
  // Compared as a parsed value, since jsonb does not keep the key order of the text it was given.
  if (Postgres()) {
    EXPECT_EQ(stored["items"][0],
              (nlohmann::json{{"id", ""}, {"role_id", "r1"}, {"issuer_id", ""}, {"tenant_id", ""}}));
  } else {
    EXPECT_EQ(stored.dump(), R"({"items":[{"role_id":"r1"},{"role_id":"r2"}]})");
  }
  const auto empty = Upsert("u2", regA, DomainObjectType::kGroup, "a.example", {});
  // No roles must be stored as an empty array, not as null or a missing key.
  EXPECT_EQ(nlohmann::json::parse(Column("policies", empty)).dump(), R"({"items":[]})");
  EXPECT_EQ(Column("object_type", empty), "group");
}

TEST_P(RuleRepositoryCases, UpsertMovesBetweenRegistrationsAndRevives) {
  const auto id = Upsert("u1", regA);
  ASSERT_TRUE(repo->SoftDeleteRule(ctx, nullptr, id));
  // The soft-deleted rule is written again under the other registration with a new type and role.
  // Getting the same identifier back shows that the row was reused.
  EXPECT_EQ(Upsert("u1", regB, DomainObjectType::kGroup, "a.example", {"r9"}), id);

  auto rule = repo->Rule(ctx, nullptr, id).value();
  EXPECT_TRUE(rule.IsActive);
  EXPECT_EQ(rule.ObjectType, DomainObjectType::kGroup);
  EXPECT_EQ(rule.Policies, (model::Policies{{{"r9"}}}));
  // Deleted rules are included on purpose: the rule has to be gone from regA altogether, not left
  // there as a deleted one.
  EXPECT_TRUE(repo->Rules(ctx, nullptr, {.RegistrationID = regA, .WithSoftDeleted = true}).value().empty());
  EXPECT_EQ(Objects(repo->Rules(ctx, nullptr, {.RegistrationID = regB}).value()),
            std::vector<std::string>{"u1@a.example"});

  // The same object in another domain is another rule.
  EXPECT_NE(Upsert("u1", regB, DomainObjectType::kUser, "b.example"), id);
  // Two rules for u1, one per domain, since the key is the pair of object and domain and the
  // registration is no part of it.
  EXPECT_EQ(repo->Rules(ctx, nullptr, {.RegistrationID = regB}).value().size(), 2u);
}

TEST_P(RuleRepositoryCases, UpsertNeedsALiveRegistration) {
  const model::UpsertRuleRequest unknown{
      .ObjectID = "u1", .ObjectFQDN = "a.example", .RegistrationID = "nope"};
  auto r = repo->UpsertRule(ctx, nullptr, unknown);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), qs::ErrRecordsNotFound));
  EXPECT_EQ(r.error().Message(), "records not found");

  // An identifier that did exist has to fail in the same way as the made-up one above once its
  // registration is marked deleted.
  ASSERT_TRUE(regs->MarkAsDeletedLastDS(ctx, nullptr));  // regB
  auto unregistered =
      repo->UpsertRule(ctx, nullptr, {.ObjectID = "u1", .ObjectFQDN = "a.example", .RegistrationID = regB});
  ASSERT_FALSE(unregistered);
  // The same failure is matched here through the directory model's not-found kind and above
  // through the storage's, because callers such as the service test for the former.
  EXPECT_TRUE(platform::Is(unregistered.error(), quorvane::ds::model::ErrNotFound));
  // With deleted rules included and no other filter, a row left behind by either refused upsert
  // under a registration would show up here.
  EXPECT_TRUE(repo->SearchRules(ctx, nullptr, {.WithSoftDeleted = true}).value().empty());
}

TEST_P(RuleRepositoryCases, SoftDelete) {
  const auto id = Upsert("u1", regA);
  ASSERT_TRUE(repo->SoftDeleteRule(ctx, nullptr, id));
  auto rule = repo->Rule(ctx, nullptr, id).value();
  EXPECT_FALSE(rule.IsActive);
  EXPECT_NE(rule.DeletedAt, platform::Time{});

  // A second deletion and an unknown identifier change nothing and are no error.
  ASSERT_TRUE(repo->SoftDeleteRule(ctx, nullptr, id));
  ASSERT_TRUE(repo->SoftDeleteRule(ctx, nullptr, "00000000-0000-0000-0000-000000000000"));
  // An equal time shows that the second deletion did not stamp the rule again.
  EXPECT_EQ(repo->Rule(ctx, nullptr, id).value().DeletedAt, rule.DeletedAt);

  EXPECT_TRUE(repo->Rules(ctx, nullptr, {.RegistrationID = regA}).value().empty());
  EXPECT_EQ(repo->Rules(ctx, nullptr, {.RegistrationID = regA, .WithSoftDeleted = true}).value().size(), 1u);
  EXPECT_TRUE(repo->SearchRules(ctx, nullptr, {.RegistrationID = regA}).value().empty());

  auto missing = repo->Rule(ctx, nullptr, "00000000-0000-0000-0000-000000000000");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(platform::Is(missing.error(), quorvane::ds::model::ErrNotFound));
}

TEST_P(RuleRepositoryCases, Search) {
  // Four rules over two registrations, with u1 present in both and u2 soft-deleted, so that each
  // filter below has something to keep and something to leave out.
  Upsert("u1", regA, DomainObjectType::kUser, "a.example");
  Upsert("g1", regA, DomainObjectType::kGroup, "a.example");
  Upsert("u1", regB, DomainObjectType::kUser, "b.example");
  const auto gone = Upsert("u2", regB, DomainObjectType::kUser, "b.example");
  ASSERT_TRUE(repo->SoftDeleteRule(ctx, nullptr, gone));

  struct Case {
    const char* name;
    model::SearchRulesRequest req;
    std::vector<std::string> want;
  };
  // The expected lists are written in sorted order, as Objects answers them. For the identifiers
  // u1 and u2 without deleted rules, u2 drops out and u1 remains once per domain.
  const std::vector<Case> cases = {
      {"everything",
       {.WithSoftDeleted = true},
       {"g1@a.example", "u1@a.example", "u1@b.example", "u2@b.example"}},
      {"live", {}, {"g1@a.example", "u1@a.example", "u1@b.example"}},
      {"registration", {.RegistrationID = regA}, {"g1@a.example", "u1@a.example"}},
      {"type", {.ObjectsWithType = DomainObjectType::kGroup}, {"g1@a.example"}},
      {"ids", {.ObjectIDs = {"u1", "u2"}}, {"u1@a.example", "u1@b.example"}},
      {"ids with deleted",
       {.RegistrationID = regB, .ObjectIDs = {"u2"}, .WithSoftDeleted = true},
       {"u2@b.example"}},
      {"unknown registration", {.RegistrationID = "nope"}, {}},
  };
  for (const auto& c : cases) {
    auto got = repo->SearchRules(ctx, nullptr, c.req);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Objects(*got), c.want) << c.name;
  }
  // Rules and SearchRules differ here: the same empty request gives three live rules in the search
  // above.
  EXPECT_TRUE(repo->Rules(ctx, nullptr, {}).value().empty());  // no registration named: none of them
}

TEST_P(RuleRepositoryCases, StoredValuesReadBackLeniently) {
  const auto id = Upsert("u1", regA);
  // A type outside user and group reads back as unspecified.
  Exec(Postgres() ? "UPDATE replication_rules SET object_type = 'unspecified'"
                  : "UPDATE replication_rules SET object_type = 'USER'");
  // PostgreSQL's enum column takes only its declared values, so the stray type there is one of
  // them; SQLite accepts any text, and 'USER' shows that codes are matched by case.
  EXPECT_EQ(repo->Rule(ctx, nullptr, id).value().ObjectType, DomainObjectType::kUnspecified);
  // Items with other keys, or without a role, as other writers leave them.
  Exec(R"(UPDATE replication_rules SET policies = '{"items":[{"role_id":"x","tenant_id":"t"},{"id":"i"}]}')");
  // The second item has no role but keeps its place as a policy with an empty one; the foreign
  // tenant_id is ignored.
  EXPECT_EQ(repo->Rule(ctx, nullptr, id).value().Policies, (model::Policies{{{"x"}, {""}}}));
  // Only SQLite can hold these values, as its columns take a blob or arbitrary text.
  if (!Postgres()) {
    // Files written by other builds may hold the document as a blob.
    Exec(R"(UPDATE replication_rules SET policies = CAST('{"items":[{"role_id":"b"}]}' AS BLOB))");
    EXPECT_EQ(repo->Rule(ctx, nullptr, id).value().Policies, (model::Policies{{{"b"}}}));
    // jsonb refuses what is not JSON.
    Exec("UPDATE replication_rules SET policies = 'not json'");
    // Broken JSON is an error and not an empty policy set, and it fails the list reads as well as
    // the single lookup.
    EXPECT_FALSE(repo->Rule(ctx, nullptr, id));
    EXPECT_FALSE(repo->Rules(ctx, nullptr, {.RegistrationID = regA}));
    EXPECT_FALSE(repo->SearchRules(ctx, nullptr, {}));
  }
}

TEST_P(RuleRepositoryCases, UpsertInsideATransaction) {
  auto tx = storage->Begin(ctx).value();
  ASSERT_TRUE(
      repo->UpsertRule(ctx, tx.get(), {.ObjectID = "u1", .ObjectFQDN = "a.example", .RegistrationID = regA}));
  // Read through the same transaction, which sees its own uncommitted row.
  EXPECT_EQ(repo->SearchRules(ctx, tx.get(), {}).value().size(), 1u);
  ASSERT_TRUE(tx->Rollback());
  // Read outside the transaction after the rollback: finding nothing shows that the upsert really
  // ran inside tx and did not commit by itself.
  EXPECT_TRUE(repo->SearchRules(ctx, nullptr, {.WithSoftDeleted = true}).value().empty());
}

}  // namespace quorvane::replication::storage::testing
