#include "inst_supp/msi_supp/table.h"

#include "common/assert.h"

namespace {
constexpr char kUnit[] = "inst_supp/msi_supp/table";
}  // namespace

Table::Table(std::wstring name, const std::wstring& key_columns) : name_(std::move(name)) {
  if (key_columns.empty()) Common::AssertionFailed("!_Columns.empty()", kUnit, __LINE__);
  std::size_t start = 0;
  while (start <= key_columns.size() && !key_columns.empty()) {
    std::size_t end = key_columns.find(L' ', start);
    if (end == std::wstring::npos) end = key_columns.size();
    std::wstring column = key_columns.substr(start, end - start);
    if (column.empty()) {
      Common::AssertionFailed("!column.empty()", kUnit, __LINE__);
    } else {
      keys_.push_back(std::move(column));
    }
    start = end + 1;
  }
}

const Table& FeatureRestrictionTable() {
  static const Table table(L"FeatureRestriction", L"Feature Binary Entry Text");
  return table;
}

const Table& FeatureTable() {
  static const Table table(L"Feature", L"Feature");
  return table;
}

const Table& FileTable() {
  static const Table table(L"File", L"File");
  return table;
}

const Table& ShortcutTable() {
  static const Table table(L"Shortcut", L"Shortcut");
  return table;
}
