// Random GUIDs and their text: "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X" (upper case, no braces,
// the first three fields as little-endian numbers, the last eight bytes in order).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace SchedulerVer3 {

// Fills the buffer from the system's cryptographic generator (a verify-only context opened once per process,
// the thread's impersonation set aside meanwhile), else from BCryptGenRandom; false when neither gives bytes
// (the buffer is then zeroed). There is no time-seeded fallback.
bool FillRandom(void* buffer, std::size_t length) noexcept;

// The 36-character text; empty when it cannot be made.
std::wstring GuidText(const GUID& guid);
// The same text, zero-terminated, into 37 bytes of buffer; null does nothing.
void FormatGuid(const GUID& guid, char* buffer) noexcept;
// Reads that form, each field taking at most its width of hex digits; on anything short of all eleven fields
// (a null text included) the zero GUID and false.
bool ParseGuid(const char* text, GUID& guid) noexcept;

}  // namespace SchedulerVer3
