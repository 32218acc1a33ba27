// The rule repository cases on the fixture's PostgreSQL server, a fresh database for each case.
#include "quorvane/internal/replication/storage/tests/repository_cases.h"
#include "sql/servers.h"

namespace quorvane::replication::storage::testing {
namespace {

brivant::Config FreshPostgres() {
  return brivant::Config{.Type = "postgres", .DSN = sqltest::FreshPg(sqltest::Unique("rules"))};
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, RuleRepositoryCases,
                         ::testing::Values(Database{"postgres", FreshPostgres}), PrintDatabase);

}  // namespace
}  // namespace quorvane::replication::storage::testing
