// The walk over the stream records of a file's backup-read data.
#include "file/ntstream_chunker.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/assert.h"
#include "common/messages.h"
#include "file/detail/message_error.h"

namespace {

using Common::Error;
using Common::detail::MakeMessageError;

constexpr std::uint32_t kReadErrorCode = 0x40001;
constexpr std::uint32_t kCorruptedErrorCode = 0x4000D;
constexpr std::uint32_t kSeekErrorCode = 0x40005;
constexpr std::uint32_t kCanceledErrorCode = 0x4000F;

constexpr std::uint32_t kHeaderSize = 20;
constexpr std::uint64_t kChunkSize = 0x10000;
constexpr std::uint64_t kSparseOffsetSize = 8;
constexpr std::uint32_t kStackNameSize = 1024;

struct StreamHeader {
  std::uint32_t StreamId;
  std::uint32_t StreamAttributes;
  std::int64_t Size;
  std::uint32_t NameSize;
  std::uint8_t bytes[kHeaderSize];  // as read
};

Error ReadFailure(const Common::ErrorLocation& site, const Error& cause) {
  return MakeMessageError(site, kReadErrorCode, Common::Msg::FileReadFailed, cause);
}

// The bytes of the name (and of a sparse block's offset) that precede the data the walk may skip.
std::uint64_t PrefixSize(const StreamHeader& header) {
  return header.NameSize + (header.StreamId == BACKUP_SPARSE_BLOCK ? kSparseOffsetSize : 0);
}

// One header, or none at the end of the data (false then, with no error).
Error ReadStreamHeader(ri_file& stream, StreamHeader& header, bool& found) {
  found = false;
  std::uint32_t count = 0;
  stream.Read(header.bytes, kHeaderSize, count);
  if (stream.HasError()) return ReadFailure(COMMON_ERROR_SITE, stream.TakeError());
  if (count == 0) return {};
  if (count != kHeaderSize)
    return MakeMessageError(COMMON_ERROR_SITE, kCorruptedErrorCode, Common::Msg::FileCorrupted);
  std::memcpy(&header.StreamId, header.bytes, 4);
  std::memcpy(&header.StreamAttributes, header.bytes + 4, 4);
  std::memcpy(&header.Size, header.bytes + 8, 8);
  std::memcpy(&header.NameSize, header.bytes + 16, 4);
  // A negative size, or a sparse block too short for its offset, would move the walk backwards.
  if (header.Size < 0 || (header.StreamId == BACKUP_SPARSE_BLOCK && header.Size < 8)) {
    return MakeMessageError(COMMON_ERROR_SITE, kCorruptedErrorCode, Common::Msg::FileCorrupted);
  }
  found = true;
  return {};
}

// Reads exactly size bytes and drops them; size is the name's (and a sparse block's offset).
Error ReadStreamName(ri_file& stream, std::uint64_t size) {
  if (size == 0) return {};
  if (size > 0xFFFFFFFFu)
    return MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
  std::uint8_t inline_buffer[kStackNameSize];
  std::unique_ptr<std::uint8_t[]> heap_buffer;
  std::uint8_t* buffer = inline_buffer;
  if (size > kStackNameSize) {
    heap_buffer.reset(new (std::nothrow) std::uint8_t[size]);
    if (!heap_buffer)
      return MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory);
    buffer = heap_buffer.get();
  }
  stream.i_file::Read(buffer, static_cast<std::uint32_t>(size));
  if (stream.HasError()) return ReadFailure(COMMON_ERROR_SITE, stream.TakeError());
  return {};
}

// Moves the stream forward by distance bytes, all of them or a failure.
Error SkipForward(ri_file& stream, std::int64_t distance) {
  if (distance == 0) return {};
  const std::int64_t before = stream.SeekRel(0);
  const std::int64_t after = stream.SeekRel(distance);
  if (stream.HasError()) {
    return MakeMessageError(COMMON_ERROR_SITE, kSeekErrorCode, Common::Msg::FileSeekFailed,
                            stream.TakeError());
  }
  if (after - before != distance)
    return MakeMessageError(COMMON_ERROR_SITE, kSeekErrorCode, Common::Msg::FileSeekFailed);
  return {};
}

// A record nobody takes: its name read and dropped, its data skipped.
Error SkipStreamData(ri_file& stream, const StreamHeader& header, std::int64_t& pos) {
  const std::uint64_t prefix = PrefixSize(header);
  if (Error error = ReadStreamName(stream, prefix)) return error;
  pos += static_cast<std::int64_t>(prefix);
  const std::int64_t rest =
      header.Size -
      (header.StreamId == BACKUP_SPARSE_BLOCK ? static_cast<std::int64_t>(kSparseOffsetSize) : 0);
  if (Error error = SkipForward(stream, rest)) return error;
  pos += rest;
  return {};
}

// A new chunk from the consumer's factory, or the failure to make one.
Error MakeChunk(file_backup_stream& consumer, std::uint64_t size, std::unique_ptr<raw_data>& chunk) {
  chunk = consumer.Create(size);
  if (!chunk || chunk->size == 0 || consumer.HasError()) {
    chunk.reset();
    return MakeMessageError(COMMON_ERROR_SITE, Common::kFileNoMemoryErrorCode, Common::Msg::FileNoMemory,
                            consumer.TakeError());
  }
  return {};
}

Error Deliver(file_backup_stream& consumer, std::unique_ptr<raw_data> chunk,
              ChunkNTBackupStreamCallback* progress) {
  const std::uint64_t size = chunk->size;
  consumer.Write(std::move(chunk));
  if (consumer.HasError()) {
    return MakeMessageError(COMMON_ERROR_SITE, Common::kWriteFileErrorCode, Common::Msg::FileWriteFailed,
                            consumer.TakeError());
  }
  if (progress != nullptr && !progress->AddProgress(size)) {
    return MakeMessageError(COMMON_ERROR_SITE, kCanceledErrorCode, Common::Msg::Canceled);
  }
  return {};
}

Error ReadStreamData(file_backup_stream& consumer, ri_file& stream, const StreamHeader& header,
                     std::int64_t& pos, std::int64_t resume, ChunkNTBackupStreamCallback* progress) {
  std::int64_t remaining = static_cast<std::int64_t>(header.NameSize) + header.Size;
  if (resume < pos) {
    std::unique_ptr<raw_data> chunk;
    if (Error error = MakeChunk(consumer, kHeaderSize, chunk)) return error;
    std::memcpy(chunk->data + chunk->offset, header.bytes, kHeaderSize);
    chunk->size = kHeaderSize;
    if (Error error = Deliver(consumer, std::move(chunk), progress)) return error;
  }
  while (remaining > 0) {
    if (pos < resume) {
      // The name goes whole, however far into it the earlier attempt got.
      const auto prefix = static_cast<std::int64_t>(PrefixSize(header));
      if (Error error = ReadStreamName(stream, static_cast<std::uint64_t>(prefix))) return error;
      remaining -= prefix;
      pos += prefix;
      if (remaining <= 0) break;
      if (pos < resume) {
        const std::int64_t skip = std::min(resume - pos, remaining);
        if (Error error = SkipForward(stream, skip)) return error;
        remaining -= skip;
        pos += skip;
      }
    }
    if (remaining <= 0) break;
    std::unique_ptr<raw_data> chunk;
    if (Error error = MakeChunk(consumer, kChunkSize, chunk)) return error;
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(remaining), chunk->size));
    stream.i_file::Read(chunk->data + chunk->offset, count);
    if (stream.HasError()) return ReadFailure(COMMON_ERROR_SITE, stream.TakeError());
    chunk->size = count;
    if (Error error = Deliver(consumer, std::move(chunk), progress)) return error;
    remaining -= count;
    pos += count;
  }
  return {};
}

}  // namespace

Common::Error ChunkNTBackupStream(file_backup_stream* consumer, ri_file& stream, std::uint32_t flags,
                                  ChunkNTBackupStreamCallback* progress, std::uint64_t resume_offset) {
  const auto resume = static_cast<std::int64_t>(resume_offset);
  std::int64_t pos = 0;
  for (;;) {
    StreamHeader header{};
    bool found = false;
    if (Error error = ReadStreamHeader(stream, header, found)) return ReadFailure(COMMON_ERROR_SITE, error);
    if (!found) return {};
    pos += kHeaderSize;
    COMMON_SAFE_ASSERT(header.StreamId >= BACKUP_DATA && header.StreamId <= BACKUP_SPARSE_BLOCK);
    const bool is_data = header.StreamId == BACKUP_DATA || header.StreamId == BACKUP_SPARSE_BLOCK;
    const bool dropped = (flags & (is_data ? kChunkerSkipDataStreams : kChunkerSkipOtherStreams)) != 0;
    file_backup_stream* taker = dropped ? nullptr : consumer;
    Error error = taker != nullptr ? ReadStreamData(*taker, stream, header, pos, resume, progress)
                                   : SkipStreamData(stream, header, pos);
    if (error) return ReadFailure(COMMON_ERROR_SITE, error);
  }
}
