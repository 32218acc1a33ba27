// Scanning rows into records: the columns of a row go to the fields whose keys (platform/record.h) match the
// column names, so one field declaration serves configuration files, wire formats and SQL alike.
//
//   struct User {
//     std::int64_t ID = 0;
//     std::string Name;
//     std::optional<Time> DeletedAt;
//     static constexpr auto Fields() {
//       return platform::Fields(platform::Field("id", &User::ID), platform::Field("name", &User::Name),
//                               platform::Field("deleted_at", &User::DeletedAt));
//     }
//   };
//   std::vector<User> all = PLATFORM_TRY(sql::ScanAll<User>(db.QueryContext(ctx, "SELECT id, name FROM users")));
//   User one = PLATFORM_TRY(sql::ScanOne<User>(db.QueryContext(ctx, "SELECT ... WHERE id = ?", id)));
//
// Inline members are flattened. A column without a field is an error (a misspelt column or key shows at
// once); fields without a column keep their values. Field types are those of a scan destination (convert.h).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/record.h"
#include "platform/sql/sql.h"

namespace platform::sql {

namespace scan_detail {

enum class Bound { kNone, kBound, kUnscannable };

template <Record T>
Bound Bind(T& record, std::string_view column, std::optional<ScanDest>& out) {
  Bound result = Bound::kNone;
  ForEachField<T>([&](const auto& field) {
    using F = std::decay_t<decltype(field)>;
    if (result != Bound::kNone) return;
    if constexpr (F::is_inline) {
      result = Bind(field.Of(record), column, out);
    } else if (field.key == column) {
      if constexpr (convert_detail::Scannable<typename F::Type>) {
        out.emplace(field.Of(record));
        result = Bound::kBound;
      } else {
        result = Bound::kUnscannable;
      }
    }
  });
  return result;
}

}  // namespace scan_detail

// Scans the current row (after Next) into record.
template <Record T>
Result<void> ScanRecord(Rows& rows, T& record) {
  const auto columns = PLATFORM_TRY(rows.Columns());
  std::vector<ScanDest> dests;
  dests.reserve(columns.size());
  for (const auto& column : columns) {
    std::optional<ScanDest> dest;
    switch (scan_detail::Bind(record, column, dest)) {
      case scan_detail::Bound::kNone:
        return Failf("sql: no field for column %q", column);
      case scan_detail::Bound::kUnscannable:
        return Failf("sql: the field for column %q cannot be scanned", column);
      case scan_detail::Bound::kBound:
        dests.push_back(*dest);
        break;
    }
  }
  return rows.ScanInto(dests);
}

// Every row of a query, then closes the rows.
template <Record T>
Result<std::vector<T>> ScanAll(Result<Rows> query) {
  Rows rows = PLATFORM_TRY(std::move(query));
  std::vector<T> out;
  while (rows.Next()) {
    T record{};
    PLATFORM_TRY(ScanRecord(rows, record));
    out.push_back(std::move(record));
  }
  PLATFORM_TRY(rows.Err());
  PLATFORM_TRY(rows.Close());
  return out;
}

// The first row of a query (ErrNoRows when there is none), then closes the rows.
template <Record T>
Result<T> ScanOne(Result<Rows> query) {
  Rows rows = PLATFORM_TRY(std::move(query));
  if (!rows.Next()) {
    PLATFORM_TRY(rows.Err());
    return Fail(ErrNoRows);
  }
  T record{};
  PLATFORM_TRY(ScanRecord(rows, record));
  PLATFORM_TRY(rows.Close());
  return record;
}

}  // namespace platform::sql
