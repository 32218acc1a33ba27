#include "platform/ip.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <string>

namespace platform {

namespace {
constexpr std::array<std::uint8_t, 12> kV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}  // namespace

bool IP::IsV4() const {
  return std::memcmp(bytes.data(), kV4Prefix.data(), kV4Prefix.size()) == 0;
}

bool IP::IsLoopback() const {
  if (IsV4()) return bytes[12] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return bytes == kLoopback;
}

std::optional<IP> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  IP ip;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    std::memcpy(ip.bytes.data(), kV4Prefix.data(), kV4Prefix.size());
    std::memcpy(ip.bytes.data() + 12, &v4, 4);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool IPNet::Contains(const IP& other) const {
  if (v4 && !other.IsV4()) return false;
  for (int i = 0; i < 16; ++i) {
    const int left = bits - i * 8;
    if (left <= 0) break;
    const std::uint8_t mask = left >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - left));
    if ((other.bytes[i] & mask) != (ip.bytes[i] & mask)) return false;
  }
  return true;
}

std::optional<IPNet> ParseCIDR(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto ip = ParseIP(text.substr(0, slash));
  const auto length = text.substr(slash + 1);
  int bits = -1;
  if (!ip || length.empty() || length.size() > 3 || (length.size() > 1 && length[0] == '0'))
    return std::nullopt;
  if (std::from_chars(length.data(), length.data() + length.size(), bits).ptr !=
      length.data() + length.size()) {
    return std::nullopt;
  }
  const bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  if (bits < 0 || bits > (v4 ? 32 : 128)) return std::nullopt;
  IPNet net{.ip = *ip, .bits = v4 ? bits + 96 : bits, .v4 = v4};
  for (int i = 0; i < 16; ++i) {
    const int left = net.bits - i * 8;
    const std::uint8_t mask = left >= 8   ? 0xff
                              : left <= 0 ? 0
                                          : static_cast<std::uint8_t>(0xff << (8 - left));
    net.ip.bytes[i] &= mask;
  }
  return net;
}

}  // namespace platform
