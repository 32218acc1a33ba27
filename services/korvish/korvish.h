// The database setting of a service (a driver name and a connection string) turned into the database
// configurations to open: SQLite paths made absolute, SQL Server strings completed with the database and the
// credentials, PostgreSQL credentials filled in, and with the driver "config" a JSON file listing databases,
// each with its credentials in a plain or sealed file of its own.
//
//   auto configs = PLATFORM_TRY(korvish::ReparseConnectionString("sqlite3", "data/creds.db", var_folder));
//   open(configs[0].DriverName, configs[0].ConnectionString);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korvish {

struct DatabaseConfig {
  std::string DriverName;
  std::string DatabaseName;
  std::string ConnectionString;
  std::string Username;
  std::string Password;
  bool operator==(const DatabaseConfig&) const = default;
};

// base_folder: the absolute folder that relative paths of the setting are resolved against. Never a partial
// list: any failure ends the call.
platform::Result<std::vector<DatabaseConfig>> ReparseConnectionString(std::string_view driver_name,
                                                                      std::string_view connection_string,
                                                                      std::string_view base_folder);

// The connection string of the driver with the password of a URL, of a MySQL account or of a key-value item
// (braced or not) masked: the form in which a connection string is logged or put into an error.
std::string MaskConnectionString(std::string_view driver_name, std::string_view connection_string);

// The MySQL connection string with its account replaced by user:password (put in front when it has none).
std::string WithMySQLAccount(std::string_view connection_string, std::string_view user,
                             std::string_view password);

}  // namespace korvish
