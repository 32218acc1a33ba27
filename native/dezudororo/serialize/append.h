// Appending text written in place, with no zero fill and no temporary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace Serialization::detail {

// The first and last sizeof(Word) characters of a copy of count (sizeof(Word) to 2 * sizeof(Word)) characters,
// as two overlapping word moves.
template <typename Word>
void CopyEnds(char* at, const char* from, std::size_t count) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + count - sizeof tail, sizeof tail);
  std::memcpy(at, &head, sizeof head);
  std::memcpy(at + count - sizeof tail, &tail, sizeof tail);
}

// Copies count characters from from to at and gives the end of the copy. Short ones, such as element names, go
// in at most two overlapping word moves instead of a call to memcpy.
inline char* CopyText(char* at, const char* from, std::size_t count) {
  if (count > 16) {
    std::memcpy(at, from, count);
  } else if (count >= 8) {
    CopyEnds<std::uint64_t>(at, from, count);
  } else if (count >= 4) {
    CopyEnds<std::uint32_t>(at, from, count);
  } else if (count != 0) {
    at[0] = from[0];
    at[count / 2] = from[count / 2];
    at[count - 1] = from[count - 1];
  }
  return at + count;
}

// Makes room for up to room characters at the end of out; write(at) fills them from at and gives the end of what
// it wrote, which becomes the end of out. The size that resize_and_overwrite hands its operation is not used: some
// standard libraries hand the grown capacity there instead of the size asked for.
template <typename Write>
void AppendInPlace(std::string& out, std::size_t room, Write write) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + room, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(write(data + at) - data);
  });
}

// The same for a text that makes its own room (Room(count) and End(at), as PacketText).
template <typename Text, typename Write>
void AppendInPlace(Text& out, std::size_t room, Write write) {
  out.End(write(out.Room(room)));
}

}  // namespace Serialization::detail
