// Statements of the query builder run on PostgreSQL (its own dialect) and MariaDB (the MySQL dialect).
#include <gtest/gtest.h>

#include "platform/sql/query.h"
#include "sql/servers.h"

namespace platform::sql::query {
namespace {

const Context kCtx = Context::Background();

struct Runner {
  DB& db;
  Result<ExecResult> Exec(const Result<Statement>& s) {
    EXPECT_TRUE(s) << s.error().Message();
    return db.ExecContext(kCtx, s->Text, s->Args);
  }
  std::vector<std::string> Column(const Result<Statement>& s) {
    EXPECT_TRUE(s) << s.error().Message();
    std::vector<std::string> out;
    auto rows = db.QueryContext(kCtx, s->Text, s->Args);
    EXPECT_TRUE(rows) << s->Text << ": " << rows.error().Message();
    while (rows->Next()) {
      std::string v;
      EXPECT_TRUE(rows->Scan(v));
      out.push_back(v);
    }
    EXPECT_TRUE(rows->Err());
    return out;
  }
};

void Schema(DB& db) {
  ASSERT_TRUE(db.ExecContext(kCtx, "CREATE TABLE regs (id INTEGER PRIMARY KEY, external_id VARCHAR(36) NOT NULL, "
                                   "deleted_at TIMESTAMP NULL)"));
  ASSERT_TRUE(db.ExecContext(kCtx, "CREATE TABLE rules (external_id VARCHAR(36) NOT NULL, object_id VARCHAR(64) NOT NULL "
                                   "UNIQUE, policies TEXT NOT NULL, reg_id INTEGER NOT NULL, deleted_at TIMESTAMP NULL)"));
}

// Statements every dialect has.
void Common(const Builder& b, Runner run) {
  ASSERT_TRUE(run.Exec(b.Insert("regs").Columns({"id", "external_id"}).Values({1, "reg-a"}).Values({2, "reg-b"}).ToSQL()));
  ASSERT_TRUE(run.Exec(b.Insert("rules")
                           .Columns({"external_id", "object_id", "policies", "reg_id"})
                           .Values({"r1", "o1", "[]", 1})
                           .Values({"r2", "o2", "[]", 1})
                           .Values({"r3", "o3", "[]", 2})
                           .ToSQL()));
  const auto of_reg = [&](const std::string& reg, std::uint64_t limit) {
    return b.From(Table("rules").As("rr"))
        .Select({"rr.external_id"})
        .Join(Table("regs").As("ds"), ColEq("rr.reg_id", "ds.id"))
        .Where(Eq("ds.external_id", reg), IsNull("rr.deleted_at"), In("rr.object_id", {"o1", "o2", "o3", "it's"}))
        .OrderBy(Desc("rr.external_id"))
        .Limit(limit)
        .ToSQL();
  };
  EXPECT_EQ(run.Column(of_reg("reg-a", 10)), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(run.Column(of_reg("reg-a", 1)), (std::vector<std::string>{"r2"}));
  // A value that looks like SQL stays a value.
  EXPECT_TRUE(run.Column(of_reg("x' OR '1'='1", 10)).empty());
  ASSERT_TRUE(run.Exec(b.Update("rules").Set("deleted_at", Raw("CURRENT_TIMESTAMP")).Where(Eq("external_id", "r2")).ToSQL()));
  EXPECT_EQ(run.Column(of_reg("reg-a", 10)), (std::vector<std::string>{"r1"}));
  ASSERT_TRUE(run.Exec(b.Delete("rules").Where(Or({Eq("reg_id", 2), IsNotNull("deleted_at")})).ToSQL()));
  EXPECT_EQ(run.Column(b.From("rules").Select({"external_id"}).ToSQL()), (std::vector<std::string>{"r1"}));
}

TEST(QueryServers, PostgreSQL) {
  DB db = Open("pgx", sqltest::FreshPg(sqltest::Unique("query"))).value();
  Schema(db);
  const Builder b(Dialect::kPostgres);
  Common(b, Runner{db});
  // The upsert of a rule: from a select over live registrations, updated in place, returning its key.
  const auto upsert = [&](const std::string& id, const std::string& reg) {
    return b.Insert("rules")
        .Columns({"external_id", "object_id", "policies", "reg_id"})
        .FromSelect(b.From(Table("regs").As("ds"))
                        .Select({V(id), V("o9"), V("[1]"), C("ds.id")})
                        .Where(Eq("ds.external_id", reg), IsNull("ds.deleted_at")))
        .OnConflictDoUpdate({"object_id"}, {{"policies", Excluded("policies")},
                                            {"reg_id", Excluded("reg_id")},
                                            {"deleted_at", V(nullptr)}})
        .Returning({"external_id"})
        .ToSQL();
  };
  Runner run{db};
  EXPECT_EQ(run.Column(upsert("new-1", "reg-a")), std::vector<std::string>{"new-1"});
  EXPECT_EQ(run.Column(upsert("new-2", "reg-b")), std::vector<std::string>{"new-1"});
  EXPECT_TRUE(run.Column(upsert("new-3", "reg-none")).empty());
  EXPECT_EQ(run.Column(b.From("rules").Select({Raw("CAST(reg_id AS TEXT)")}).Where(Eq("object_id", "o9")).ToSQL()),
            std::vector<std::string>{"2"});
  EXPECT_EQ(run.Column(b.Insert("rules").Columns({"external_id", "object_id", "policies", "reg_id"})
                           .Values({"dup", "o9", "[]", 1}).OnConflictDoNothing({"object_id"}).Returning({"external_id"})
                           .ToSQL()),
            std::vector<std::string>{});
}

TEST(QueryServers, MariaDBInTheDefaultDialect) {
  DB db = Open("mysql", sqltest::FreshMySQL(sqltest::Unique("query"))).value();
  Schema(db);
  Common(Builder(Dialect::kMySQL), Runner{db});
}

}  // namespace
}  // namespace platform::sql::query
