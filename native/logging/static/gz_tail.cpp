/*
 * Looks for the places in a block of bytes where a gzip member may begin, and judges a member by
 * comparing its trailer with text already decompressed from it. The search goes by a byte pattern
 * that compressed data can also hold by chance, so a place it finds is a candidate until
 * JudgeMember confirms it.
 */
#include "logging/gz_tail.h"

#include <zlib.h>

namespace Logging {

namespace {

constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kTrailerSize = 8;

std::uint32_t Little32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::vector<std::size_t> FindMemberHeaders(const unsigned char* window, std::size_t size) {
  std::vector<std::size_t> headers;
  if (size < kHeaderSize) return headers;
  // The unsigned index is tested before it is decremented, so the loop ends after 0; a size of 12
  // tries 2, 1, 0, last position first.
  for (std::size_t p = size - kHeaderSize + 1; p-- > 0;) {
    const unsigned char* at = window + p;
    if (at[0] == 0x1F && at[1] == 0x8B && at[2] == 0x08 && at[3] == 0x00 && at[8] == 0x00) headers.push_back(p);
  }
  return headers;
}

MemberJudgement JudgeMember(const unsigned char* window, std::size_t header, std::size_t end, const char* text,
                            std::size_t count) {
  if (count >= kTailWindow) return {MemberVerdict::kUncheckable, 0};
  // A header always has its ten bytes before the end; a trailer that would overlap it is read as damaged.
  if (end < header + kHeaderSize + kTrailerSize) return {MemberVerdict::kLengthMismatch, 0};
  const std::uint32_t crc_field = Little32(window + end - kTrailerSize);
  const std::uint32_t length_field = Little32(window + end - 4);
  if (length_field != static_cast<std::uint32_t>(count)) return {MemberVerdict::kLengthMismatch, length_field};
  if (count == 0) return {MemberVerdict::kEmpty, length_field};
  if (crc32(0L, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(count)) != crc_field)
    return {MemberVerdict::kCrcMismatch, length_field};
  return {MemberVerdict::kValid, length_field};
}

}  // namespace Logging
