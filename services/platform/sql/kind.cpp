/*
 * Finds the Kind for a driver name by scanning a small fixed table; the match is exact and
 * case-sensitive, so "SQLite3" gives nullopt just as an unknown name does.
 */
#include "platform/sql/kind.h"

#include <utility>

namespace platform::sql {

std::optional<Kind> KindNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Kind> kNames[] = {
      {"sqlite3", Kind::kSQLite},    {"sqlite", Kind::kSQLite},       {"pgx", Kind::kPostgres},
      {"postgres", Kind::kPostgres}, {"postgresql", Kind::kPostgres}, {"mysql", Kind::kMySQL},
      {"mssql", Kind::kMsSQL},       {"sqlserver", Kind::kMsSQL},
  };
  for (const auto& [spelling, kind] : kNames) {
    if (spelling == name) return kind;
  }
  return std::nullopt;
}

}  // namespace platform::sql
