// A buffered byte source for the stream decoders: it pulls from an io::Reader in chunks and hands out single
// bytes and exact runs. Lengths that come from outside are bounded by the caller before Bytes allocates, and
// Bytes grows its result as data arrives, so a claimed length never allocates more than was received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace platform::codec {

// "EOF": the source ended at a value boundary.
extern const Error ErrEOF;
// "unexpected EOF": the source ended inside a value.
extern const Error ErrUnexpectedEOF;

class ByteSource {
 public:
  explicit ByteSource(io::Reader& src, std::size_t chunk = 64 * 1024) : src_(src), buf_(chunk) {}

  // The next byte; ErrEOF when the source has ended.
  Result<std::uint8_t> Byte();
  // The next n bytes; ErrUnexpectedEOF when the source ends first.
  Result<void> Exact(void* dst, std::size_t n);
  Result<std::string> Bytes(std::size_t n);
  Result<void> Discard(std::size_t n);

 private:
  Result<bool> Fill();

  io::Reader& src_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace platform::codec
