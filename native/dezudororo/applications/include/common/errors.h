// The error utilities of the application library: the expression-test error of a failed internal check, the
// listing and joining of error chains, tracing at a level, errors built from a message template, and the
// tests whether a size fits 32 bits and whether a chain carries an installer return code.
//
//   throw AppBackup::MakeExpressionTestError(COMMON_ERROR_SITE, "size == sizeof(Common::Guid)");
//   throw AppBackup::MakeErrorFromMessage(COMMON_ERROR_SITE, code, pattern, name, hresult);
#pragma once

#include <windows.h>

#include <oaidl.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/error.h"

namespace AppBackup {

// An error of the expression-test kind: the message (wide) and the expression (narrow, the field
// "Expression"), in one block with the record; a text inside the loaded message catalogue is kept by its
// address. Code 0 gives the empty error.
Common::Error MakeExpressionError(const Common::ErrorLocation& site, std::uint32_t code,
                                  const wchar_t* message, const char* expression);
// 0x15D001F "Internal error: An expression test has failed." with the failed test as its expression.
Common::Error MakeExpressionTestError(const Common::ErrorLocation& site, const char* expression);

// The set records of the chain, outermost first; empty for an empty error.
std::vector<Common::Error> GetErrorChain(const Common::Error& error);
// Copies of error's records with cause (and its chain) behind the innermost, left in cause and returned; the
// records of both inputs stay as they were.
Common::Error AppendErrorChain(const Common::Error& error, Common::Error& cause);
// The error to the process tracer's error entry (no channel) at the level: 1, 2, 3 and 5 as given, any other
// as 4. False, and nothing traced, for an empty error.
bool TraceErrorAtLevel(int level, const Common::Error& error);

// Whether any record of the chain is an installer return-code error.
bool HasReturnCodeError(const Common::Error& error);
// Throws 0x15D0034 at the site when the value does not fit 32 bits unsigned.
void NarrowToUInt32(const Common::ErrorLocation& site, std::uint64_t value);

namespace Detail {
inline std::wstring MessageArgument(const std::wstring& text) {
  return text;
}
inline std::wstring MessageArgument(const wchar_t* text) {
  return text != nullptr ? std::wstring(text) : std::wstring();
}
// Numbers, HRESULTs among them, in signed decimal.
inline std::wstring MessageArgument(std::int32_t number) {
  return std::to_wstring(number);
}
// A variant by the decimal number of its type code.
std::wstring MessageArgument(const VARIANT& variant);

Common::Error MakeFormattedError(const Common::ErrorLocation& site, std::uint32_t code,
                                 const wchar_t* pattern, std::initializer_list<std::wstring> arguments);
}  // namespace Detail

// The pattern's "{N}" filled with the arguments in order (wide strings, wide C strings, 32-bit integers,
// variants), made into an error with the site and code.
template <typename... Arguments>
Common::Error MakeErrorFromMessage(const Common::ErrorLocation& site, std::uint32_t code,
                                   const wchar_t* pattern, const Arguments&... arguments) {
  return Detail::MakeFormattedError(site, code, pattern, {Detail::MessageArgument(arguments)...});
}
// The same with the Windows error attached as the nested system error.
template <typename... Arguments>
Common::Error MakeErrorFromMessageWithWindowsError(const Common::ErrorLocation& site, std::uint32_t code,
                                                   const wchar_t* pattern, std::int32_t windows_error,
                                                   const Arguments&... arguments) {
  Common::Error error = MakeErrorFromMessage(site, code, pattern, arguments...);
  return Common::Error::AddWindowsError(error, windows_error);
}
// The text's error with the Windows error attached (a positive code as its HRESULT, a value below 1
// unchanged).
Common::Error MakeErrorWithWindowsError(const Common::ErrorLocation& site, std::uint32_t code,
                                        const wchar_t* text, std::int32_t windows_error);

}  // namespace AppBackup
