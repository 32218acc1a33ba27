// MessagePack: a writer that puts every value in one fixed form, so equal values always give equal bytes, and
// a lenient stream reader that accepts any form a value may take.
//
//   msgpack::Writer w;
//   w.MapHead(1);
//   w.Str("Ver");
//   w.Int16(1);                  // 81 a3 56 65 72 d1 00 01
//   sink.Write(w.bytes());
//
//   msgpack::Reader r(source);
//   std::size_t n = PLATFORM_TRY(r.MapHead());
//   std::string key = PLATFORM_TRY(r.Text());
//   std::int64_t v = PLATFORM_TRY(r.Int());
//
// What a peer sends is bounded: a text or byte run above kMaxLength, or a skipped value nested deeper than
// kMaxDepth, is an error, found before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codec/byte_source.h"
#include "platform/error.h"
#include "platform/io.h"

namespace platform::msgpack {

inline constexpr std::size_t kMaxLength = 16 * 1024 * 1024;
inline constexpr int kMaxDepth = 32;

// "msgpack: ...": a value of the wrong kind, an oversize length or nesting, an integer out of range.
extern const Error ErrMalformed;

class Writer {
 public:
  // fixmap: at most 15 entries.
  void MapHead(std::size_t entries);
  // fixstr, str 8, str 16 or str 32 by length.
  void Str(std::string_view s);
  // bin 8, bin 16 or bin 32 by length.
  void Bin(std::string_view b);
  // int 16, int 32, int 64 whatever the value.
  void Int16(std::int16_t v);
  void Int32(std::int32_t v);
  void Int64(std::int64_t v);

  const std::string& bytes() const { return out_; }
  void Clear() { out_.clear(); }

 private:
  void Be(std::uint64_t v, int n);
  std::string out_;
};

class Reader {
 public:
  explicit Reader(io::Reader& src) : src_(src) {}

  // The entry count of a map (fixmap, map 16, map 32). codec::ErrEOF when the source ends before the value.
  Result<std::size_t> MapHead();
  // Any integer form; a uint 64 above the signed range is an error.
  Result<std::int64_t> Int();
  // A str or bin value of at most max bytes.
  Result<std::string> Text(std::size_t max = kMaxLength);
  // Reads past one value of any kind.
  Result<void> Skip();

 private:
  Result<std::uint64_t> Be(int n);
  Result<std::size_t> Length(std::uint8_t tag, std::size_t max);
  Result<void> SkipValue(int depth);

  codec::ByteSource src_;
};

}  // namespace platform::msgpack
