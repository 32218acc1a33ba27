#include "common/text.h"
#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

DeleteQueryBuilder::DeleteQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table)
    : gate_(std::move(gate)), table_(std::move(table)) {}

void DeleteQueryBuilder::AddCondition(const std::wstring& column, const std::string& value) {
  AddCondition(column, Common::Utf8ToWide(value.c_str()));
}

void DeleteQueryBuilder::AddCondition(const std::wstring& column, const std::wstring& value) {
  detail::AppendEquals(conditions_, column, value);
}

std::unique_ptr<SimpleDB::Query> DeleteQueryBuilder::GetQuery() const {
  return std::make_unique<QueryImpl>(gate_, GetSqlQuery());
}

std::wstring DeleteQueryBuilder::GetSqlQuery() const {
  std::wstring sql = L"DELETE FROM " + table_;
  if (!conditions_.empty()) sql += L" WHERE " + detail::Join(conditions_, L" AND ");
  return sql;
}

}  // namespace SimpleDB::Msi
