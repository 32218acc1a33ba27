// The storage cases on the fixture's PostgreSQL server, a fresh database for each case.
#include <nlohmann/json.hpp>

#include "quorvane/internal/ds/storage/tests/repository_cases.h"
#include "sql/servers.h"

namespace quorvane::ds::storage::testing {
namespace {

brivant::Config FreshPostgres() {
  return brivant::Config{.Type = "postgres", .DSN = sqltest::FreshPg(sqltest::Unique("quorvane"))};
}

INSTANTIATE_TEST_SUITE_P(PostgreSQL, RepositoryCases, ::testing::Values(Database{"postgres", FreshPostgres}),
                         PrintDatabase);

TEST(StorageOpen, OtherDriversAreRefusedAfterOpening) {
  auto s = qs::Open(platform::Context::Background(),
                    {.DB = {.Type = "mysql", .DSN = sqltest::FreshMySQL(sqltest::Unique("quorvane"))}});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "unsupported driver: mysql");
}

}  // namespace
}  // namespace quorvane::ds::storage::testing
