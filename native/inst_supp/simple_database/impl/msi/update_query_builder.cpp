#include "common/text.h"
#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

UpdateQueryBuilder::UpdateQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table)
    : gate_(std::move(gate)), table_(std::move(table)) {}

void UpdateQueryBuilder::Set(const std::wstring& column, const std::string& value) {
  Set(column, Common::Utf8ToWide(value.c_str()));
}

void UpdateQueryBuilder::Set(const std::wstring& column, const std::wstring& value) {
  detail::CheckNotEmpty(value);
  detail::AppendEquals(assignments_, column, value);
}

void UpdateQueryBuilder::AddCondition(const std::wstring& column, const std::string& value) {
  AddCondition(column, Common::Utf8ToWide(value.c_str()));
}

void UpdateQueryBuilder::AddCondition(const std::wstring& column, const std::wstring& value) {
  detail::AppendEquals(conditions_, column, value);
}

std::unique_ptr<SimpleDB::Query> UpdateQueryBuilder::GetQuery() const {
  return std::make_unique<QueryImpl>(gate_, GetSqlQuery());
}

std::wstring UpdateQueryBuilder::GetSqlQuery() const {
  if (assignments_.empty()) {
    detail::Throw(COMMON_ERROR_SITE, kNoUpdateValues, detail::kTextNoUpdateValues);
  }
  std::wstring sql = L"UPDATE " + table_ + L" SET " + detail::Join(assignments_, L", ");
  if (!conditions_.empty()) sql += L" WHERE " + detail::Join(conditions_, L" AND ");
  return sql;
}

}  // namespace SimpleDB::Msi
