// Splitting of a management-server address given on the command line: scheme, user information, host, port
// and path, completed from the caller's defaults.
//
//   UrlParts parts = ParseUrl("host1", {true, true, kSchemeHttps, 9877});
//   if (parts.authority.empty()) { /* not an address */ }   // else "https://host1:9877"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using SchemeKind = std::int32_t;
inline constexpr SchemeKind kSchemeNone = 0;
inline constexpr SchemeKind kSchemeHttp = 1;
inline constexpr SchemeKind kSchemeHttps = 2;

struct UrlDefaults {
  bool has_default_port = false;
  bool has_default_scheme = false;
  SchemeKind default_scheme = kSchemeNone;
  std::uint16_t default_port = 0;  // 0: the scheme's own port
};

// All empty (scheme and port 0) when the address is not valid; callers test authority.
struct UrlParts {
  SchemeKind scheme = kSchemeNone;
  std::string host;  // a bracketed IPv6 literal keeps its brackets
  std::uint16_t port = 0;
  std::string path;  // with its leading "/"
  std::string user;
  std::string password;
  std::string base;       // scheme prefix + host
  std::string authority;  // scheme prefix + user information + host + ":" + port
  std::string full;       // authority + path

  bool operator==(const UrlParts&) const = default;
};

// Longer texts are no address.
inline constexpr std::size_t kLongestAddress = 1024;

// Throws std::out_of_range for a port beyond 32 bits; every other unusable text gives the empty result.
UrlParts ParseUrl(const std::string& text, const UrlDefaults& defaults);
