#include "common/static_buffer.h"

#include <algorithm>
#include <cstring>

namespace Common {

bool StaticBuffer::Append(const void* data, std::size_t count) {
  WriteAt(static_cast<std::size_t>(total_), data, count);
  total_ += count;
  return true;
}

void StaticBuffer::WriteAt(std::size_t position, const void* data, std::size_t count) {
  if (position >= size_) return;
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(size_ - position, count));
  if (data != nullptr) {
    std::memcpy(buffer_ + position, data, kept);
  } else {
    std::memset(buffer_ + position, 0, kept);
  }
}

std::uint32_t SerializeErrorToBuffer(const Error& error, void* buffer, std::uint32_t size) {
  StaticBuffer sink(buffer, size);
  SerializeError(error, sink);
  return static_cast<std::uint32_t>(sink.GetSize());
}

}  // namespace Common
