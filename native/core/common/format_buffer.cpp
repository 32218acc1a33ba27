#include "common/format_buffer.h"

#include <cstdio>

namespace Common {

std::size_t FormatBufferV(char* buffer, std::size_t size, const char* format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (format == nullptr) return 0;
  const int written = std::vsnprintf(buffer, size, format, arguments);
  if (written < 0) {
    buffer[0] = '\0';
    return 0;
  }
  const std::size_t length = static_cast<std::size_t>(written);
  return length < size ? length : size - 1;
}

std::size_t FormatBuffer(char* buffer, std::size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::size_t length = FormatBufferV(buffer, size, format, arguments);
  va_end(arguments);
  return length;
}

}  // namespace Common
