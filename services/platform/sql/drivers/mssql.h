// The connection settings of the "sqlserver" driver, read from either form of connection string:
//
//   sqlserver://user:password@host:port/instance?database=db&connection+timeout=30&app+name=x
//   server=tcp:host\instance,1433;user id=sa;password=x;database=db;connection timeout=30   (ADO; "odbc:" prefix)
//
// In the URL form the user and password are percent-decoded; in the ADO form names are case-insensitive and a
// value may be enclosed in braces ("{a;b}", "}}" for a brace) or double quotes.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/sql/driver.h"

namespace platform::sql::drivers {

struct MsSQLConfig {
  std::string host;
  std::string instance;  // a named instance; empty for the default one
  int port = 0;          // 0: 1433, or the instance's port
  std::string user;
  std::string password;
  std::string database;
  std::string app_name;
  int connect_timeout_seconds = 15;

  // The server name as the client library takes it: "host:port" or "host\instance".
  std::string ServerName() const;
};

Result<MsSQLConfig> ParseMsSQLDSN(std::string_view dsn);

// The statement with each "?" placeholder (outside literals, quoted names and comments) written as @p1, @p2,
// ... in order, so that statements in the "?" form run as they are; a statement without one is unchanged.
std::string MsSQLNumberPlaceholders(std::string_view query);

// The parameter list that sp_executesql is given for these arguments: "@p1 bigint, @name nvarchar(max)"
// (positional arguments are @p and their ordinal, named ones @ and their name).
std::string MsSQLParamDeclarations(std::span<const driver::NamedValue> args);

}  // namespace platform::sql::drivers
