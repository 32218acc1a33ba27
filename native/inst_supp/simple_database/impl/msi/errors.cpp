#include "inst_supp/simple_database/impl/msi/errors.h"

#include <vector>

#include "common/text_format.h"
#include "inst_supp/simple_database/include/simple_database/msi.h"

namespace SimpleDB::Msi {

std::wstring GetLastErrorText(MSIHANDLE install) {
  const Common::MsiHandle record(MsiGetLastErrorRecord());
  if (!record) return std::wstring();
  std::wstring text;
  wchar_t empty[1] = {0};
  DWORD length = 0;
  if (MsiFormatRecordW(install, record.get(), empty, &length) == ERROR_MORE_DATA) {
    std::vector<wchar_t> buffer(length + 1, 0);
    DWORD size = length + 1;
    if (MsiFormatRecordW(0, record.get(), buffer.data(), &size) == ERROR_SUCCESS) text = buffer.data();
  }
  return text;
}

namespace detail {

std::wstring MessageText(const wchar_t* pattern, std::initializer_list<std::wstring> arguments) {
  return Common::Format(std::wstring(pattern), arguments);
}

void Throw(const Common::ErrorLocation& location, std::uint32_t code, const std::wstring& text) {
  throw Common::MakeErrorWithMessage(location, code, text.c_str());
}

void ThrowInstallerFailure(const Common::ErrorLocation& location, MSIHANDLE install, std::uint32_t code,
                           const std::wstring& text) {
  const std::wstring installer_text = GetLastErrorText(install);
  const Common::Error cause = Common::MakeErrorWithMessage(location, kInstallerError, installer_text.c_str());
  Common::Error error = Common::MakeErrorWithMessage(location, code, text.c_str());
  Common::Error::SetCause(error, cause);
  throw error;
}

void CheckQuotable(const std::wstring& column, const std::wstring& value) {
  if (value.find(L'\'') != std::wstring::npos) {
    Throw(COMMON_ERROR_SITE, kQuoteInValue, MessageText(kTextQuoteInValue, {column}));
  }
}

void CheckNotEmpty(const std::wstring& value) {
  if (value.empty()) Throw(COMMON_ERROR_SITE, kEmptyValue, kTextEmptyValue);
}

std::wstring Join(const std::vector<std::wstring>& items, const wchar_t* separator, const wchar_t* wrapper) {
  std::wstring text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) text += separator;
    text += wrapper;
    text += items[i];
    text += wrapper;
  }
  return text;
}

std::wstring Equals(const std::wstring& column, const std::wstring& value) { return column + L" = '" + value + L"'"; }

void AppendEquals(std::vector<std::wstring>& list, const std::wstring& column, const std::wstring& value) {
  CheckQuotable(column, value);
  list.push_back(Equals(column, value));
}

}  // namespace detail
}  // namespace SimpleDB::Msi
