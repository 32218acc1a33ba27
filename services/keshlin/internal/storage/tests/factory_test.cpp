// The storage factory's connection strings, masking and its failures before any database is reached.
#include "keshlin/internal/storage/factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace keshlin::storage {
namespace {

const platform::Context kCtx = platform::Context::Background();

TEST(WithMySQLAccount, ReplacesOrPrefixesTheAccount) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"old:secret@tcp(db:3306)/creds?parseTime=true", "test:p@ss:w/rd@tcp(db:3306)/creds?parseTime=true"},
      {"old@unix(/run/mysqld.sock)/creds", "test:p@ss:w/rd@unix(/run/mysqld.sock)/creds"},
      {"a:p@ss:w/rd@tcp(db)/creds", "test:p@ss:w/rd@tcp(db)/creds"},
      {"tcp(db:3306)/creds", "test:p@ss:w/rd@tcp(db:3306)/creds"},
      {"/creds", "test:p@ss:w/rd@/creds"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithMySQLAccount(c.in, "test", "p@ss:w/rd"), c.out) << c.in;
}

TEST(MaskConnectionString, HidesEveryFormOfPassword) {
  struct Case {
    std::string driver, in, out;
  } cases[] = {
      {"mysql", "test:p@ss:w/rd@tcp(db:3306)/creds", "test:*****@tcp(db:3306)/creds"},
      {"mysql", "test@tcp(db)/creds", "test@tcp(db)/creds"},
      {"mysql", "tcp(db)/creds?x=1", "tcp(db)/creds?x=1"},
      {"postgres", "postgres://u:s3cr%40t@db:5432/creds?sslmode=disable",
       "postgres://u:*****@db:5432/creds?sslmode=disable"},
      {"postgres", "host=db user=u password=s3cret dbname=c", "host=db user=u password=***** dbname=c"},
      {"mssql", "server=db;user id=sa;Password=x;database=c",
       "server=db;user id=sa;Password=*****;database=c"},
      {"mssql", "sqlserver://sa:x@db:1433?database=c", "sqlserver://sa:*****@db:1433?database=c"},
      {"sqlite3", "/var/lib/creds.db", "/var/lib/creds.db"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConnectionString(c.driver, c.in), c.out) << c.in;
}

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
  sql::sqlcontext::DB db{platform::sql::Open("sqlite3", ":memory:").value(), "sqlite3"};
  auto [applied, err] = MigrateUp(kCtx, "oracle", "", db);
  EXPECT_EQ(applied, 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Message(), "Unsupported database type: oracle");
}

}  // namespace
}  // namespace keshlin::storage
