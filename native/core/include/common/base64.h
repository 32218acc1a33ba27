// The base64 block encoder: three bytes to four characters of a 64-character alphabet, a final one or two
// bytes to two or three characters, then "=" padding to a multiple of four when asked for. No line breaks.
//
//   std::wstring text;
//   Common::Base64EncodeBlock(bytes.begin(), bytes.end(), Common::kBase64Alphabet, true, std::back_inserter(text));
#pragma once

#include <cstdint>

namespace Common {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the characters through output (each one converted to the output's character type); gives output.
template <typename Input, typename Output>
Output Base64EncodeBlock(Input first, Input last, const char* alphabet, bool padding, Output output) {
  while (first != last) {
    std::uint32_t group = static_cast<std::uint8_t>(*first++) << 16;
    int count = 1;
    if (first != last) {
      group |= static_cast<std::uint8_t>(*first++) << 8;
      ++count;
      if (first != last) {
        group |= static_cast<std::uint8_t>(*first++);
        ++count;
      }
    }
    *output++ = alphabet[group >> 18];
    *output++ = alphabet[(group >> 12) & 63];
    if (count > 1) {
      *output++ = alphabet[(group >> 6) & 63];
    } else if (padding) {
      *output++ = '=';
    }
    if (count > 2) {
      *output++ = alphabet[group & 63];
    } else if (padding) {
      *output++ = '=';
    }
  }
  return output;
}

}  // namespace Common
