/*
 * Serves reads from the unread window [pos_, end_) of buf_, refilling only once it is empty,
 * because Fill overwrites the buffer from its start. The methods share that position, so each read
 * continues where the last stopped.
 */
#include "platform/codec/byte_source.h"

#include <algorithm>
#include <cstring>

namespace platform::codec {

const Error ErrEOF = Error::New("EOF");
const Error ErrUnexpectedEOF = Error::New("unexpected EOF");

Result<bool> ByteSource::Fill() {
  // Emptied before the read, so a failed Read leaves no stale bytes to hand out.
  pos_ = 0;
  end_ = 0;
  const std::size_t n = PLATFORM_TRY(src_.Read(buf_));
  end_ = n;
  return n > 0;
}

Result<std::uint8_t> ByteSource::Byte() {
  if (pos_ == end_ && !PLATFORM_TRY(Fill())) return Fail(ErrEOF);
  return static_cast<std::uint8_t>(buf_[pos_++]);
}

// On failure dst may hold a partial run, already consumed from the source.
Result<void> ByteSource::Exact(void* dst, std::size_t n) {
  char* out = static_cast<char*>(dst);
  while (n > 0) {
    if (pos_ == end_ && !PLATFORM_TRY(Fill())) return Fail(ErrUnexpectedEOF);
    const std::size_t k = std::min(n, end_ - pos_);
    std::memcpy(out, buf_.data() + pos_, k);
    pos_ += k;
    out += k;
    n -= k;
  }
  return {};
}

Result<std::string> ByteSource::Bytes(std::size_t n) {
  std::string out;
  // Reserves at most one chunk up front, however large n is.
  out.reserve(std::min(n, buf_.size()));
  while (out.size() < n) {
    if (pos_ == end_ && !PLATFORM_TRY(Fill())) return Fail(ErrUnexpectedEOF);
    const std::size_t k = std::min(n - out.size(), end_ - pos_);
    out.append(buf_.data() + pos_, k);
    pos_ += k;
  }
  return out;
}

Result<void> ByteSource::Discard(std::size_t n) {
  while (n > 0) {
    if (pos_ == end_ && !PLATFORM_TRY(Fill())) return Fail(ErrUnexpectedEOF);
    const std::size_t k = std::min(n, end_ - pos_);
    pos_ += k;
    n -= k;
  }
  return {};
}

}  // namespace platform::codec
