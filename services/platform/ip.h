// IP addresses and prefixes (RFC 4632 and RFC 4291 notation), for rules that match hosts by address.
//
//   auto ip = ParseIP("::ffff:10.1.2.3");              // equals ParseIP("10.1.2.3")
//   auto net = ParseCIDR("10.0.0.0/8");
//   bool inside = net && ip && net->Contains(*ip);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// An address in its 16-byte form: an IPv4 address is held as its IPv4-mapped IPv6 form, so the two compare
// equal.
struct IP {
  std::array<std::uint8_t, 16> bytes{};
  bool IsV4() const;
  // 127.0.0.0/8 or ::1.
  bool IsLoopback() const;
  bool operator==(const IP&) const = default;
};

// A dotted IPv4 address or an IPv6 address (no brackets, no zone); none for anything else.
std::optional<IP> ParseIP(std::string_view text);

struct IPNet {
  IP ip;            // the network's first address
  int bits = 0;     // prefix length counted in the 16-byte form (an IPv4 /8 is 104 here)
  bool v4 = false;  // written as an IPv4 prefix: only IPv4 addresses lie inside
  bool Contains(const IP& ip) const;
};

// "address/length" with length 0 to 32 (IPv4) or 0 to 128 (IPv6); none for anything else.
std::optional<IPNet> ParseCIDR(std::string_view text);

}  // namespace platform
