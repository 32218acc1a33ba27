// The reading of a gzip log's tail, without Windows headers (its fuzz target runs on Linux): the candidate
// member headers of the window and the verdict on one member from its inflated text and its trailer.
//
//   for (std::size_t p : Logging::FindMemberHeaders(window, size)) { ... Logging::JudgeMember(...) ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Logging {

// The bytes of a log's end that are checked, and the most text one member may inflate to there.
inline constexpr std::size_t kTailWindow = 0x20000;

// Positions p of the window with 1F 8B 08 00 at p and 00 at p + 8, searched from 10 bytes before its end
// backwards: the last first.
std::vector<std::size_t> FindMemberHeaders(const unsigned char* window, std::size_t size);

enum class MemberVerdict {
  kValid,
  kLengthMismatch,  // damaged: the trailer's length is not the inflated count
  kEmpty,
  kCrcMismatch,     // damaged: the trailer's CRC-32 is not the text's
  kUncheckable,     // the text fills the whole window
};

// The member at a header whose trailer is the 8 bytes before end (the next header, or the window's end),
// with count bytes of inflated text.
struct MemberJudgement {
  MemberVerdict verdict;
  std::uint32_t lengthField;
};
MemberJudgement JudgeMember(const unsigned char* window, std::size_t header, std::size_t end, const char* text,
                            std::size_t count);

}  // namespace Logging
