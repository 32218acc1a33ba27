// The chunked transfer coding over any byte stream, for bodies read and written past the server's own
// handling (a taken-over connection streaming in both directions).
//
//   ChunkedReader in(*conn, 16 << 20);   // the body's bytes; 0 at the last chunk and its trailer
//   ChunkedWriter out(*conn);             // each Write leaves as one chunk, in one write below
//   out.Write(frame); out.Close();        // "0\r\n"
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/io.h"

namespace platform::http {

// "http: malformed chunked encoding".
extern const Error& ErrMalformedChunk;
// "http: chunk too large": a chunk over the reader's bound.
extern const Error& ErrChunkTooLarge;

class ChunkedReader final : public io::Reader {
 public:
  // max_chunk bounds each chunk's declared size; 0: no bound.
  explicit ChunkedReader(io::Reader& src, std::uint64_t max_chunk = 0) : src_(src), max_(max_chunk) {}
  // Some bytes of the current chunk; 0 once the last chunk and its trailer were read. A stream that ends
  // inside the coding fails with io's unexpected end.
  Result<std::size_t> Read(std::span<char> buffer) override;

 private:
  Result<void> fill();
  Result<std::string> line();
  Result<void> beginChunk();

  io::Reader& src_;
  std::uint64_t max_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::uint64_t left_ = 0;  // bytes of the current chunk not yet read
  bool inChunk_ = false;
  bool done_ = false;
};

class ChunkedWriter final : public io::Writer, public io::Closer {
 public:
  explicit ChunkedWriter(io::Writer& dst) : dst_(dst) {}
  // data as one chunk (nothing for empty data).
  Result<std::size_t> Write(std::string_view data) override;
  // The last-chunk line "0\r\n"; the trailer's end is the caller's.
  Result<void> Close() override;

 private:
  io::Writer& dst_;
};

}  // namespace platform::http
