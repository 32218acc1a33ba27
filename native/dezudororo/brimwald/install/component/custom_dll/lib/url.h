// URL splitting for the component install actions: scheme, credentials, host, port and path by one regular
// expression, with the normalised texts rebuilt from them.
//
//   ComponentUrl::UrlParts parts = ComponentUrl::ParseUrl("http://u:p@proxy:3128/a/b");
//   // parts.baseUrl == "http://u:p@proxy:3128", parts.fullUrl == parts.baseUrl + "/a/b"
//
// Anything that is no URL gives the empty UrlParts (scheme and port 0, every text empty): credentials without
// a scheme, a password without a user, a port above 65535, a text over 1024 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ComponentUrl {

enum UrlScheme : std::uint32_t { kSchemeNone = 0, kSchemeHttp = 1, kSchemeHttps = 2 };

struct UrlDefaults {
  bool applyPort = false;
  bool applyScheme = false;
  UrlScheme defaultScheme = kSchemeNone;
  std::uint16_t defaultPort = 0;  // 0: the scheme's standard port, kept out of the texts
};

struct UrlParts {
  UrlScheme scheme = kSchemeNone;
  std::string host;  // a bracketed IPv6 address keeps its brackets
  std::uint16_t port = 0;
  std::string path;  // with its leading "/" and any query
  std::string user;
  std::string password;
  std::string hostUrl;  // scheme prefix + host
  std::string baseUrl;  // scheme prefix + credentials + host + ":" + port
  std::string fullUrl;  // baseUrl + path

  bool operator==(const UrlParts&) const = default;
};

// The regular expression recurses about once a character: longer texts are refused.
inline constexpr std::size_t kLongestUrl = 1024;

UrlParts ParseUrl(const std::string& url);
UrlParts ParseUrl(const std::string& url, const UrlDefaults& defaults);

}  // namespace ComponentUrl
