// Identifiers and text utilities: GUIDs, random bytes, "{N}" formatting, number parsing and fixed-width
// number writing, case mapping and code-page conversion. The parts that need no Windows header are in
// common/text_format.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "common/text.h"
#include "common/text_format.h"

namespace Common {

// Fills the buffer from the system's cryptographic provider, set up once as the process. When the provider
// fails the assertion is reported; strict then gives false, otherwise the system's preferred generator fills
// the buffer (false when it fails too). Predictable bytes are never returned.
bool GenerateRandomBytes(void* buffer, std::size_t length, bool strict);

// Locale-aware case mapping of the whole string; false (string unchanged) when the mapping fails.
bool ToLower(WideString& text);
// A lower-cased copy for comparisons that ignore case: A to Z mapped, every other unit below 0x100 and 0xFFFF
// kept, each unit from 0x100 mapped alone by the system (kept when that fails).
WideString ToLower(const WideString& text);
bool ToUpperInPlace(WideString& text);

// The bytes up to the first zero within count, from the system code page. False (out unchanged) when the
// conversion yields nothing; empty input gives an empty string.
bool AnsiToWide(WideString& out, const char* bytes, std::size_t count);
// count bytes from the given code page.
bool MultiByteToWide(unsigned code_page, WideString& out, const char* bytes, std::size_t count);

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
