// The constructors of the built-in drivers, registered under their names when the registry is first used.
#pragma once

#include <memory>

#include "platform/sql/driver.h"

namespace platform::sql::drivers {

std::shared_ptr<driver::Driver> NewSQLiteDriver();    // "sqlite3"
std::shared_ptr<driver::Driver> NewPgDriver();        // "pgx"
std::shared_ptr<driver::Driver> NewMySQLDriver();     // "mysql"
std::shared_ptr<driver::Driver> NewMsSQLDriver();     // "sqlserver"

}  // namespace platform::sql::drivers
