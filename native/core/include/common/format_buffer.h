// printf-style formatting into a caller's fixed buffer.
//
//   char line[4096];
//   Common::FormatBuffer(line, sizeof(line), "%s:%d", host, port);
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Common {

// Always terminated when size is not 0; a longer result is cut to size - 1 characters. Returns the length
// written (without the terminator).
std::size_t FormatBuffer(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(gnu_printf, 3, 4)));
std::size_t FormatBufferV(char* buffer, std::size_t size, const char* format, va_list arguments);

}  // namespace Common
