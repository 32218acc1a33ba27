/*
 * Builds buffers in three forms: a heap block whose bytes start out indeterminate, a
 * bounds-checked region of another buffer, and an empty one. A region owns no bytes of its own; it
 * holds its source through a PtrHolder and works out its address from that source on each call.
 */
#include <memory>
#include <utility>

#include "dezudororo/applications/include/common/buffer.h"
#include "dezudororo/applications/include/common/errors.h"

namespace AppBackup {
namespace {

class UninitializedBuffer final : public Buffer {
 public:
  explicit UninitializedBuffer(std::uint64_t size)
      : data_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size))), size_(size) {}
  std::uint8_t* GetData() const override { return data_.get(); }
  std::uint64_t GetDataSize() const override { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint64_t size_;
};

}  // namespace

BufferRegion::BufferRegion(PtrHolder<Buffer> source, std::uint64_t start_position, std::uint64_t size)
    : Source(std::move(source)), StartPosition(start_position), Size(size) {
  // The start is tested first so that the subtraction in the next test cannot wrap below zero.
  // With a 10-byte source and a start of 4, sizes up to 6 pass; comparing start + size instead
  // could overflow.
  if (StartPosition > Source->GetDataSize()) {
    throw MakeExpressionTestError(COMMON_ERROR_SITE, "StartPosition <= Source->GetDataSize()");
  }
  if (Size > Source->GetDataSize() - StartPosition) {
    throw MakeExpressionTestError(COMMON_ERROR_SITE, "Size <= (Source->GetDataSize() - StartPosition)");
  }
}

std::uint8_t* BufferRegion::GetData() const {
  // An empty region yields null without asking the source for its address.
  return Size == 0 ? nullptr : Source->GetData() + StartPosition;
}

std::unique_ptr<Buffer> CreateUninitializedBuffer(std::uint64_t size) {
  return std::make_unique<UninitializedBuffer>(size);
}

std::unique_ptr<Buffer> CreateBufferRegion(PtrHolder<Buffer> source, std::uint64_t size) {
  return std::make_unique<BufferRegion>(std::move(source), 0, size);
}

std::unique_ptr<Buffer> CreateEmptyBuffer() {
  return std::make_unique<EmptyBuffer>();
}

}  // namespace AppBackup
