// Pieces the built-in drivers share.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/sql/driver.h"

namespace platform::sql::drivers {

// A connection of a network database: every optional capability the pool looks for.
class NetworkConn : public driver::Conn,
                    public driver::Pinger,
                    public driver::ExecerContext,
                    public driver::QueryerContext,
                    public driver::ConnPrepareContext,
                    public driver::ConnBeginTx,
                    public driver::SessionResetter,
                    public driver::Validator {};

// Rows read in full when the statement ran; the type names may be left empty.
class BufferedRows final : public driver::Rows, public driver::RowsColumnTypeDatabaseTypeName {
 public:
  BufferedRows() = default;
  BufferedRows(std::vector<std::string> names, std::vector<std::string> types, std::vector<std::vector<Value>> rows)
      : names_(std::move(names)), types_(std::move(types)), rows_(std::move(rows)) {}
  std::vector<std::string> Columns() override { return names_; }
  std::string ColumnTypeDatabaseTypeName(int index) override {
    return index >= 0 && index < static_cast<int>(types_.size()) ? types_[index] : std::string();
  }
  Result<void> Close() override {
    rows_.clear();
    next_ = 0;
    return {};
  }
  Result<void> Next(std::span<Value> dest) override {
    if (next_ >= rows_.size()) return Fail(driver::ErrEndOfRows);
    auto& row = rows_[next_++];
    for (std::size_t i = 0; i < dest.size() && i < row.size(); ++i) dest[i] = std::move(row[i]);
    return {};
  }

 private:
  std::vector<std::string> names_, types_;
  std::vector<std::vector<Value>> rows_;
  std::size_t next_ = 0;
};

// Plain values as positional arguments (the statements' plain Exec and Query).
inline std::vector<driver::NamedValue> Positional(std::span<const Value> args) {
  std::vector<driver::NamedValue> out;
  out.reserve(args.size());
  int i = 0;
  for (const auto& v : args) out.push_back({"", ++i, v});
  return out;
}

}  // namespace platform::sql::drivers
