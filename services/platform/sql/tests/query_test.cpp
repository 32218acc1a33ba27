#include "platform/sql/query.h"

#include <gtest/gtest.h>

#include "platform/sql/sql.h"

namespace platform::sql::query {
namespace {

std::string Text(const Result<Statement>& s) { return s ? s->Text : "error: " + s.error().Message(); }

std::vector<std::string> Args(const Result<Statement>& s) {
  std::vector<std::string> out;
  if (s) {
    for (const auto& a : s->Args) out.push_back(FormatValue(a.value()));
  }
  return out;
}

SelectQuery RulesOfRegistration(const Builder& b) {
  return b.From(Table("replication_rules").As("rr"))
      .Select({"rr.external_id", "rr.policies", C("rr.deleted_at").As("gone")})
      .Join(Table("ds_registrations").As("ds"), And({Eq("ds.external_id", "reg-1"), ColEq("rr.ds_registration_id", "ds.id")}))
      .Where(IsNull("rr.deleted_at"), In("rr.object_id", {"a", "b"}))
      .OrderBy(Desc("rr.id"))
      .Limit(10);
}

TEST(Query, SelectPerDialect) {
  const auto pg = RulesOfRegistration(Builder(Dialect::kPostgres)).ToSQL();
  EXPECT_EQ(Text(pg),
            R"(SELECT "rr"."external_id", "rr"."policies", "rr"."deleted_at" AS "gone" FROM "replication_rules" AS "rr" )"
            R"(INNER JOIN "ds_registrations" AS "ds" ON (("ds"."external_id" = $1) AND ("rr"."ds_registration_id" = "ds"."id")) )"
            R"(WHERE (("rr"."deleted_at" IS NULL) AND ("rr"."object_id" IN ($2, $3))) ORDER BY "rr"."id" DESC LIMIT $4)");
  EXPECT_EQ(Args(pg), (std::vector<std::string>{"\"reg-1\"", "\"a\"", "\"b\"", "10"}));
  const auto lite = RulesOfRegistration(Builder(Dialect::kSQLite)).ToSQL();
  EXPECT_EQ(Text(lite),
            "SELECT `rr`.`external_id`, `rr`.`policies`, `rr`.`deleted_at` AS `gone` FROM `replication_rules` AS `rr` "
            "INNER JOIN `ds_registrations` AS `ds` ON ((`ds`.`external_id` = ?) AND (`rr`.`ds_registration_id` = `ds`.`id`)) "
            "WHERE ((`rr`.`deleted_at` IS NULL) AND (`rr`.`object_id` IN (?, ?))) ORDER BY `rr`.`id` DESC LIMIT ?");
  EXPECT_EQ(Args(lite), Args(pg));
}

TEST(Query, ConditionsAndClauses) {
  const Builder pg(Dialect::kPostgres);
  struct Case {
    Result<Statement> stmt;
    std::string want;
  };
  const std::vector<Case> cases = {
      {pg.From("t").ToSQL(), R"(SELECT * FROM "t")"},
      {pg.From("t").Select({"t.*"}).Distinct().Where(In("a", {}), NotIn("b", {})).ToSQL(),
       R"(SELECT DISTINCT "t".* FROM "t" WHERE ((1 = 0) AND (1 = 1)))"},
      {pg.From("t").Where(Or({Lt("a", 1), Gte("b", 2), Not(Like("c", "x%"))}), Neq("d", nullptr)).ToSQL(),
       R"(SELECT * FROM "t" WHERE ((("a" < $1) OR ("b" >= $2) OR NOT ("c" LIKE $3)) AND ("d" != $4)))"},
      {pg.From("t").Select({Raw("count(*)").As("n")}).Where(Raw("lower(\"x?\") = ? OR y = ?", {"q", 2})).GroupBy({"g"})
           .OrderBy(Asc("g")).Offset(5).ToSQL(),
       R"(SELECT count(*) AS "n" FROM "t" WHERE lower("x?") = $1 OR y = $2 GROUP BY "g" ORDER BY "g" ASC OFFSET $3)"},
      {Builder(Dialect::kSQLite).From("t").Offset(5).ToSQL(), "SELECT * FROM `t` LIMIT -1 OFFSET ?"},
      {pg.From("we\"ird").Select({"a\"b"}).ToSQL(), R"(SELECT "a""b" FROM "we""ird")"},
      {pg.Update("t").Set("a", 1).Set("b", C("c")).Where(Eq("id", 7)).Returning({"id"}).ToSQL(),
       R"(UPDATE "t" SET "a" = $1, "b" = "c" WHERE ("id" = $2) RETURNING "id")"},
      {pg.Delete("t").Where(IsNotNull("deleted_at")).ToSQL(), R"(DELETE FROM "t" WHERE ("deleted_at" IS NOT NULL))"},
      {pg.Insert("t").Columns({"a", "b"}).Values({1, "x"}).Values({2, V(nullptr)}).OnConflictDoNothing().ToSQL(),
       R"(INSERT INTO "t" ("a", "b") VALUES ($1, $2), ($3, $4) ON CONFLICT DO NOTHING)"},
      // Errors.
      {pg.Update("t").ToSQL(), "error: query: an update sets no columns"},
      {pg.Insert("t").Values({1}).ToSQL(), "error: query: an insert names no columns"},
      {pg.Insert("t").Columns({"a"}).ToSQL(), "error: query: an insert takes either rows or one select"},
      {pg.Insert("t").Columns({"a", "b"}).Values({1}).ToSQL(), "error: query: row 1 has 1 values for 2 columns"},
      {pg.Insert("t").Columns({"a"}).Values({1}).OnConflictDoUpdate({}, {{"a", 2}}).ToSQL(),
       "error: query: an ON CONFLICT update needs a conflict target"},
      {Builder().Insert("t").Columns({"a"}).Values({1}).OnConflictDoNothing().ToSQL(),
       "error: query: the dialect has no ON CONFLICT"},
      {Builder().Delete("t").Returning({"a"}).ToSQL(), "error: query: the dialect has no RETURNING"},
      {pg.From("t").Where(Raw("a = ? AND b = ?", {1})).ToSQL(), "error: query: more placeholders than arguments in raw SQL"},
      {pg.From("t").Where(Eq("a", std::uint64_t{1} << 63)).ToSQL(), "error: uint64 values with high bit set are not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.stmt), c.want);
}

// The upsert of a rule: rows from a select, updated in place on a conflict, returning the key.
InsertQuery Upsert(const Builder& b, const std::string& registration) {
  return b.Insert("rules")
      .Columns({"external_id", "object_id", "policies", "reg_id"})
      .FromSelect(b.From(Table("regs").As("r"))
                      .Select({V("new-id"), V("obj"), V("[1]"), C("r.id")})
                      .Where(Eq("r.external_id", registration), IsNull("r.deleted_at")))
      .OnConflictDoUpdate({"object_id"}, {{"policies", Excluded("policies")}, {"reg_id", Excluded("reg_id")},
                                          {"deleted_at", V(nullptr)}})
      .Returning({"external_id"});
}

TEST(Query, InsertFromSelectWithConflictUpdate) {
  EXPECT_EQ(Text(Upsert(Builder(Dialect::kPostgres), "reg").ToSQL()),
            R"(INSERT INTO "rules" ("external_id", "object_id", "policies", "reg_id") SELECT $1, $2, $3, "r"."id" )"
            R"(FROM "regs" AS "r" WHERE (("r"."external_id" = $4) AND ("r"."deleted_at" IS NULL)) )"
            R"(ON CONFLICT ("object_id") DO UPDATE SET "policies" = EXCLUDED."policies", "reg_id" = EXCLUDED."reg_id", )"
            R"("deleted_at" = $5 RETURNING "external_id")");
  // Without a WHERE, SQLite needs one to tell ON CONFLICT from a join constraint.
  EXPECT_EQ(Text(Builder(Dialect::kSQLite).Insert("t").Columns({"a"}).FromSelect(Builder().From("u").Select({"a"}))
                     .OnConflictDoNothing({"a"}).ToSQL()),
            "INSERT INTO `t` (`a`) SELECT `a` FROM `u` WHERE true ON CONFLICT (`a`) DO NOTHING");
}

TEST(Query, RunsOnSQLite) {
  const auto ctx = Context::Background();
  auto db = Open("sqlite3", ":memory:");
  ASSERT_TRUE(db);
  db->SetMaxOpenConns(1);
  ASSERT_TRUE(db->ExecContext(ctx, "CREATE TABLE regs (id INTEGER PRIMARY KEY, external_id TEXT, deleted_at DATETIME)"));
  ASSERT_TRUE(db->ExecContext(ctx, "CREATE TABLE rules (external_id TEXT, object_id TEXT UNIQUE, policies TEXT, "
                                   "reg_id INTEGER, deleted_at DATETIME)"));
  const Builder b(Dialect::kSQLite);
  const auto run = [&](const Result<Statement>& s) {
    EXPECT_TRUE(s) << s.error().Message();
    auto r = db->ExecContext(ctx, s->Text, s->Args);
    EXPECT_TRUE(r) << s->Text << ": " << r.error().Message();
  };
  run(b.Insert("regs").Columns({"id", "external_id"}).Values({1, "reg"}).Values({2, "old"}).ToSQL());
  const auto returned = [&](const Result<Statement>& s) {
    std::string id;
    auto scanned = db->QueryRowContext(ctx, s->Text, s->Args).Scan(id);
    return scanned ? id : "error: " + scanned.error().Message();
  };
  EXPECT_EQ(returned(Upsert(b, "reg").ToSQL()), "new-id");
  run(b.Update("rules").Set("external_id", "kept").Set("deleted_at", "2024-01-01").ToSQL());
  // The second upsert of the same object updates it in place and keeps its key.
  EXPECT_EQ(returned(Upsert(b, "reg").ToSQL()), "kept");
  EXPECT_EQ(returned(Upsert(b, "missing").ToSQL()), "error: sql: no rows in result set");
  std::int64_t n = -1;
  const auto count = b.From("rules").Select({Raw("count(*)")}).Where(IsNull("deleted_at"), Eq("reg_id", 1)).ToSQL();
  ASSERT_TRUE(db->QueryRowContext(ctx, count->Text, count->Args).Scan(n));
  EXPECT_EQ(n, 1);
  run(b.Delete("rules").Where(In("object_id", {"obj"})).ToSQL());
  ASSERT_TRUE(db->QueryRowContext(ctx, count->Text, count->Args).Scan(n));
  EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace platform::sql::query
