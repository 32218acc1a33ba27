#include <vector>

#include "inst_supp/simple_database/impl/msi/errors.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

QueryCursor::QueryCursor(MSIHANDLE database, MSIHANDLE install, const std::wstring& sql)
    : view_(ExecuteQuery(database, install, sql)), install_(install), sql_(sql) {
  Next();
}

QueryCursor::~QueryCursor() = default;

void QueryCursor::Next() {
  record_.reset();
  // Rows go one way: past the end there is nothing more to fetch.
  if (at_end_) {
    has_row_ = false;
    return;
  }
  const UINT result = MsiViewFetch(view_.get(), record_.put());
  if (result == ERROR_SUCCESS) {
    has_row_ = true;
    return;
  }
  record_.release();  // a failed fetch hands out no record
  has_row_ = false;
  at_end_ = result == ERROR_NO_MORE_ITEMS;
  if (!at_end_) {
    detail::ThrowInstallerFailure(COMMON_ERROR_SITE, install_, kCannotFetch,
                                  detail::MessageText(detail::kTextCannotFetch, {sql_}));
  }
}

std::wstring QueryCursor::GetTextValue(unsigned index) const {
  const UINT field = index + 1;
  DWORD size = MsiRecordDataSize(record_.get(), field) + 1;
  std::vector<wchar_t> buffer(size, 0);
  UINT result = MsiRecordGetStringW(record_.get(), field, buffer.data(), &size);
  if (result == ERROR_MORE_DATA) {
    // The data size of an integer field is its binary width, which its decimal text may pass.
    buffer.assign(++size, 0);
    result = MsiRecordGetStringW(record_.get(), field, buffer.data(), &size);
  }
  if (result != ERROR_SUCCESS) {
    detail::ThrowInstallerFailure(COMMON_ERROR_SITE, install_, kCannotGetText,
                                  detail::MessageText(detail::kTextCannotGetText,
                                                      {std::to_wstring(index), sql_}));
  }
  return std::wstring(buffer.data());
}

bool QueryCursor::IsNull(unsigned index) const {
  return MsiRecordIsNull(record_.get(), index + 1) != FALSE;
}

int QueryCursor::GetIntegerValue(unsigned index) const {
  return MsiRecordGetInteger(record_.get(), index + 1);
}

}  // namespace SimpleDB::Msi
