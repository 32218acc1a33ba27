// The library's byte-wise text converters: each UTF-16 unit to its low byte, each byte to one unit. The new
// blocks come from ScheduleAllocMemory and end in a zero; a null text gives null.
#pragma once

#include <cstddef>
#include <string>

namespace SchedulerVer3 {

// UTF-16 into UTF-8, surrogate pairs joined; false, out partly filled, when the text holds a lone surrogate.
bool Utf16ToUtf8(std::string& out, const wchar_t* text, std::size_t units);

char* NarrowText(const wchar_t* text, std::size_t units) noexcept;
wchar_t* WidenText(const char* text, std::size_t bytes) noexcept;

}  // namespace SchedulerVer3
