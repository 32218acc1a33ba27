#include "platform/sql/drivers/builtin.h"

#include <functional>
#include <string>

namespace platform::sql::driver {

void RegisterBuiltinDrivers(const std::function<void(std::string, std::shared_ptr<Driver>)>& add) {
  add("sqlite3", drivers::NewSQLiteDriver());
  add("pgx", drivers::NewPgDriver());
  add("mysql", drivers::NewMySQLDriver());
  add("sqlserver", drivers::NewMsSQLDriver());
}

}  // namespace platform::sql::driver
