#include <memory>

#include "common/text.h"
#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

SelectQueryBuilder::SelectQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table)
    : gate_(std::move(gate)), table_(std::move(table)) {}

void SelectQueryBuilder::AddColumn(const std::wstring& column) { columns_.push_back(column); }

void SelectQueryBuilder::AddCondition(const std::wstring& column, const std::string& value) {
  wchar_t* wide = nullptr;
  std::unique_ptr<wchar_t[]> owner(Common::AsciiToWide(wide, value.data(), value.size()));
  AddCondition(column, std::wstring(owner.get(), value.size()));
}

void SelectQueryBuilder::AddCondition(const std::wstring& column, const std::wstring& value) {
  detail::AppendEquals(conditions_, column, value);
}

void SelectQueryBuilder::AddOrderColumn(const std::wstring& column) { order_columns_.push_back(column); }

std::unique_ptr<SimpleDB::Query> SelectQueryBuilder::GetQuery() const {
  return std::make_unique<QueryImpl>(gate_, GetSqlQuery());
}

std::wstring SelectQueryBuilder::GetSqlQuery() const {
  std::wstring sql = L"SELECT ";
  sql += columns_.empty() ? L"*" : detail::Join(columns_, L", ");
  sql += L" FROM " + table_;
  if (!conditions_.empty()) sql += L" WHERE " + detail::Join(conditions_, L" AND ");
  if (!order_columns_.empty()) sql += L" ORDER BY " + detail::Join(order_columns_, L", ");
  return sql;
}

}  // namespace SimpleDB::Msi
