#include "keshlin/internal/encryption/detail/blowfish.h"

#include <cstddef>
#include <string>
#include <vector>

namespace keshlin::encryption::detail {
namespace {

constexpr std::size_t kWords = 18 + 4 * 256;

// A fixed-point number: limb 0 the integer part, then 32-bit fractional limbs, most significant first.
using Fixed = std::vector<std::uint32_t>;

void DivideSmall(Fixed& x, std::uint32_t d) {
  std::uint64_t rem = 0;
  for (auto& limb : x) {
    const std::uint64_t cur = (rem << 32) | limb;
    limb = static_cast<std::uint32_t>(cur / d);
    rem = cur % d;
  }
}

void Add(Fixed& acc, const Fixed& x) {
  std::uint64_t carry = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    const std::uint64_t sum = std::uint64_t{acc[i]} + x[i] + carry;
    acc[i] = static_cast<std::uint32_t>(sum);
    carry = sum >> 32;
  }
}

void Subtract(Fixed& acc, const Fixed& x) {
  std::int64_t borrow = 0;
  for (std::size_t i = x.size(); i-- > 0;) {
    std::int64_t diff = std::int64_t{acc[i]} - x[i] - borrow;
    borrow = diff < 0 ? 1 : 0;
    if (diff < 0) diff += std::int64_t{1} << 32;
    acc[i] = static_cast<std::uint32_t>(diff);
  }
}

bool IsZero(const Fixed& x) {
  for (auto limb : x)
    if (limb != 0) return false;
  return true;
}

// factor * arctan(1/x), from its alternating series.
void AddArctan(Fixed& acc, std::uint32_t factor, std::uint32_t x, std::size_t limbs) {
  Fixed power(limbs, 0);
  power[0] = factor;
  DivideSmall(power, x);
  Fixed term;
  for (std::uint32_t k = 0; !IsZero(power); ++k) {
    term = power;
    DivideSmall(term, 2 * k + 1);
    if (k % 2 == 0) {
      Add(acc, term);
    } else {
      Subtract(acc, term);
    }
    DivideSmall(power, x * x);
  }
}

BlowfishState ComputeInitialState() {
  // pi = 16 arctan(1/5) - 4 arctan(1/239), with guard limbs for the truncation of every division.
  const std::size_t limbs = 1 + kWords + 4;
  Fixed pi(limbs, 0);
  AddArctan(pi, 16, 5, limbs);
  Fixed second(limbs, 0);
  AddArctan(second, 4, 239, limbs);
  Subtract(pi, second);
  BlowfishState s{};
  std::size_t next = 1;
  for (auto& word : s.P) word = pi[next++];
  for (auto& box : s.S)
    for (auto& word : box) word = pi[next++];
  return s;
}

std::uint32_t F(const BlowfishState& s, std::uint32_t x) {
  return ((s.S[0][x >> 24] + s.S[1][(x >> 16) & 0xff]) ^ s.S[2][(x >> 8) & 0xff]) + s.S[3][x & 0xff];
}

// The next 32 bits of data read cyclically from pos.
std::uint32_t StreamWord(std::string_view data, std::size_t& pos) {
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    word = (word << 8) | static_cast<unsigned char>(data[pos]);
    pos = (pos + 1) % data.size();
  }
  return word;
}

}  // namespace

const BlowfishState& InitialBlowfishState() {
  static const BlowfishState state = ComputeInitialState();
  return state;
}

void BlowfishEncrypt(const BlowfishState& s, std::uint32_t& l, std::uint32_t& r) {
  for (int i = 0; i < 16; i += 2) {
    l ^= s.P[i];
    r ^= F(s, l);
    r ^= s.P[i + 1];
    l ^= F(s, r);
  }
  l ^= s.P[16];
  r ^= s.P[17];
  std::swap(l, r);
}

void BlowfishExpand(BlowfishState& s, std::string_view key, std::string_view salt) {
  std::size_t keyPos = 0;
  for (auto& word : s.P) word ^= StreamWord(key, keyPos);
  std::size_t saltPos = 0;
  std::uint32_t l = 0, r = 0;
  const auto next = [&](std::uint32_t& a, std::uint32_t& b) {
    if (!salt.empty()) {
      l ^= StreamWord(salt, saltPos);
      r ^= StreamWord(salt, saltPos);
    }
    BlowfishEncrypt(s, l, r);
    a = l;
    b = r;
  };
  for (std::size_t i = 0; i < s.P.size(); i += 2) next(s.P[i], s.P[i + 1]);
  for (auto& box : s.S)
    for (std::size_t i = 0; i < box.size(); i += 2) next(box[i], box[i + 1]);
}

std::string BcryptRawHash(std::string_view password, std::string_view salt, std::int32_t cost) {
  std::string key(password);
  key.push_back('\0');
  if (key.size() > 72) key.resize(72);
  BlowfishState s = InitialBlowfishState();
  BlowfishExpand(s, key, salt);
  for (std::uint64_t i = 0, rounds = std::uint64_t{1} << cost; i < rounds; ++i) {
    BlowfishExpand(s, key, {});
    BlowfishExpand(s, salt, {});
  }
  constexpr std::string_view kMagic = "OrpheanBeholderScryDoubt";
  std::uint32_t words[6];
  for (int i = 0; i < 6; ++i) {
    words[i] = 0;
    for (int k = 0; k < 4; ++k) words[i] = (words[i] << 8) | static_cast<unsigned char>(kMagic[4 * i + k]);
  }
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < 64; ++i) BlowfishEncrypt(s, words[2 * b], words[2 * b + 1]);
  std::string out;
  for (std::uint32_t w : words)
    for (int shift : {24, 16, 8, 0}) out += static_cast<char>((w >> shift) & 0xff);
  out.resize(23);
  return out;
}

}  // namespace keshlin::encryption::detail
