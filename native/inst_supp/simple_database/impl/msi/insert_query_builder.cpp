#include "common/text.h"
#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

InsertQueryBuilder::InsertQueryBuilder(std::shared_ptr<SimpleDB::DatabaseGate> gate, std::wstring table)
    : gate_(std::move(gate)), table_(std::move(table)) {}

void InsertQueryBuilder::AddValue(const std::wstring& column, std::uint64_t value) {
  AddValue(column, std::to_wstring(value));
}

void InsertQueryBuilder::AddValue(const std::wstring& column, const std::string& value) {
  AddValue(column, Common::Utf8ToWide(value.c_str()));
}

void InsertQueryBuilder::AddValue(const std::wstring& column, const std::wstring& value) {
  detail::CheckNotEmpty(value);
  detail::CheckQuotable(column, value);
  columns_.push_back(column);
  values_.push_back(value);
}

std::unique_ptr<SimpleDB::Query> InsertQueryBuilder::GetQuery() const {
  return std::make_unique<QueryImpl>(gate_, GetSqlQuery());
}

std::wstring InsertQueryBuilder::GetSqlQuery() const {
  if (values_.empty()) {
    detail::Throw(COMMON_ERROR_SITE, kNoInsertValues, detail::kTextNoInsertValues);
  }
  return L"INSERT INTO " + table_ + L" (" + detail::Join(columns_, L", ") + L") VALUES(" +
         detail::Join(values_, L", ", L"'") + L")";
}

}  // namespace SimpleDB::Msi
