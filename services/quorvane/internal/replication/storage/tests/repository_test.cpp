// The rule repository cases on SQLite files in a temporary folder.
#include "quorvane/internal/replication/storage/tests/repository_cases.h"
#include "quorvane/internal/storage/storagetest/sqlite.h"

namespace quorvane::replication::storage::testing {
namespace {

brivant::Config FreshSQLite() {
  return quorvane::storage::storagetest::FreshSQLite("rules");
}

INSTANTIATE_TEST_SUITE_P(SQLite, RuleRepositoryCases, ::testing::Values(Database{"sqlite", FreshSQLite}),
                         PrintDatabase);

}  // namespace
}  // namespace quorvane::replication::storage::testing
