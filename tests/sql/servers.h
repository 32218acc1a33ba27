// A fresh database of its own for each test on the fixture's PostgreSQL and MariaDB servers.
#pragma once

#include <unistd.h>

#include <stdexcept>
#include <string>

#include "fixtures/databases.h"
#include "platform/context.h"
#include "platform/sql/sql.h"

namespace sqltest {

inline std::string Unique(const std::string& prefix) {
  static int n = 0;
  return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++n);
}

inline void CreateDatabase(const std::string& driver, const std::string& admin_dsn, const std::string& name) {
  auto admin = platform::sql::Open(driver, admin_dsn).value();
  auto made = admin.ExecContext(platform::Context::Background(), "CREATE DATABASE " + name);
  if (!made) throw std::runtime_error(made.error().Message());
  (void)admin.Close();
}

// Creates a database and returns a DSN for it.
inline std::string FreshPg(const std::string& name) {
  const auto& s = fixtures::Databases();
  CreateDatabase("pgx", s.PgDSN(), name);
  return "postgres://postgres@127.0.0.1:" + std::to_string(s.pg_port) + "/" + name + "?sslmode=disable";
}

inline std::string FreshMySQL(const std::string& name) {
  const auto& s = fixtures::Databases();
  CreateDatabase("mysql", s.MySQLDSN(), name);
  return "test:p@ss:w/rd@tcp(127.0.0.1:" + std::to_string(s.mysql_port) + ")/" + name;
}

}  // namespace sqltest
