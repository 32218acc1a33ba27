// The kinds of database the SQL layer speaks to, and the driver names that mean each. Code that differs by
// database switches on the Kind; the names stay where a configuration is read.
//
//   const auto kind = sql::KindNamed(config.Driver);  // "pgx", "postgres" and "postgresql": Kind::kPostgres
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform::sql {

enum class Kind { kSQLite, kPostgres, kMySQL, kMsSQL };

// "sqlite3" and "sqlite"; "pgx", "postgres" and "postgresql"; "mysql"; "mssql" and "sqlserver". None for any
// other name.
std::optional<Kind> KindNamed(std::string_view name);

inline constexpr std::size_t kKinds = 4;

// The row of kind in a table of what a store does differently on each kind of database, one row per kind (its
// member kind).
template <class Row, std::size_t N>
const Row& RowOfKind(const Row (&rows)[N], Kind kind) {
  static_assert(N == kKinds, "one row per kind");
  for (const Row& row : rows) {
    if (row.kind == kind) return row;
  }
  return rows[0];  // not reached while every kind has its row
}

}  // namespace platform::sql
