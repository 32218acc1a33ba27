// Base64 in the standard alphabet with padding, in one line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Serialization::detail {

// The length of count bytes' characters, and the characters written from at (giving their end).
constexpr std::size_t Base64Length(std::size_t count) { return (count + 2) / 3 * 4; }
char* WriteBase64(char* at, const unsigned char* bytes, std::size_t count);
void AppendBase64(std::string& out, const unsigned char* bytes, std::size_t count);
// Blanks (space, tab, CR, LF) are skipped; false on any other character outside the alphabet or a last group
// that is incomplete without padding. On failure a short reason goes to *reason when one is given.
bool DecodeBase64(std::vector<unsigned char>& out, const std::string& text, std::string* reason = nullptr);

}  // namespace Serialization::detail
