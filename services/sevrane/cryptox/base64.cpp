#include "sevrane/cryptox/base64.h"

#include <array>
#include <cstdint>

#include "platform/format.h"

namespace sevrane::cryptox {
namespace {

constexpr std::string_view kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Encode(std::string_view data, std::string_view alphabet, bool pad) {
  const std::size_t full = data.size() / 3, rest = data.size() % 3;
  std::string out(full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
  char* o = out.data();
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < full; ++i, in += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    o[2] = alphabet[(v >> 6) & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest > 0) {
    std::uint32_t v = std::uint32_t(in[0]) << 16;
    if (rest == 2) v |= std::uint32_t(in[1]) << 8;
    o[0] = alphabet[(v >> 18) & 63];
    o[1] = alphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = alphabet[(v >> 6) & 63];
  }
  return out;
}

// The value of each byte in alphabet, -1 for bytes outside it.
constexpr std::array<std::int8_t, 256> MakeTable(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[std::uint8_t(alphabet[i])] = std::int8_t(i);
  return table;
}
constexpr auto kStdTable = MakeTable(kStd);
constexpr auto kURLTable = MakeTable(kURL);

platform::Result<std::string> Decode(std::string_view text, const std::array<std::int8_t, 256>& table,
                                     bool pad) {
  std::size_t len = text.size();
  if (pad) {
    if (len % 4 != 0) return platform::Failf("illegal base64 data at input byte %d", len);
    if (len > 0 && text[len - 1] == '=') --len;
    if (len > 0 && text[len - 1] == '=' && text.size() - len == 1) --len;
  } else if (len % 4 == 1) {
    return platform::Failf("illegal base64 data at input byte %d", len - 1);
  }
  std::string out(len / 4 * 3 + 2, '\0');
  char* o = out.data();
  std::size_t i = 0;
  // Whole groups of four first; a group with a byte outside the alphabet is left to the loop below.
  for (; i + 4 <= len; i += 4, o += 3) {
    const int a = table[std::uint8_t(text[i])], b = table[std::uint8_t(text[i + 1])],
              c = table[std::uint8_t(text[i + 2])], d = table[std::uint8_t(text[i + 3])];
    if ((a | b | c | d) < 0) break;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    o[0] = char(v >> 16);
    o[1] = char(v >> 8);
    o[2] = char(v);
  }
  out.resize(std::size_t(o - out.data()));
  std::uint32_t acc = 0;
  int bits = 0;
  for (; i < len; ++i) {
    const int v = table[std::uint8_t(text[i])];
    if (v < 0) return platform::Failf("illegal base64 data at input byte %d", i);
    acc = (acc << 6) | std::uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += char((acc >> bits) & 0xff);
    }
  }
  // Bits left over must be zero, so that every text has one decoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return platform::Failf("illegal base64 data at input byte %d", len - 1);
  }
  return out;
}

}  // namespace

std::string Base64Encode(std::string_view data) {
  return Encode(data, kStd, true);
}
platform::Result<std::string> Base64Decode(std::string_view text) {
  return Decode(text, kStdTable, true);
}
std::string Base64URLEncode(std::string_view data) {
  return Encode(data, kURL, false);
}
platform::Result<std::string> Base64URLDecode(std::string_view text) {
  return Decode(text, kURLTable, false);
}

}  // namespace sevrane::cryptox
