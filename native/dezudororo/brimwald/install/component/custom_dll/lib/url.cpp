#include "url.h"

#include <regex>

namespace ComponentUrl {
namespace {

const std::regex& UrlPattern() {
  static const std::regex pattern(R"((https?://|)(([^:@]*):?([^:@]*)@|)([^/:\[\]]+|\[.*\]):?([0-9]*)(/?.*))",
                                  std::regex::ECMAScript);
  return pattern;
}

constexpr std::uint32_t kLargestPort = 65535;

}  // namespace

UrlParts ParseUrl(const std::string& url) { return ParseUrl(url, UrlDefaults{}); }

UrlParts ParseUrl(const std::string& url, const UrlDefaults& defaults) {
  if (url.size() > kLongestUrl) return {};
  std::smatch match;
  if (!std::regex_match(url, match, UrlPattern())) return {};
  const std::string prefix = match[1].str();
  UrlParts parts;
  parts.user = match[3].str();
  parts.password = match[4].str();
  if (!prefix.empty() && parts.user.empty() && !parts.password.empty()) return {};
  if (prefix.empty() && (!parts.user.empty() || !parts.password.empty())) return {};

  const std::string digits = match[6].str();
  std::uint32_t port = 0;
  for (const char digit : digits) {
    port = port * 10 + static_cast<std::uint32_t>(digit - '0');
    if (port > kLargestPort) return {};
  }
  parts.scheme = prefix == "http://" ? kSchemeHttp : prefix == "https://" ? kSchemeHttps : kSchemeNone;
  if (prefix.empty() && defaults.applyScheme) parts.scheme = defaults.defaultScheme;
  const bool web = parts.scheme == kSchemeHttp || parts.scheme == kSchemeHttps;
  bool port_shown = port != 0;
  if (web && port == 0 && defaults.applyPort) {
    port_shown = defaults.defaultPort != 0;
    port = port_shown ? defaults.defaultPort : parts.scheme == kSchemeHttp ? 80 : 443;
  }
  const std::string scheme_prefix = !web ? "" : parts.scheme == kSchemeHttp ? "http://" : "https://";
  parts.host = match[5].str();
  parts.port = static_cast<std::uint16_t>(port);
  parts.path = match[7].str();
  parts.hostUrl = scheme_prefix + parts.host;
  parts.baseUrl = scheme_prefix + parts.user + (parts.password.empty() ? "" : ":" + parts.password) +
                  (parts.user.empty() ? "" : "@") + parts.host + (port_shown ? ":" + std::to_string(port) : "");
  parts.fullUrl = parts.baseUrl + parts.path;
  return parts;
}

}  // namespace ComponentUrl
