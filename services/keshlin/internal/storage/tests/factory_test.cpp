// The storage factory's failures before any database is reached.
#include "keshlin/internal/storage/factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keshlin::storage {
namespace {

const platform::Context kCtx = platform::Context::Background();

// The empty name is refused by the connection-string parser, whose text comes back behind a
// prefix, while "oracle" passes that parser unchanged and is refused only afterwards, so its
// message has no prefix.
TEST(OpenConn, FailuresOfTheSetting) {
  struct Case {
    std::string driver, dsn, message;
  } cases[] = {
      {"", "x", "Can't reparse connection-string: korvish: driver name is empty"},
      {"oracle", "x", "Unsupported driver: oracle"},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.Storage.DriverName = c.driver;
    settings.Storage.DataSourceName = c.dsn;
    auto r = OpenConn(kCtx, "/tmp", "", "", nullptr, settings);
    ASSERT_FALSE(r) << c.driver;
    EXPECT_EQ(r.error().Message(), c.message);
  }
  // MigrateUp takes an open database, so an in-memory SQLite one is passed; the type in the
  // expected message is the "oracle" of the argument.
  sql::sqlcontext::DB db{platform::sql::Open("sqlite3", ":memory:").value(), "sqlite3"};
  auto [applied, err] = MigrateUp(kCtx, "oracle", "", db);
  EXPECT_EQ(applied, 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "Unsupported database type: oracle");
}

}  // namespace
}  // namespace keshlin::storage
