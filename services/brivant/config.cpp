#include "brivant/config.h"

#include "platform/format.h"

namespace brivant {

using platform::Result;

std::string Config::Driver() const {
  if (Type == "sqlite") return "sqlite3";
  if (Type == "postgres") return "pgx";
  if (Type == "mysql") return "mysql";
  if (Type == "mssql") return "mssql";
  return {};
}

Result<parvex::DatabaseType> Config::ParvexType() const {
  if (Type == "sqlite") return parvex::SQLite;
  if (Type == "postgres") return parvex::PostgreSQL;
  if (Type == "mysql") return parvex::MySQL;
  if (Type == "mssql") return parvex::MsSQL;
  return platform::Failf("unknown parvex type: %s", Type);
}

}  // namespace brivant
