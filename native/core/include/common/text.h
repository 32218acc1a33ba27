// Wide and narrow texts of the native code: UTF-16 wide strings inside, UTF-8 on the wire, Latin-1 where a
// narrow text stands for units of at most eight bits.
//
// The conversions never throw on bad input: they always produce a string and say whether the input was well
// formed, so each caller decides whether that matters.
//
//   Common::WideString wide;
//   if (!Common::DecodeUtf8(wide, bytes, size)) { /* malformed spots hold U+FFFD */ }
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Common {

// Wide text is UTF-16 in 16-bit units: wchar_t on Windows; off Windows (the portable parts built for fuzzing)
// the 16-bit char16_t stands in for it.
#ifdef _WIN32
using WideChar = wchar_t;
#else
using WideChar = char16_t;
#endif
static_assert(sizeof(WideChar) == 2);
using WideString = std::basic_string<WideChar>;

// A count of all ones reads up to the terminating zero.
inline constexpr std::size_t kUpToZero = static_cast<std::size_t>(-1);

// Empties out and appends the wide form of at most max_bytes bytes of text (stopping at a zero byte). True when
// every sequence was valid and in its shortest form; bad spots become U+FFFD (overlong values are kept).
bool DecodeUtf8(WideString& out, const char* text, std::size_t max_bytes = kUpToZero);

// Empties out and appends the UTF-8 form of at most max_units code units of text (stopping at a zero unit).
// Lone surrogates pass through in three-byte form. Always true.
bool EncodeUtf8(std::string& out, const WideChar* text, std::size_t max_units = kUpToZero);

// The text decoded from UTF-8, bad bytes shown as U+FFFD; a null text gives an empty string.
WideString Utf8ToWide(const char* text);
inline WideString Utf8ToWide(const std::string& text) { return Utf8ToWide(text.c_str()); }

// The UTF-8 form of at most max_units code units of text (up to a zero unit); a null text gives an empty string.
std::string WideToUtf8(const WideChar* text, std::size_t max_units = kUpToZero);
inline std::string WideToUtf8(const WideString& text) { return WideToUtf8(text.c_str(), text.size()); }

// The Latin-1 form of text: each unit's low eight bits, zero units kept.
std::string WideToLatin1(std::basic_string_view<WideChar> text);

// Each byte of text widened to the unit of the same value, zero bytes kept.
WideString Latin1ToWide(std::string_view text);

// A new zero-terminated buffer of length + 1 units, each byte of text widened to the unit of the same value,
// stored in out and returned; a null text gives null. The caller frees it with delete[].
WideChar* AsciiToWide(WideChar*& out, const char* text, std::size_t length);

}  // namespace Common
