#include "platform/sql/drivers/builtin.h"

#include <functional>
#include <string>

namespace platform::sql::driver {

void RegisterBuiltinDrivers(const std::function<void(std::string, std::shared_ptr<Driver>)>& add) {
  // One driver per database, under its own name and the other spellings callers use for it.
  const auto sqlite = drivers::NewSQLiteDriver();
  const auto pg = drivers::NewPgDriver();
  const auto mssql = drivers::NewMsSQLDriver();
  add("sqlite3", sqlite);
  add("sqlite", sqlite);
  add("pgx", pg);
  add("postgres", pg);
  add("postgresql", pg);
  add("mysql", drivers::NewMySQLDriver());
  add("sqlserver", mssql);
  add("mssql", mssql);
}

}  // namespace platform::sql::driver
