// A Blowfish core for the expensive key setup of bcrypt with salts of any length from 1 to 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace keshlin::encryption::detail {

struct BlowfishState {
  std::array<std::uint32_t, 18> P;
  std::array<std::array<std::uint32_t, 256>, 4> S;
};

// The initial state: the fractional hexadecimal digits of pi, computed once.
const BlowfishState& InitialBlowfishState();

void BlowfishEncrypt(const BlowfishState& s, std::uint32_t& l, std::uint32_t& r);

// Mixes key into the state, then re-encrypts it with salt folded in; both are read cyclically (an empty
// salt folds in nothing).
void BlowfishExpand(BlowfishState& s, std::string_view key, std::string_view salt);

// The expensive key setup of "$2a$" bcrypt (the key is password and a zero byte, at most 72 bytes of it; salt
// 1-16 bytes, both read cyclically; 2^cost rounds), then "OrpheanBeholderScryDoubt" encrypted 64 times: the
// first 23 bytes.
std::string BcryptRawHash(std::string_view password, std::string_view salt, std::int32_t cost);

}  // namespace keshlin::encryption::detail
