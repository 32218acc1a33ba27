// The binary form in which an error chain crosses threads, pipes and deliverables.
//
// Version byte 0x01, then one entry per record, head first: code (32-bit), site identifier (64-bit), the text
// in UTF-8 with its zero, the fields (name, zero, type "A" / "W" / "N", value: UTF-8 text with its zero or a
// 64-bit number), and a zero byte. All integers little-endian, no padding. The writer lists the kind's fields in
// order, then "$file", "$func" and "$line" of the site. The reader rebuilds a chain of records that answer the
// same texts and fields, the writer's "$module" included.
//
//   std::size_t size = 0;
//   std::unique_ptr<unsigned char[]> block(Common::SerializeError(error, size));
//   Common::Error copy = Common::DeserializeError(block.get(), size);
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/error.h"

namespace Common {

// Where the writer puts its bytes.
class Buffer {
 public:
  virtual ~Buffer() = default;
  // Adds count bytes at the end (zero bytes when data is null); false when memory runs out.
  virtual bool Append(const void* data, std::size_t count) = 0;
  // Overwrites count bytes that already exist, from position on.
  virtual void WriteAt(std::size_t position, const void* data, std::size_t count) = 0;
  virtual std::size_t GetSize() const = 0;
};

// One heap block (freed with delete[]) with its used size and capacity. A failed growth frees the block and
// starts over from nothing, so the writer sees the failure at once.
class DynamicBuffer final : public Buffer {
 public:
  DynamicBuffer() = default;
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;
  ~DynamicBuffer() override;

  bool Append(const void* data, std::size_t count) override;
  void WriteAt(std::size_t position, const void* data, std::size_t count) override;
  std::size_t GetSize() const override { return size_; }

  unsigned char* Data() { return block_; }
  // Hands the block over to the caller (delete[]) and empties the buffer.
  unsigned char* Release();

 private:
  unsigned char* block_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A new block with the binary form of the chain, freed by the caller with delete[]; a null error gives the one
// byte 0x01. Null and size 0 when memory runs out.
unsigned char* SerializeError(const Error& error, std::size_t& size);

// Writes the binary form into sink; false at the first write the sink refuses (nothing more is written).
bool SerializeError(const Error& error, Buffer& sink);

// The chain read back; null when nothing could be read. Malformed data is no error of its own: the records read
// completely are kept and the rest is dropped.
Error DeserializeError(const void* data, std::size_t size);

// The process-wide copy of a site text (source unit or function name) that deserialized records point at.
// Null when it could not be copied or the set is full (kInternedTextsMax texts, kInternedBytesMax bytes): the
// reader then keeps the text in the record itself.
const char* InternErrorText(const char* text);

inline constexpr std::size_t kInternedTextsMax = 4096;
inline constexpr std::size_t kInternedBytesMax = 512 * 1024;

}  // namespace Common
