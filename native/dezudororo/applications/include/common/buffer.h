// Blocks of bytes passed between the Windows call executor, the byte views and their callers: storage of a
// given size, the empty buffer, and a region that shows a byte range of another buffer without copying it.
//
//   auto data = AppBackup::CreateUninitializedBuffer(needed);
//   auto used = AppBackup::CreateBufferRegion(std::move(data), written);  // owns what it shows
#pragma once

#include <cstdint>
#include <memory>

#include "dezudororo/applications/include/common/ptr_holder.h"

namespace AppBackup {

class Buffer {
 public:
  // The first byte; may be null when the size is 0.
  virtual std::uint8_t* GetData() const = 0;
  virtual std::uint64_t GetDataSize() const = 0;
  virtual ~Buffer() = default;
};

class EmptyBuffer final : public Buffer {
 public:
  std::uint8_t* GetData() const override { return nullptr; }
  std::uint64_t GetDataSize() const override { return 0; }
};

// Size bytes of the source from the start position, read through on every GetData (null for size 0). The
// range must lie inside the source: "StartPosition <= Source->GetDataSize()", then "Size <=
// (Source->GetDataSize() - StartPosition)" fail with the expression-test error, the source released.
class BufferRegion final : public Buffer {
 public:
  BufferRegion(PtrHolder<Buffer> source, std::uint64_t start_position, std::uint64_t size);
  std::uint8_t* GetData() const override;
  std::uint64_t GetDataSize() const override { return Size; }

 private:
  PtrHolder<Buffer> Source;
  std::uint64_t StartPosition;
  std::uint64_t Size;
};

// Uninitialised storage of the size.
std::unique_ptr<Buffer> CreateUninitializedBuffer(std::uint64_t size);
// The first size bytes of the source.
std::unique_ptr<Buffer> CreateBufferRegion(PtrHolder<Buffer> source, std::uint64_t size);
std::unique_ptr<Buffer> CreateEmptyBuffer();

}  // namespace AppBackup
