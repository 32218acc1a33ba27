// The error shapes of the simple database: a module error carrying the installer's own text as its cause.
#pragma once

#include <windows.h>

#include <msi.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/error.h"

namespace SimpleDB::Msi::detail {

// The module's texts, with their "{N}" arguments.
inline constexpr wchar_t kTextNoInsertValues[] = L"There are no values in the INSERT query.";
inline constexpr wchar_t kTextCannotOpenDatabase[] = L"Cannot open MSI database '{0}'";
inline constexpr wchar_t kTextCannotOpenView[] = L"Cannot open the MSI view. Query: {0}";
inline constexpr wchar_t kTextCannotExecute[] = L"Cannot execute query '{0}'.";
inline constexpr wchar_t kTextCannotFetch[] = L"Cannot fetch the next row from the MSI database. Query: {0}";
inline constexpr wchar_t kTextCannotGetText[] = L"Cannot get a text value for column '{0}' in query '{1}'.";
inline constexpr wchar_t kTextNoUpdateValues[] = L"There are no values in the UPDATE query.";
inline constexpr wchar_t kTextEmptyValue[] = L"Rows in the MSI database cannot contain empty values. Either use NULL values when creating a row or do not create the row.";
inline constexpr wchar_t kTextQuoteInValue[] = L"The value for column '{0}' holds a single quote, which a query text cannot carry.";

// The text with its "{N}" arguments filled in.
std::wstring MessageText(const wchar_t* pattern, std::initializer_list<std::wstring> arguments);

// A module error of code and text whose cause is the installer's last error for the install handle.
[[noreturn]] void ThrowInstallerFailure(const Common::ErrorLocation& location, MSIHANDLE install,
                                        std::uint32_t code, const std::wstring& text);

[[noreturn]] void Throw(const Common::ErrorLocation& location, std::uint32_t code, const std::wstring& text);

// Refuses a value that cannot stand between single quotes.
void CheckQuotable(const std::wstring& column, const std::wstring& value);
// Refuses an empty value of a row.
void CheckNotEmpty(const std::wstring& value);

// The items in order, each enclosed in wrapper, separated by separator.
std::wstring Join(const std::vector<std::wstring>& items, const wchar_t* separator, const wchar_t* wrapper = L"");

// column = 'value'
std::wstring Equals(const std::wstring& column, const std::wstring& value);
// Appends column = 'value' to the list after checking the value.
void AppendEquals(std::vector<std::wstring>& list, const std::wstring& column, const std::wstring& value);

}  // namespace SimpleDB::Msi::detail
