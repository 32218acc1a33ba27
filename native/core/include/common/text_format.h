// The text utilities that need no Windows header: GUIDs as text, "{N}" formatting, number parsing and
// fixed-width number writing, narrow copies and UTF-8 text. common/format.h adds the system-backed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "common/text.h"

namespace Common {

// A GUID in the Windows layout.
struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];

  // A version-4 random GUID; kind must be 0. False when no secure random bytes could be had (Windows only).
  static bool Generate(Guid& guid, int kind = 0);
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case.
  static std::string ToString(const Guid& guid);
  // The same layout, either case; the GUID changes only when all eleven fields were read.
  static bool Parse(Guid& guid, const char* text);
};

// The shape of a GUID's text: 36 characters, the 9th, 14th, 19th and 24th "-" or a blank and the others ASCII
// letters or digits, alone or in braces, nothing after. False for null.
bool IsGuidText(const char* text);

// The pattern with each "{N}" replaced by argument N; a placeholder whose N is not below the argument count
// and everything after it stay as they are; inserted arguments are not searched again.
std::string Format(const std::string& pattern, std::span<const std::string> arguments);
WideString Format(const WideString& pattern, std::span<const WideString> arguments);
std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments);
WideString Format(const WideString& pattern, std::initializer_list<WideString> arguments);
WideString Format(const WideString& pattern, const WideString& first, const WideString& second);
// Decimal texts of numbers. The int form reads the 32-bit value as unsigned (-1 gives "4294967295"), as the
// callers' message texts expect; signed text is std::to_wstring's.
WideString ToWideString(int value);
WideString ToWideString(unsigned short value);
WideString ToWideString(unsigned long long value);
// The items, each between two quotes, joined by the separator: 'a', 'b' for separator ", " and quote "'".
WideString JoinQuoted(std::span<const WideString> items, const WideString& separator, const WideString& quote);

// The whole text (blanks around it allowed) as a number: decimal, "0x" prefix or "h" suffix for hexadecimal;
// false on anything else or overflow, leaving value unchanged.
bool ParseNumber(std::uint64_t& value, const WideChar* text, unsigned radix = 10);
// The C runtime's decimal reading (blanks, sign, digits up to the first other character; 0 when unreadable),
// cut to the width.
std::int16_t ParseInt16(const WideChar* text);
std::int32_t ParseInt32(const char* text);
std::uint32_t ParseCountedInt(const char* text, std::size_t length);  // at most 63 characters used

// Number writers: UTF-16 digits from the buffer's start; they return the characters written, terminator left
// out. Hex flags: kPrefix0x "0x" first, kSuffixH a "0" first and "h" last, kUpperLetters upper-case x and h.
// Decimal flag kFixedWidth: a blank for each leading zero. kTerminate adds a zero.
enum NumberFlags : unsigned {
  kFixedWidth = 0x01,
  kTerminate = 0x04,
  kUpperLetters = 0x10,
  kPrefix0x = 0x20,
  kSuffixH = 0x40,
};
std::size_t FormatHexByte(WideChar* buffer, std::uint8_t value, unsigned flags);
std::size_t FormatHex32(WideChar* buffer, std::uint32_t value, unsigned flags);
std::size_t FormatHex64(WideChar* buffer, std::uint64_t value, unsigned flags);
std::size_t FormatDecimal8(WideChar* buffer, std::uint8_t value, unsigned flags);
std::size_t FormatDecimal32(WideChar* buffer, std::uint32_t value, unsigned flags);
std::size_t FormatDecimal64(WideChar* buffer, std::uint64_t value, unsigned flags);

// A new zero-terminated buffer with the low byte of each of count characters (kUpToZero: up to the zero);
// null for a null text. The caller frees it with delete[].
char* NarrowCopy(const WideChar* text, std::size_t count);

}  // namespace Common

namespace Core {
// The UTF-8 form of the text up to its first zero; raises 0xE60003 should the encoder fail.
std::string ConvertToUtf8(const Common::WideString& text);
}  // namespace Core
