/*
 * Holds HTTP message data in memory: byte blocks, a header map, bodies chained from blocks, and a
 * plain response over them. Writing a body hands its block list to a WriteJob, which gives the
 * stream the blocks and itself as the receiver. The stream's result then travels through the job
 * to the caller's handler.
 */
#include "http/include/http/message.h"

#include <algorithm>
#include <cstring>

namespace Http {

// The method number is the table index, so the order must match the engine's method values, which
// RequestContext casts straight to this type: 0 gives "GET", 15 gives "PATCH", 16 and above
// "UNKNOWN".
const char* MethodName(std::uint8_t method) {
  static constexpr const char* kNames[] = {"GET",    "HEAD",  "POST",    "PUT",      "DELETE",    "MKCOL",
                                           "COPY",   "MOVE",  "OPTIONS", "PROPFIND", "PROPPATCH", "LOCK",
                                           "UNLOCK", "TRACE", "CONNECT", "PATCH"};
  return method < std::size(kNames) ? kNames[method] : "UNKNOWN";
}

namespace Streams {

Block Block::Copy(const void* bytes, std::uint64_t size) {
  Block block = Empty(size);
  // memcpy may not be given a null pointer even for zero bytes, so an empty copy skips it.
  if (size != 0) std::memcpy(block.data.get(), bytes, size);
  block.used = size;
  return block;
}

Block Block::Empty(std::uint64_t capacity) {
  Block block;
  const std::shared_ptr<std::uint8_t[]> bytes = std::make_shared<std::uint8_t[]>(capacity);
  // The aliasing constructor points at the first byte while sharing ownership of the whole array,
  // so the array is released correctly with the last block that uses it.
  block.data = std::shared_ptr<std::uint8_t>(bytes, bytes.get());
  block.capacity = capacity;
  return block;
}

}  // namespace Streams

StdMapHeaders::StdMapHeaders(const Http::Headers& other) {
  other.Visit(*this);
}

void StdMapHeaders::Visit(HeaderVisitor& visitor) const {
  for (const auto& [name, value] : map_) visitor.Visit(name, value);
}

// When the name is absent, value keeps what the caller had in it.
bool StdMapHeaders::Get(const std::string& name, std::string& value) const {
  const auto found = map_.find(name);
  if (found == map_.end()) return false;
  value = found->second;
  return true;
}

void StdMapHeaders::Set(const std::string& name, const std::string& value) {
  map_[name] = value;
}

// Keeps the first value: with "A" already mapped to "1", adding "2" returns false and changes
// nothing, whereas Set would replace it.
bool StdMapHeaders::Add(const std::string& name, const std::string& value) {
  return map_.emplace(name, value).second;
}

// Returns contiguous memory holding at least min(count, Size()) bytes, owned by this body. With
// blocks of 4 and 6 bytes, Data(3) points into the first block, while Data(8) and Data(100) point
// at a merged copy of all 10.
const std::uint8_t* BlockChainBody::Data(std::uint64_t count) {
  if (blocks_.empty()) return nullptr;
  const std::uint64_t wanted = std::min(count, Size());
  if (blocks_.front().used >= wanted) return blocks_.front().data.get();
  // The merge covers every block, so one copy serves any later count; blocks_ must not change once
  // it exists.
  if (merged_.data == nullptr) {
    Streams::Block merged = Streams::Block::Empty(Size());
    for (const Streams::Block& block : blocks_) {
      if (block.used != 0) std::memcpy(merged.data.get() + merged.used, block.data.get(), block.used);
      merged.used += block.used;
    }
    merged_ = std::move(merged);
  }
  return merged_.data.get();
}

std::uint64_t BlockChainBody::Size() const {
  std::uint64_t size = 0;
  for (const Streams::Block& block : blocks_) size += block.used;
  return size;
}

Async::JobPtr BlockChainBody::Write(std::shared_ptr<Streams::WriteStream> stream,
                                    std::shared_ptr<Async::ActionHandler> handler) {
  // The job gets its own copy of the list, but the blocks in it share their bytes with this body.
  return WriteJob::Start(blocks_, std::move(stream), std::move(handler));
}

SimpleResponse::SimpleResponse(std::uint16_t status, const Http::Headers& headers,
                               std::unique_ptr<Http::Body> body)
    : status_(status), headers_(headers) {
  SetBody(std::move(body));
}

void SimpleResponse::SetBody(std::unique_ptr<Http::Body> body) {
  // A null body becomes an empty chain, so body_ is not left null.
  body_ = body != nullptr ? std::move(body) : std::make_unique<BlockChainBody>();
}

std::unique_ptr<SimpleResponse> MakeResponse(std::uint16_t status, std::string_view text) {
  return std::make_unique<SimpleResponse>(status, StdMapHeaders(), std::make_unique<StringBody>(text));
}

WriteJob::WriteJob(Key, Streams::BlockList blocks, std::shared_ptr<Streams::WriteStream> stream,
                   std::shared_ptr<Async::ActionHandler> handler)
    : blocks_(std::move(blocks)), stream_(std::move(stream)), handler_(std::move(handler)) {}

// The write begins here and not in the constructor because shared_from_this needs an owning
// shared_ptr first. With no blocks the stream is not used and the handler completes before the
// caller has the returned job.
std::shared_ptr<WriteJob> WriteJob::Start(Streams::BlockList blocks,
                                          std::shared_ptr<Streams::WriteStream> stream,
                                          std::shared_ptr<Async::ActionHandler> handler) {
  auto job = std::make_shared<WriteJob>(Key(), std::move(blocks), std::move(stream), std::move(handler));
  if (job->blocks_.empty())
    job->handler_->OnComplete(Common::Error());
  else
    job->stream_->Write(job->blocks_, job->shared_from_this());
  return job;
}

void WriteJob::Cancel() {
  // Only the stream is told; the handler is still completed through OnWritten.
  stream_->CancelWrite(Common::MakeError(COMMON_ERROR_SITE, 1));
}

void WriteJob::OnWritten(const Common::Error& error) {
  handler_->OnComplete(error);
}

}  // namespace Http
