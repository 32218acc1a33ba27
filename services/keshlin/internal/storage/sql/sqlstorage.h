// The Storage of the credentials store over its SQL session, for SQLite, MySQL, PostgreSQL and SQL Server.
//
//   auto store = sqlstorage::New(platform::sql::Kind::kPostgres, "postgres", session, logger);
//   store->Type();  // "sql.postgres"
//
// Every value reaches a statement as a bound argument; column names only from fixed tables and numbers only
// from the clamped page size.
#pragma once

#include <memory>
#include <string>

#include "keshlin/internal/storage/sql/sqlcontext/sqlcontext.h"
#include "keshlin/internal/storage/storage.h"
#include "platform/sql/kind.h"
#include "skelmar/skelmar.h"

namespace keshlin::storage::sql::sqlstorage {

// kind: the database's, which decides the statements; driverName: the configuration's word for it ("sqlite3",
// "mysql", "postgres" or "mssql"), which Type reports. The storage closes the session on Close.
std::shared_ptr<Storage> New(platform::sql::Kind kind, std::string driverName,
                             std::shared_ptr<sqlcontext::SQLSession> session,
                             std::shared_ptr<skelmar::Skelmar> logger);

}  // namespace keshlin::storage::sql::sqlstorage
