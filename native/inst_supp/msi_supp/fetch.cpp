#include "inst_supp/msi_supp/fetch.h"

#include <algorithm>

#include "common/assert.h"

namespace {

constexpr char kUnit[] = "inst_supp/msi_supp/fetch";

std::wstring Quoted(const std::wstring& column) { return L"`" + column + L"`"; }

// "`a`=?" pieces joined by the separator.
std::wstring Assignments(const std::vector<std::wstring>& columns, const wchar_t* separator) {
  std::wstring text;
  for (const std::wstring& column : columns) {
    if (!text.empty()) text += separator;
    text += Quoted(column) + L"=?";
  }
  return text;
}

}  // namespace

std::wstring Fetch::SelectText() {
  fetch_columns_ = Columns();
  if (fetch_columns_.empty()) Common::AssertionFailed("!m_FetchColumns.empty()", kUnit, __LINE__);
  std::wstring text = L"SELECT ";
  for (const std::wstring& column : fetch_columns_) text += Quoted(column) + L",";
  for (std::size_t i = 0; i < table_.keys().size(); ++i) text += (i == 0 ? L"" : L",") + Quoted(table_.keys()[i]);
  text += L" FROM " + Quoted(table_.name());
  const std::wstring condition = Condition();
  if (!condition.empty()) text += L" WHERE " + condition;
  return text;
}

std::wstring Fetch::UpdateText() {
  return L"UPDATE " + Quoted(table_.name()) + L" SET " + Assignments(fetch_columns_, L",") + L" WHERE " +
         Assignments(table_.keys(), L" AND ");
}

bool Fetch::Select(msidb& database) {
  const std::wstring text = SelectText();
  rows_.clear();
  database.Query(text, {}, rows_);
  return true;
}

bool Fetch::Update(msidb& database) {
  if (rows_.empty()) return true;
  const std::wstring text = UpdateText();
  try {
    for (const TRecVec& row : rows_) {
      TQueryParams parameters;
      for (const std::wstring& value : row) parameters.push_back({value});
      TQueryVec ignored;
      database.Query(text, parameters, ignored);
    }
  } catch (const msier::system&) {
    return false;
  }
  return true;
}

std::span<std::wstring> Fetch::Row(std::size_t index) {
  if (index >= rows_.size()) {
    Common::AssertionFailed("RowIndex<m_Fetch.size()", kUnit, __LINE__);
    return {};
  }
  TRecVec& row = rows_[index];
  return std::span<std::wstring>(row.data(), std::min(row.size(), fetch_columns_.size()));
}

std::vector<std::wstring> FeaturesFetch::Columns() const {
  return {L"Feature", L"Feature_Parent", L"Title", L"Description", L"Display", L"Level", L"Directory_", L"Attributes"};
}

std::vector<std::wstring> RestrictionsFetch::Columns() const { return {L"Feature", L"Binary", L"Entry", L"Text"}; }

std::vector<std::wstring> ShortcutsFetch::Columns() const {
  return {L"Shortcut", L"Directory_", L"Name", L"Component_", L"Target", L"Arguments", L"Description",
          L"Hotkey", L"Icon_", L"IconIndex", L"ShowCmd", L"WkDir"};
}
