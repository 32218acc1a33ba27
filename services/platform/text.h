// Small text helpers shared by the formatters: UTF-8 decoding, printability and quoting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the UTF-8 sequence at s[pos]; sets len to the bytes consumed (1 for an invalid byte, which yields
// kRuneError).
char32_t DecodeRune(std::string_view s, std::size_t pos, std::size_t& len);
void AppendRune(std::string& out, char32_t r);
// s with U+FFFD in place of each byte that is not part of a UTF-8 sequence.
std::string ToValidUTF8(std::string_view s);
// Whether every byte of s is part of a UTF-8 sequence.
bool ValidUTF8(std::string_view s);

// Whether a character prints: letters, marks, digits, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);
bool IsSpace(char32_t r);

// A double-quoted text with backslash escapes of quotes, backslashes, control and non-printing characters
// (\n, \t, \x7f, \u00ad, ...), and of bytes that are not UTF-8.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);
// A JSON string: quotes, backslashes and control characters escaped (\n, \r, \t, else \u00XX), U+2028 and
// U+2029 as \u escapes, and each byte that is not UTF-8 as \ufffd.
std::string JSONQuote(std::string_view s);
void AppendJSONQuoted(std::string& out, std::string_view s);

std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

// Grows s to n bytes without zeroing the new ones, which the caller fills. The size is the captured one:
// libstdc++ 12 hands the operation the grown capacity in place of n.
inline void GrowUninitialized(std::string& s, std::size_t n) {
  s.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
}

// "scheme://user:password@host..." (or without "scheme://") with the password shown as "xxxxx"; any other text
// unchanged.
std::string MaskURLPassword(std::string text);

// The longest start of s of at most maxBytes bytes that ends on a character boundary: a UTF-8 sequence is
// never cut (bytes that are not UTF-8 count as characters of their own).
std::string_view CutUTF8(std::string_view s, std::size_t maxBytes);

// s without the ASCII white space (space, \t, \n, \v, \f, \r) around it.
std::string_view TrimSpace(std::string_view s);

}  // namespace platform::text
