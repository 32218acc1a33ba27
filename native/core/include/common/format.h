// Identifiers and text utilities: GUIDs, random bytes, "{N}" formatting, number parsing and fixed-width
// number writing, case mapping and code-page conversion.
#pragma once

#include <windows.h>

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

  // A version-4 random GUID; kind must be 0. False when no secure random bytes could be had.
  static bool Generate(Guid& guid, int kind = 0);
  // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case.
  static std::string ToString(const Guid& guid);
  // The same layout, either case; the GUID changes only when all eleven fields were read.
  static bool Parse(Guid& guid, const char* text);
};

// Fills the buffer from the system's cryptographic provider, set up once as the process. When the provider
// fails the assertion is reported; strict then gives false, otherwise the system's preferred generator fills
// the buffer (false when it fails too). Predictable bytes are never returned.
bool GenerateRandomBytes(void* buffer, std::size_t length, bool strict);

// The pattern with each "{N}" replaced by argument N; a placeholder whose N is not below the argument count
// and everything after it stay as they are; inserted arguments are not searched again.
std::string Format(const std::string& pattern, std::span<const std::string> arguments);
WideString Format(const WideString& pattern, std::span<const WideString> arguments);
std::string Format(const std::string& pattern, std::initializer_list<std::string> arguments);
WideString Format(const WideString& pattern, std::initializer_list<WideString> arguments);
WideString Format(const WideString& pattern, const WideString& first, const WideString& second);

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

// Locale-aware case mapping of the whole string; false (string unchanged) when the mapping fails.
bool ToLower(WideString& text);
bool ToUpperInPlace(WideString& text);

// The bytes up to the first zero within count, from the system code page. False (out unchanged) when the
// conversion yields nothing; empty input gives an empty string.
bool AnsiToWide(WideString& out, const char* bytes, std::size_t count);
// count bytes from the given code page.
bool MultiByteToWide(unsigned code_page, WideString& out, const char* bytes, std::size_t count);
// A new zero-terminated buffer with the low byte of each of count characters (kUpToZero: up to the zero);
// null for a null text. The caller frees it with delete[].
char* NarrowCopy(const WideChar* text, std::size_t count);

namespace detail {
// The random sources' bound functions, replaceable by tests (which also make the source set up again).
struct RandomApi {
  BOOL(WINAPI* acquire_context)(ULONG_PTR* provider, LPCSTR container, LPCSTR name, DWORD type, DWORD flags);
  BOOL(WINAPI* generate)(ULONG_PTR provider, DWORD length, BYTE* buffer);
  LONG(WINAPI* system_generate)(void* algorithm, unsigned char* buffer, ULONG length, ULONG flags);
};
void SetRandomApiForTest(const RandomApi* api);  // null: the system's functions
}  // namespace detail

}  // namespace Common

namespace Core {
// The UTF-8 form of the text up to its first zero; raises 0xE60003 should the encoder fail.
std::string ConvertToUtf8(const Common::WideString& text);
}  // namespace Core
