// A fixed caller buffer as the sink of the error writer: it counts every byte appended and keeps those that
// fit, so one pass measures a chain's binary form and a second fills a block of exactly that size.
//
//   const std::uint32_t size = Common::SerializeErrorToBuffer(error, nullptr, 0);
//   std::vector<unsigned char> block(size);
//   Common::SerializeErrorToBuffer(error, block.data(), size);
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error_binary.h"

namespace Common {

class StaticBuffer final : public Buffer {
 public:
  // buffer may be null when size is 0.
  StaticBuffer(void* buffer, std::uint32_t size) noexcept : buffer_(static_cast<unsigned char*>(buffer)), size_(size) {}
  StaticBuffer(const StaticBuffer&) = delete;
  StaticBuffer& operator=(const StaticBuffer&) = delete;

  // Never refuses: bytes past the end are counted and dropped.
  bool Append(const void* data, std::size_t count) override;
  void WriteAt(std::size_t position, const void* data, std::size_t count) override;
  // The bytes appended so far, kept or not.
  std::size_t GetSize() const override { return static_cast<std::size_t>(total_); }

 private:
  unsigned char* buffer_;
  std::uint64_t total_ = 0;
  std::uint64_t size_;
};

// The full size of the chain's binary form; its first size bytes go to buffer (null with size 0 measures).
std::uint32_t SerializeErrorToBuffer(const Error& error, void* buffer, std::uint32_t size);

}  // namespace Common
